-- The catalog locator of the other desktop platform, published as KxQuorvel: the same
-- three functions as the native locator, for organizer versions 9.0 to 14.0. The current
-- catalog comes from the organizer's preference files (through KxQuorvelPrivate), and
-- there is one catalog folder, offered only when it exists.

local KxPathUtils = import('KxPathUtils')
local KxFileUtils = import('KxFileUtils')

-- Versions are compared as whole strings; 6.0 to 8.0 never ran on this platform.
local kCatalogNames = {
  ["9.0"] = "catalog.qvl9db",
  ["10.0"] = "catalog.qvl10db",
  ["11.0"] = "catalog.qvl11db",
  ["12.0"] = "catalog.qvl12db",
  ["13.0"] = "catalog.qvl13db",
  ["14.0"] = "catalog.qvl14db",
}

-- The organizer renamed its preference file after 9.0; the newer name is tried first.
local kPreferenceFiles = {
  ["9.0"] = { "com.Kavro.Quorvel Organizer.9.0.plist", "com.kavro.Quorvel Organizer.9.0.plist" },
  ["10.0"] = { "com.Kavro.Quorvel Organizer.10.0.plist", "com.kavro.QuorvelOrganizer10.plist" },
  ["11.0"] = { "com.Kavro.Quorvel Organizer.11.0.plist", "com.kavro.QuorvelOrganizer11.plist" },
  ["12.0"] = { "com.Kavro.Quorvel Organizer.12.0.plist", "com.kavro.QuorvelOrganizer12.plist" },
  ["13.0"] = { "com.Kavro.Quorvel Organizer.13.0.plist", "com.kavro.QuorvelOrganizer13.plist" },
  ["14.0"] = { "com.Kavro.Quorvel Organizer.14.0.plist", "com.kavro.QuorvelOrganizer14.plist" },
}

local kProductFolder = "Quorvel Organizer"
local kCatalogsFolder = "Catalogs"

local function defaultCatalogNameForVersion(version)
  return kCatalogNames[version] or ""
end

local function currentCatalogFolder(KxQuorvelPrivate, version)
  local files = kPreferenceFiles[version]
  if not files then
    return nil
  end
  local folder = KxQuorvelPrivate.getCurrentCatalogFolderFromPListNamed(files[1])
  if folder == "" then
    folder = KxQuorvelPrivate.getCurrentCatalogFolderFromPListNamed(files[2])
  end
  return folder
end

local function defaultCatalogPathForVersion(version)
  local KxQuorvelPrivate = import('KxQuorvelPrivate')
  local folder = currentCatalogFolder(KxQuorvelPrivate, version)
  if folder and folder ~= "" then
    return KxPathUtils.stringByAppendingPathComponent(folder, kCatalogNames[version])
  end
  return ""
end

local function catalogFolder()
  local appData = KxPathUtils.getStandardFilePath("kavroAppData", false)
  if not appData or appData == "" then
    return nil
  end
  return KxPathUtils.pathWithComponents({ appData, kProductFolder, kCatalogsFolder })
end

-- The version does not matter: every version keeps its catalogs in the one folder.
local function catalogFoldersForVersion(_)
  local folder = catalogFolder()
  if folder and KxFileUtils.exists(folder) == "directory" then
    return { folder }
  end
  return {}
end

export('KxQuorvel')({
  defaultCatalogNameForVersion = defaultCatalogNameForVersion,
  defaultCatalogPathForVersion = defaultCatalogPathForVersion,
  catalogFoldersForVersion = catalogFoldersForVersion,
})
