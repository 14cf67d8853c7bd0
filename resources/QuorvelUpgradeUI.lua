-- The upgrade dialog: the user picks an organizer catalog and the destination of the
-- new host catalog. The import dialog: the user picks an organizer catalog to merge into
-- the open catalog (also shown as an onboarding prompt).

local KxPathUtils = import('KxPathUtils')
local KxObservations = import('KxObservations')
local KxView = import('KxView')
local KxDialogs = import('KxDialogs')
local KxLibrary = import('KxLibrary')
local KxApplication = import('KxApplication')
local KxPreferences = import('KxPreferences')
local KxCommonUI = import('KxCommonUI')
local KxToolkitLoader = import('KxToolkitLoader')

local kVersionLabels = {
  ["6.0"] = "$$$/QVLUpgradeCatalogUI/QVL6CatalogLabel=^1 (QVL6)",
  ["7.0"] = "$$$/QVLUpgradeCatalogUI/QVL7CatalogLabel=^1 (QVL7)",
  ["8.0"] = "$$$/QVLUpgradeCatalogUI/QVL8CatalogLabel=^1 (QVL8)",
  ["9.0"] = "$$$/QVLUpgradeCatalogUI/QVL9CatalogLabel=^1 (QVL9)",
  ["10.0"] = "$$$/QVLUpgradeCatalogUI/QVL10CatalogLabel=^1 (QVL10)",
  ["11.0"] = "$$$/QVLUpgradeCatalogUI/QVL11CatalogLabel=^1 (QVL11)",
  ["12.0"] = "$$$/QVLUpgradeCatalogUI/QVL12CatalogLabel=^1 (QVL12)",
  ["13.0"] = "$$$/QVLUpgradeCatalogUI/QVL13CatalogLabel=^1 (QVL13)",
  ["14.0"] = "$$$/QVLUpgradeCatalogUI/QVL14CatalogLabel=^1 (QVL14)",
}

local function popupEntry(version, path)
  local folder = KxPathUtils.lastPathComponent(KxPathUtils.stringByDeletingLastPathComponent(path))
  return { title = ZSTR(kVersionLabels[version] or "^1", folder), value = path }
end

-- {paths = {...}, popupDictEntries = {...}} in candidate order.
local function catalogData(candidates)
  local data = { paths = {}, popupDictEntries = {} }
  for _, entry in ipairs(candidates) do
    for _, path in ipairs(entry[2]) do
      table.insert(data.paths, path)
      table.insert(data.popupDictEntries, popupEntry(entry[1], path))
    end
  end
  return data
end

-- The photo count of each path, read before anything is shown, so that a catalog that
-- cannot be read fails the dialog first.
local function photoCounts(data)
  local KxQuorvelUpgrade = import('KxQuorvelUpgrade')
  local counts = {}
  for _, path in ipairs(data.paths) do counts[path] = KxQuorvelUpgrade.photoCountAtPath(path) end
  return counts
end

-- A popup entry's detail, for a list whose titles may repeat ("Shared (QVL13)" twice):
-- the catalog's path and, when known, its photo count.
local function describeEntry(entry, count)
  if count == nil then
    entry.detail = entry.value
  elseif count == 1 then
    entry.detail = ZSTR("$$$/QVLUpgradeCatalogUI/CatalogEntry/DetailOne=^1, 1 photo", entry.value)
  else
    entry.detail = ZSTR("$$$/QVLUpgradeCatalogUI/CatalogEntry/Detail=^1, ^2 photos", entry.value, tostring(count))
  end
end

-- One row per catalog, visible only while it is the chosen one.
local function catalogInfoRows(f, data, counts)
  local rows = {}
  for _, path in ipairs(data.paths) do
    table.insert(rows, f:row {
      f:view {
        visible = KxView.bind { key = 'chosenCatalog', transform = function(value) return value == path end },
        KxLibrary.makeCatalogInfoWidget(path, path, counts[path]),
      },
    })
  end
  return rows
end

local function overlappingColumn(f, items)
  items.place = 'overlapping'
  items.fill_horizontal = 1
  return f:column(items)
end

-- (candidates, proposed destination, validators by source path) -> chosen source or
-- false, and the destination as the dialog left it.
local function askAboutUpgrade(candidates, proposedDest, validators)
  local f = KxView.osFactory()
  local data = catalogData(candidates)
  local counts = photoCounts(data)
  for _, entry in ipairs(data.popupDictEntries) do describeEntry(entry, counts[entry.value]) end
  local props = KxObservations.makeTable()
  props.qvlCatalogsPopupData = data.popupDictEntries
  props.chosenCatalog = data.popupDictEntries[1] and data.popupDictEntries[1].value
  props.chosenCatalogName = data.popupDictEntries[1] and data.popupDictEntries[1].title
  props.dest = proposedDest

  local chooser
  if #data.popupDictEntries > 1 then
    chooser = f:popup_menu {
      fill_horizontal = 1,
      width_in_chars = 40,
      value = KxView.bind 'chosenCatalog',
      items = KxView.bind 'qvlCatalogsPopupData',
    }
  else
    chooser = f:static_text { title = KxView.bind 'chosenCatalogName' }
  end

  local width = tonumber(ZSTR("$$$/QVLUpgradeCatalogUI/Explanation/Message/width=550"))
  local pathControl = f:catalog_path_control {
    title = ZSTR("$$$/KxLibrary/ChooseLibraryDialog/CreateNewCatalogTitle=Create Folder with New Catalog"),
    prompt = ZSTR("$$$/KxLibrary/ChooseLibraryDialog/SelectDatabaseCreateButton=Create"),
    promptButtonTitle = ZSTR("$$$/FirstRunUpgrade/ChangeFolder/ChangeButton/Label=Change..."),
    requiredFileType = "",
    canChooseFiles = true,
    canChooseDirectories = false,
    canCreateDirectories = true,
    modalForWindow = true,
    fill_horizontal = 1,
    value = KxView.bind 'dest',
    validatePath = KxView.bind {
      key = 'chosenCatalog',
      transform = function(value, fromTable)
        assert(fromTable == true, 'the destination validator is only read from the dialog')
        return validators[value]
      end,
    },
  }

  local contents = f:row {
    bind_to_object = props,
    fill_horizontal = 1,
    place = 'horizontal',
    spacing = f:control_spacing(),
    KxDialogs.makeAppIconPicture(),
    f:column {
      fill_horizontal = 1,
      spacing = f:dialog_margin(),
      f:column {
        auto_layout = true,
        auto_resize = 'height',
        spacing = f:label_spacing(),
        f:static_text {
          title = ZSTR("$$$/QVLUpgradeCatalogUI/Explanation/Message=Would you like to upgrade a Quorvel catalog for use with Tolvane?"),
          width = width,
          height_in_lines = tonumber(ZSTR("$$$/QVLUpgradeCatalogUI/Explanation/Message/HeightInLines=2")),
          width_shared = 'staticTextWidth',
        },
        f:static_text {
          title = ZSTR("$$$/QVLUpgradeCatalogUI/Explanation/Details=Tolvane will restart and then create a new catalog in the destination indicated below."),
          size = 'small',
          width = width,
          height_in_lines = tonumber(ZSTR("$$$/QVLUpgradeCatalogUI/Explanation/Details/HeightInLines=3")),
          width_shared = 'staticTextWidth',
        },
        f:group_box {
          title = ZSTR("$$$/QVLUpgradeCatalogUI/QVLCatalog/CatalogChooser=Quorvel Catalog"),
          width_shared = 'staticTextWidth',
          fill_horizontal = 1,
          chooser,
          overlappingColumn(f, catalogInfoRows(f, data, counts)),
        },
        f:group_box {
          show_title = false,
          width_shared = 'staticTextWidth',
          fill_horizontal = 1,
          f:column {
            fill_horizontal = 1,
            spacing = f:label_spacing(),
            f:static_text {
              title = ZSTR("$$$/QVLUpgradeCatalogUI/ChooseFolder/Label=Tolvane Catalog Destination:"),
              size = 'small',
              width_shared = 'label_width',
            },
            pathControl,
          },
        },
      },
      f:column {
        spacing = f:control_spacing(),
        fill_horizontal = 1,
        f:action_and_cancel_row(ZSTR("$$$/QVLUpgradeCatalogUI/Explanation/UpgradeButton/Title=Upgrade"),
                                ZSTR("$$$/KxDialogs/Cancel=Cancel")),
      },
    },
  }

  local result = KxDialogs.presentModalDialog {
    position = 'alert',
    title = ZSTR("$$$/QVLUpgradeCatalogUI/UpgradeNeeded/Title=Upgrade Quorvel Catalog"),
    contents = contents,
  }
  if result == KxDialogs.kOkButton then
    return props.chosenCatalog, props.dest
  end
  return false, props.dest
end

-- The browsable catalog types, newest first; 6.0 catalogs cannot be browsed to.
local kBrowseTypes = { "qvl14db", "qvl13db", "qvl12db", "qvl11db", "qvl10db", "qvl9db", "qvl8db", "qvl7db" }
local kVersionOfExtension = {
  qvl14db = "14.0", qvl13db = "13.0", qvl12db = "12.0", qvl11db = "11.0", qvl10db = "10.0",
  qvl9db = "9.0", qvl8db = "8.0", qvl7db = "7.0",
}

local function catalogUtils()
  local ok, utils = pcall(KxToolkitLoader.toolkitRequire, "com.kavro.kx.brannick", "LibraryUpgradeCatalogUtils.lua")
  if not ok then error(utils, 0) end
  return utils
end

-- The mark of a catalog already imported into the open catalog, in the list.
local function markImported(entry)
  entry.note = ZSTR("$$$/QVLImportCatalogUI/AlreadyImported/Note=already imported")
end

-- (candidates, onboarding) -> the chosen catalog path, or false. An onboarding prompt
-- that does not apply gives, after false, which rule kept it away: "noCandidate",
-- "turnedOff" or "importedBefore".
local function askAboutImport(candidates, onboarding)
  local KxQVLCatalogFile = import('KxQVLCatalogFile')
  local hasCandidates = #candidates > 0
  local data = hasCandidates and catalogData(candidates) or { paths = {}, popupDictEntries = {} }

  local utils = catalogUtils()
  local activePath = KxLibrary.activeCatalog().path
  local alreadyImported = {}
  for _, path in ipairs(data.paths) do
    if utils.hasImportedQVLCatalog(path, activePath) then alreadyImported[path] = true end
  end

  local props = KxObservations.makeTable()
  local first = data.popupDictEntries[1]
  props.qvlCatalogsPopupData = data.popupDictEntries
  props.chosenCatalog = first and first.value or ""
  props.chosenCatalogName = first and first.title or ""
  props.hasCatalogs = hasCandidates
  props.noCatalog = not hasCandidates
  local channel = onboarding and "QVLImportCatalogOnboardingUI" or "QVLImportCatalogUI"

  if onboarding then
    if not hasCandidates then return false, "noCandidate" end
    if KxPreferences.user["KxImport_QVL_TurnOffDialog"] == true then return false, "turnedOff" end
    if KxPreferences.user["KxImport_QVL_ImportedAtleastOnce"] == true then return false, "importedBefore" end
  end

  local function select(entry)
    props.chosenCatalog = entry.value
    props.chosenCatalogName = entry.title
  end

  local function browse()
    local chosen = KxDialogs.runOpenPanel {
      title = ZSTR("$$$/QVLImportCatalogUI/BrowseForQVLDB=Select a Quorvel catalog"),
      canChooseFiles = true,
      canChooseDirectories = false,
      canCreateDirectories = false,
      allowsMultipleSelection = false,
      fileTypes = kBrowseTypes,
    }
    local file = type(chosen) == 'table' and chosen[1] or nil
    if file then
      local version = kVersionOfExtension[KxPathUtils.pathExtension(file)]
      if version and KxQVLCatalogFile.isUpgradeableAtPath(file) then
        local existing
        for _, entry in ipairs(data.popupDictEntries) do
          if entry.value == file then existing = entry end
        end
        if existing then
          select(existing)
        else
          local added = catalogData { { version, { file } } }
          local counted, count = pcall(import('KxQuorvelUpgrade').photoCountAtPath, file)
          describeEntry(added.popupDictEntries[1], counted and count or nil)
          if #data.paths > 0 then
            table.insert(data.paths, file)
            table.insert(data.popupDictEntries, added.popupDictEntries[1])
          else
            data = added
          end
          if utils.hasImportedQVLCatalog(file, activePath) then
            alreadyImported[file] = true
            markImported(added.popupDictEntries[1])
          end
          -- A new list, so observers of the popup's items see the change.
          local entries = {}
          for i, entry in ipairs(data.popupDictEntries) do entries[i] = entry end
          props.qvlCatalogsPopupData = entries
          select(entries[#entries])
          props.hasCatalogs = true
          props.noCatalog = false
        end
      else
        KxObservations.notifyObservers(channel, "InvalidCatalogBrowsed")
        KxDialogs.message(ZSTR("$$$/KxImportDialog/CannotUseCatalog/Message=Tolvane cannot import from this catalog."),
                          ZSTR("$$$/QVLImportCatalogUI/InvalidQVLCatalog/Hint=The catalog does not appear to be a valid Quorvel catalog."))
      end
    end
    KxObservations.notifyObservers(channel, "BrowseCatalogDialogDismissed", file ~= nil)
  end

  local counts = photoCounts(data)
  for _, entry in ipairs(data.popupDictEntries) do
    describeEntry(entry, counts[entry.value])
    if alreadyImported[entry.value] then markImported(entry) end
  end

  local f = KxView.osFactory()
  local infoRows = catalogInfoRows(f, data, counts)
  local infoView = f:view {
    place = 'overlapping',
    visible = KxView.bind { key = 'chosenCatalog', transform = function(value) return not alreadyImported[value] end },
  }
  for _, row in ipairs(infoRows) do table.insert(infoView, row) end

  local contents = f:column {
    bind_to_object = props,
    fill_horizontal = 1,
    place = 'vertical',
    f:conditionalItem(onboarding,
      f:static_text { title = ZSTR("$$$/QVLImportCatalogUI/ImportFromQVLStr=Would you like to import from your Quorvel catalog?") }),
    f:picture_button { place_horizontal = 0.5, width = 300, height = 100, value = KxCommonUI.fileNamed("tnq_import.png") },
    f:column {
      fill_horizontal = 1,
      spacing = f:control_spacing(),
      f:column {
        auto_layout = false,
        auto_resize = 'height',
        spacing = f:label_spacing(),
        f:group_box {
          title = ZSTR("$$$/QVLImportCatalogUI/QVLCatalogGroupBox/CatalogChooser=Add this Quorvel catalog to Tolvane:"),
          width_shared = 'staticTextWidth',
          fill_horizontal = 1,
          f:row {
            place = 'overlapping',
            margin_top = 10,
            fill_horizontal = 1,
            f:popup_menu {
              fill_horizontal = 1,
              width_in_chars = 40,
              value = KxView.bind 'chosenCatalog',
              items = KxView.bind 'qvlCatalogsPopupData',
              visible = KxView.bind 'hasCatalogs',
            },
            f:push_button {
              title = ZSTR("$$$/QVLImportCatalogUI/BrowseButton/Title=Browse..."),
              place_horizontal = 0.5,
              visible = KxView.bind 'noCatalog',
              action = browse,
            },
          },
          f:column {
            fill_horizontal = 1,
            spacing = f:control_spacing(),
            place = 'overlapping',
            infoView,
            f:view {
              place = 'horizontal',
              spacing = f:control_spacing(),
              visible = KxView.bind { key = 'chosenCatalog', transform = function(value) return alreadyImported[value] == true end },
              f:picture_button { width = 16, height = 16, value = KxCommonUI.fileNamed("qvl_reimport_error.png") },
              f:static_text {
                place_vertical = 0.5,
                title = ZSTR("$$$/QVLImportCatalogUI/ReimportWarning/Message=You cannot import a Quorvel Catalog more than once."),
              },
            },
          },
        },
      },
      f:row {
        spacing = f:control_spacing(),
        fill_horizontal = 1,
        f:push_button {
          title = ZSTR("$$$/QVLImportCatalogUI/BrowseButton/Title=Browse..."),
          place_horizontal = 0,
          visible = KxView.bind 'hasCatalogs',
          action = browse,
        },
        f:action_and_cancel_row(ZSTR("$$$/QVLImportCatalogUI/ImportButton/Title=Import"),
                                ZSTR("$$$/KxDialogs/Cancel=Cancel"), nil, {
          enabled = KxView.bind {
            key = 'chosenCatalog',
            transform = function(value) return value ~= "" and value ~= nil and not alreadyImported[value] end,
          },
        }),
      },
      f:row {
        fill_horizontal = 1,
        place_horizontal = 1,
        f:conditionalItem(onboarding, f:checkbox {
          title = ZSTR("$$$/QVLImportCatalogUI/TurnOffTips/Title=Don^}t show again"),
          value = KxView.bind {
            key = "KxImport_QVL_TurnOffDialog",
            bind_to_object = KxPreferences.user,
            transform = function(value) return value and true or false end,
          },
        }),
      },
    },
  }

  KxApplication.addPromptBlackout()
  local ok, result = pcall(KxDialogs.presentModalDialog, {
    position = 'alert',
    title = ZSTR("$$$/QVLImportCatalogUI/ImportPhotos/Title=Import photos from Quorvel"),
    contents = contents,
  })
  KxApplication.removePromptBlackout()
  if not ok then error(result, 0) end
  local pressed = result == KxDialogs.kOkButton
  KxObservations.notifyObservers(channel, "QVLImportCatalogUIDialogDismissed", pressed)
  if pressed then return props.chosenCatalog end
  return false
end

-- A validator of the folder where a removable volume is now, answering (valid, message)
-- as the destination's validator does: the folder must exist and the mapping must find
-- the volume's photos.
local function volumeFolderProblem(source, label, folder)
  local KxQVLCatalogFile = import('KxQVLCatalogFile')
  local ok, uses, problem = pcall(KxQVLCatalogFile.pathMappingUsesAtPath, source, { volumes = { [label] = folder } }, true)
  if not ok then return uses end
  if problem then return problem end
  if uses[1] and uses[1].present == 0 then
    return ZSTR("$$$/QVLUpgradeCatalogUI/VolumeFolder/NoPhotosThere=None of the photos of ^1 are in ^2.", label, folder)
  end
  return nil
end

-- (source path) -> {volumes = {[label] = folder}} for the removable and optical volumes of
-- the catalog whose current folder the user gave, or nil when there is none. Each volume
-- is asked once (an empty answer skips it) and asked again while its folder is refused.
local function askForVolumeFolders(source)
  local KxQVLCatalogFile = import('KxQVLCatalogFile')
  local volumes = KxQVLCatalogFile.mappableVolumesAtPath(source)
  if #volumes == 0 then return nil end
  KxDialogs.message(ZSTR("$$$/QVLUpgradeCatalogUI/VolumeFolder/Explanation=Some photos of this catalog are on removable drives or discs. Tell Tolvane where each one is now to bring its photos along, or leave it empty to skip it."))
  local mapped, any = {}, false
  for _, volume in ipairs(volumes) do
    while true do
      -- A panel that cannot be shown (no more answers) skips the volumes left.
      local shown, chosen = pcall(KxDialogs.runOpenPanel, {
        title = ZSTR("$$$/QVLUpgradeCatalogUI/VolumeFolder/Title=Where is ^1 (^2 photos) now?", volume.label, volume.photos),
        canChooseFiles = false,
        canChooseDirectories = true,
        canCreateDirectories = false,
        allowsMultipleSelection = false,
      })
      if not shown then return any and { volumes = mapped } or nil end
      local folder = type(chosen) == 'table' and chosen[1] or nil
      if not folder or folder == '' then break end
      local problem = volumeFolderProblem(source, volume.label, folder)
      if not problem then
        mapped[volume.label], any = folder, true
        break
      end
      KxDialogs.message(problem, nil, 'critical')
    end
  end
  return any and { volumes = mapped } or nil
end

-- (source path, mappings or nil) -> {[old] = new} of the sure moves the search found for the
-- top folders of the catalog none of whose photos is on disk, or nil. The user names one
-- folder to look in (an empty answer skips); what was found, used or not, is shown.
local function askForMovedFolders(source, mappings)
  local KxQVLCatalogFile = import('KxQVLCatalogFile')
  local missing, photos = 0, 0
  for _, root in ipairs(KxQVLCatalogFile.folderRootsAtPath(source, mappings)) do
    if root.photos > 0 and root.onDisk == 0 and not root.mapped then
      missing, photos = missing + 1, photos + root.photos
    end
  end
  if missing == 0 then return nil end
  KxDialogs.message(ZSTR("$$$/QVLUpgradeCatalogUI/MovedFolders/Explanation=The photos of ^1 folders of this catalog (^2 photos) are not where the catalog has them. If they moved, choose a folder to look for them in, or leave it empty to skip.", missing, photos))
  local shown, chosen = pcall(KxDialogs.runOpenPanel, {
    title = ZSTR("$$$/QVLUpgradeCatalogUI/MovedFolders/Title=Where might the missing photos be?"),
    canChooseFiles = false,
    canChooseDirectories = true,
    canCreateDirectories = false,
    allowsMultipleSelection = false,
  })
  local folder = shown and type(chosen) == 'table' and chosen[1] or nil
  if not folder or folder == '' then return nil end
  local ok, result = pcall(KxQVLCatalogFile.searchMissingFoldersAtPath, source, mappings, { folder })
  if not ok then
    KxDialogs.message(tostring(result), nil, 'critical')
    return nil
  end
  local moves, any, lines = {}, false, {}
  for _, finding in ipairs(result.findings) do
    if finding.verdict == 'sure' then
      moves[finding.from], any = finding.to, true
      table.insert(lines, ZSTR("$$$/QVLUpgradeCatalogUI/MovedFolders/Found=^1 is now ^2: ^3 of ^4 photos found there; they will be converted from there.", finding.from, finding.to, finding.found, finding.photos))
    else
      table.insert(lines, ZSTR("$$$/QVLUpgradeCatalogUI/MovedFolders/NotSure=^1 may be ^2 (^3 of ^4 photos), but that is not sure; it is not used.", finding.from, finding.to, finding.found, finding.photos))
    end
  end
  if #lines == 0 then
    table.insert(lines, ZSTR("$$$/QVLUpgradeCatalogUI/MovedFolders/NothingFound=None of the missing photos is in ^1.", folder))
  end
  KxDialogs.message(table.concat(lines, '\n'))
  return any and moves or nil
end

-- The folders of removable volumes the user gave and the moves the search found for
-- folders that are missing, as path mappings ({volumes = ..., moves = ...}), or nil.
local function askForPathMappings(source)
  local mappings = askForVolumeFolders(source)
  local moves = askForMovedFolders(source, mappings)
  if moves then
    mappings = mappings or {}
    mappings.moves = moves
  end
  return mappings
end

return {
  askForVolumeFolders = askForVolumeFolders,
  askForPathMappings = askForPathMappings,
  askAboutUpgrade = askAboutUpgrade,
  askAboutImport = askAboutImport,
}
