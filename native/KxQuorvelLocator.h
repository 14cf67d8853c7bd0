#pragma once
// The native catalog locator: for each organizer version from 6.0 to 14.0 the catalog
// file name, the current catalog recorded in the user's registry, and the folders in
// which the organizer keeps catalogs. Lookups only; no state; never raises.
#include "kernel/KxKernel.h"

#include <string>
#include <vector>

namespace varnholt::locator {

struct VersionEntry {
  std::u16string version;        // "6.0" ... "14.0", compared exactly
  std::u16string catalogName;    // "catalog.qvl14db"
  std::u16string keyPrefix;      // under HKEY_CURRENT_USER, the version follows directly
  std::u16string productFolder;  // "Quorvel Organizer"
};

// The constant table, built when the library loads; oldest version first.
const std::vector<VersionEntry>& versionTable();
// The entry of a listed version, or null.
const VersionEntry* findVersion(const std::u16string& version);

std::u16string defaultCatalogName(const std::u16string& version);
std::u16string defaultCatalogPath(const std::u16string& version);
std::vector<std::u16string> catalogFolders(const std::u16string& version);

// The registered native functions: argument 1 an optional string (default ""), one result.
int lua_defaultCatalogNameForVersion(lua_State* L);  // [-0, +1] text
int lua_defaultCatalogPathForVersion(lua_State* L);  // [-0, +1] text
int lua_catalogFoldersForVersion(lua_State* L);      // [-0, +1] array of text

}  // namespace varnholt::locator
