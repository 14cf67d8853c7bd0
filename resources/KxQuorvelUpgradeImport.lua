-- The import flow of KxQuorvelUpgrade: the user picks an organizer catalog in the import
-- dialog; the sibling toolkit converts it into a temporary host catalog, which the host
-- merges into the open catalog, in three progress steps that the user may cancel. The
-- temporary folder goes when the host terminates; while the host runs it is marked as
-- in use, so that a later run can tell a killed run's leftover from it.

local KxPathUtils = import('KxPathUtils')
local KxFileUtils = import('KxFileUtils')
local KxEventLoop = import('KxEventLoop')
local KxApplication = import('KxApplication')
local KxObservations = import('KxObservations')
local KxUUID = import('KxUUID')
local KxToolkitLoader = import('KxToolkitLoader')
local KxImportFromCatalog = import('KxImportFromCatalog')
local KxActivityCenter = import('KxActivityCenter')
local KxShutdown = import('KxShutdown')
local KxOwnedFolders = import('KxOwnedFolders')

local logger = TnLogger('KxQuorvelUpgrade')

local kTempCatalogFileName = "Quorvel Catalog.tncat"
local kUserCancelation = import('KxCatalogUpgrade').upgradeErrs.kUserCancelation
local kCanceled = "the import was canceled; nothing was merged"

local function progressParams()
  local urlTarget = KxActivityCenter.getGoToMigrateFromQVLPageUrl()
  local function step(message, fields)
    local params = {
      title = ZSTR("$$$/ImportQVLCatalog/Progress/Title=Importing from Quorvel"),
      message = ZSTR(message),
      hint = ZSTR("$$$/ImportQVLCatalog/Progress/Hint=This will take some time and depends on the size of your catalog."),
      hintLines = 1,
      progressScope = true,
      isCancelable = true,
      urlText = ZSTR("$$$/ImportQVLCatalog/Progress/URLText=Click here to learn more about Tolvane"),
      urlTarget = urlTarget,
      urlModule = "QVLImport",
    }
    for k, v in pairs(fields) do params[k] = v end
    return params
  end
  return {
    convertToTempTNCatParams = step("$$$/ImportQVLCatalog/Progress/Step1/CreatingTempCatalog/Message=Step 1 (of 3): Preparing catalog",
                                    { numericProgressHint = true }),
    preparingToImportParams = step("$$$/ImportQVLCatalog/Progress/Step2/Preparing/Message=Step 2 (of 3): Preparing to Merge",
                                   { initiallyInvisible = false }),
    doImportParams = step("$$$/ImportQVLCatalog/Progress/Step3/Merging/Message=Step 3 (of 3): Merging",
                          { numericProgressHint = true, initiallyInvisible = false }),
  }
end

local function registerTempFolderRemoval(folder)
  KxShutdown.registerShutdownListener("upgradeQVLCatalogImp", 3001, {
    applicationWillTerminate = function()
      KxFileUtils.delete(folder)
      KxOwnedFolders.release(folder)
    end,
  })
end

-- (source path) -> the merge's result, or nil and maybe why when the conversion reported
-- failure (why: the cancel).
-- Raises what the count, the sibling toolkit or the merge raise; the blackout is
-- removed and, once the temporary folder exists, its removal is scheduled on every path.
local function upgradeQVLCatalogImp(source, mappings)
  KxApplication.addPromptBlackout()
  local folder, why
  local ok, result = pcall(function()
    KxObservations.notifyObservers("QVLImport", "QVLImportStarted")
    local count = import('KxQVLCatalogFile').photoCountAtPath(source)
    KxObservations.notifyObservers("QVLImport", "QVLImportProperties", count)
    folder = KxPathUtils.stringByAppendingPathComponent(KxPathUtils.getStandardFilePath("temp"), KxUUID.generateUUID())
    local tempCatalog = KxPathUtils.stringByAppendingPathComponent(folder, kTempCatalogFileName)
    -- Private: the catalog made in it holds the organizer's photos' facts for the whole import.
    if not KxFileUtils.createPrivateDirectory(folder) then
      error("cannot make a temporary folder in " .. KxPathUtils.getStandardFilePath("temp"), 0)
    end
    KxOwnedFolders.claim(folder)
    local params = progressParams()
    local loaded, makeValid = pcall(KxToolkitLoader.toolkitRequire, "com.kavro.kx.brannick", "MakeValidViaQVLUpgrade.lua")
    if not loaded then error(makeValid, 0) end
    local converted, warnings = makeValid.doQVLImport({ path = source, required = true, dest = tempCatalog, mappings = mappings },
                                                     params)
    if not converted then
      if warnings == kUserCancelation then
        logger:info("the conversion for the import was canceled:", source)
        why = kCanceled
        return nil
      end
      logger:error("the conversion for the import failed:", source, warnings)
      return nil
    end
    return KxImportFromCatalog.maybeRunImportFromCatalogASAP(tempCatalog, nil, true, {
      suppressImportDialog = true,
      importFromTempCreatedCatalog = true,
      importFromQVLCatalog = true,
      srcQVLCatalogPath = source,
      progressParams = params,
      qvlWarnings = warnings,
    })
  end)
  KxApplication.removePromptBlackout()
  if folder then registerTempFolderRemoval(folder) end
  if not ok then error(result, 0) end
  return result, why
end

-- The import task's outcome, for the host that waits for it: lastImport = the merge's
-- result, or lastImportError = why there is none.
local outcome = {}

-- mappings: where photos are now (KxQVLCatalogFileUpgrade.upgradeAtPath), or nil.
local function upgradeQVLCatalog(source, mappings)
  KxApplication.addPromptBlackout()
  KxEventLoop.post(function()
    local ok, result, why = pcall(upgradeQVLCatalogImp, source, mappings)
    KxApplication.removePromptBlackout()
    outcome.lastImport, outcome.lastImportError = nil, nil
    if not ok then
      if result == kCanceled then logger:info("the import was canceled:", source)
      else logger:error("the import failed:", source, result) end
      outcome.lastImportError = tostring(result)
    elseif result == nil then
      outcome.lastImportError = why or "the catalog could not be converted for the import"
    else
      outcome.lastImport = result
    end
  end)
end

local function shouldImport(onboarding)
  local KxQuorvelUpgrade = import('KxQuorvelUpgrade')
  return require('QuorvelUpgradeUI').askAboutImport(KxQuorvelUpgrade.privateExports.cachedUpgradeables(), onboarding)
end

return {
  upgradeQVLCatalog = upgradeQVLCatalog,
  upgradeQVLCatalogImp = upgradeQVLCatalogImp,
  shouldImport = shouldImport,
  outcome = outcome,
}
