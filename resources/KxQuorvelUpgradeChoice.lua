-- The upgrade choice of KxQuorvelUpgrade: the user picks an organizer catalog and a
-- destination; the destination is stored for the source, and the host is told it will
-- relaunch and asked to open the organizer catalog, which it then upgrades.

local KxPathUtils = import('KxPathUtils')
local KxFileUtils = import('KxFileUtils')
local KxEventLoop = import('KxEventLoop')
local KxDialogs = import('KxDialogs')
local KxLibrary = import('KxLibrary')
local KxLibraryFileTypes = import('KxLibraryFileTypes')
local KxApplication = import('KxApplication')
local KxPreferences = import('KxPreferences')

local logger = TnLogger('KxQuorvelUpgrade')

-- The last resort for the new catalog's folder: the root of the system's disk on Windows;
-- elsewhere the user's home folder, since a folder at the file system's root is no place
-- for a photo catalog (and rarely writable).
local kRootFolder = package.config:sub(1, 1) == '\\' and 'C:\\' or (os.getenv('HOME') or '/')

local function isDirectory(path)
  return type(path) == 'string' and KxFileUtils.exists(path) == 'directory'
end

-- A free catalog path: the host's first-start catalog when its folder exists, else a new
-- catalog folder in pictures, desktop or documents (made now, before anything is confirmed).
local function defaultUpgradeDestPath()
  local factoryPath = KxLibrary.factoryDefaultInitialCatalogPath()
  if isDirectory(KxPathUtils.stringByDeletingLastPathComponent(factoryPath)) then
    return KxFileUtils.uniquelyNamedFile(factoryPath)
  end
  local folder
  for _, kind in ipairs { 'pictures', 'desktop', 'documents' } do
    local candidate = KxPathUtils.getStandardFilePath(kind)
    if isDirectory(candidate) then
      folder = candidate
      break
    end
  end
  folder = KxPathUtils.stringByAppendingPathComponent(folder or kRootFolder, KxLibraryFileTypes.kDefaultCatalogFolderName)
  KxFileUtils.ensureDirectoryExists(folder)
  return KxFileUtils.uniquelyNamedFile(KxPathUtils.stringByAppendingPathComponent(folder, KxLibraryFileTypes.kDefaultCatalogFileName))
end

-- (proposed destination) -> chosen source, destination and the folders of its removable
-- volumes (nil for none), or false and the destination. The dialog comes back until the
-- chosen source's validator accepts the destination.
local function askForUpgradeChoice(proposed)
  local KxQuorvelUpgrade = import('KxQuorvelUpgrade')
  local candidates = KxQuorvelUpgrade.privateExports.cachedUpgradeables()
  assert(#candidates > 0, "no upgradeable catalogs found we we expected some")
  local validators = {}
  for _, entry in ipairs(candidates) do
    for _, path in ipairs(entry[2]) do
      validators[path] = KxLibrary.makeCatalogDestPathControlValidator(path)
    end
  end
  local QuorvelUpgradeUI = require('QuorvelUpgradeUI')
  while true do
    local source, dest = QuorvelUpgradeUI.askAboutUpgrade(candidates, proposed, validators)
    if not source then
      return false, dest
    end
    local valid, value, message = validators[source](nil, dest, proposed)
    -- A validator that offers nothing leaves the user's choice as the next proposal.
    proposed = value or dest
    if valid then
      return source, dest, QuorvelUpgradeUI.askForPathMappings(source)
    end
    if message then
      KxDialogs.message(message, nil, 'critical')
    end
  end
end

-- The posted task: the source path when the user chose one, else nil.
-- The volume folders travel to the relaunched host in the preferences, one line
-- "label<TAB>folder" each, like the destination: handed out once.
local function volumesKey(source) return "QVLUpgrade_volumes" .. source end

local function storeVolumeFoldersForCatalogUpgrade(source, mappings)
  local lines = {}
  for label, folder in pairs(mappings and mappings.volumes or {}) do
    if not (label .. folder):find('[\t\n]') then table.insert(lines, label .. '\t' .. folder) end
  end
  -- A move's line starts with a tab: a label is never empty.
  for old, new in pairs(mappings and mappings.moves or {}) do
    if not (old .. new):find('[\t\n]') then table.insert(lines, '\t' .. old .. '\t' .. new) end
  end
  table.sort(lines)
  KxPreferences.user[volumesKey(source)] = #lines > 0 and table.concat(lines, '\n') or nil
end

local function getStoredVolumeFoldersForCatalogUpgrade(source)
  local stored = KxPreferences.user[volumesKey(source)]
  if stored ~= nil then KxPreferences.user[volumesKey(source)] = nil end
  if type(stored) ~= 'string' then return nil end
  local volumes, moves, any = {}, {}, false
  for line in stored:gmatch('[^\n]+') do
    local old, new = line:match('^\t([^\t]+)\t(.+)$')
    local label, folder = line:match('^([^\t]+)\t(.+)$')
    if old then moves[old], any = new, true
    elseif label then volumes[label], any = folder, true end
  end
  return any and { volumes = volumes, moves = moves } or nil
end

local function chooseCatalogAndRelaunch()
  local proposed = defaultUpgradeDestPath()
  local ok, source, dest, mappings = KxEventLoop.pcall(askForUpgradeChoice, proposed)
  if not ok then
    logger:error(source)
    KxDialogs.message(ZSTR("$$$/QVL6UpgradeCatalogUI/Failure/Message=Tolvane encountered problems when trying to upgrade the Quorvel catalog and cannot complete the operation."),
                      nil, 'warning')
    return nil
  end
  if not source then
    return nil
  end
  import('KxQuorvelUpgrade').storeDestPathForCatalogUpgrade(source, dest)
  storeVolumeFoldersForCatalogUpgrade(source, mappings)
  KxLibrary.willRelaunch()
  KxApplication.openLibrary(source, true)
  return source
end

local function maybeChooseQVLCatalogAndRelaunch()
  KxEventLoop.post(chooseCatalogAndRelaunch)
end

return {
  defaultUpgradeDestPath = defaultUpgradeDestPath,
  askForUpgradeChoice = askForUpgradeChoice,
  chooseCatalogAndRelaunch = chooseCatalogAndRelaunch,
  maybeChooseQVLCatalogAndRelaunch = maybeChooseQVLCatalogAndRelaunch,
  getStoredVolumeFoldersForCatalogUpgrade = getStoredVolumeFoldersForCatalogUpgrade,
}
