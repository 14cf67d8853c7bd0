-- The upgrade dialog: the user picks an organizer catalog and the destination of the
-- new host catalog.

local KxPathUtils = import('KxPathUtils')
local KxObservations = import('KxObservations')
local KxView = import('KxView')
local KxDialogs = import('KxDialogs')
local KxLibrary = import('KxLibrary')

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

-- One row per catalog, visible only while it is the chosen one. The photo count is read
-- here, so a catalog that cannot be read fails the dialog before anything is shown.
local function catalogInfoRows(f, data)
  local KxQuorvelUpgrade = import('KxQuorvelUpgrade')
  local rows = {}
  for _, path in ipairs(data.paths) do
    local count = KxQuorvelUpgrade.photoCountAtPath(path)
    table.insert(rows, f:row {
      f:view {
        visible = KxView.bind { key = 'chosenCatalog', transform = function(value) return value == path end },
        KxLibrary.makeCatalogInfoWidget(path, path, count),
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
          overlappingColumn(f, catalogInfoRows(f, data)),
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

return {
  askAboutUpgrade = askAboutUpgrade,
}
