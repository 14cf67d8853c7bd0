#pragma once
// The catalog probe: is a file an organizer catalog worth converting, how many
// convertible media does it hold, and how many lie on offline (removable) volumes.
// Every open of the file is read only; each function closes what it opened before it
// returns, also on error. Each reaches the host through the services of the script
// state L (its thread's). Logs on the channel "KxQVLCatalogFile".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/client/KxHostCall.h"

#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/source/QVLUpgradePathMappings.h"

namespace varnholt::KxQVLCatalogFile {

// Whether the path is an organizer catalog with at least one convertible medium. Never
// raises: a missing path or a folder answers false silently, a file without the media
// table with a trace line, any other failure with the error logged.
bool isUpgradeableAtPath(lua_State* L, const std::string& path);

// Why the catalog at `path` must not be converted, as one line for the user; empty when
// nothing stands against it. A file that SQLite's integrity check finds damaged is refused
// with how to repair it; one with a view or a virtual table in the place of a table the
// conversion reads is refused as no organizer catalog (such a schema can make a read
// run for ever). Never raises: a file that cannot be read gives its error.
std::string catalogProblemAtPath(lua_State* L, const std::string& path);

// The number of convertible media rows. Raises ScriptError when the file cannot be read.
std::int64_t photoCountAtPath(lua_State* L, const std::string& path);

// The media on removable volumes: their number and one label per volume that has media.
// Raises ScriptError when the file cannot be read.
QVLUpgradeCopyFromQVLSharedUtils::OfflineInfo offlinePhotoInfoAtPath(lua_State* L, const std::string& path);

// Media a conversion will not take, grouped: by category key of the conversion ledger
// (removableVolume, otherVolume, unconvertibleKind), then by volume label or kind, in
// that order. Raises ScriptError when the file cannot be read.
struct UnconvertedGroup {
  std::string category;
  std::optional<std::string> volume, kind;
  std::int64_t count = 0;
};
std::vector<UnconvertedGroup> unconvertedMediaAtPath(lua_State* L, const std::string& path);

// The removable and optical volumes that hold convertible media. Raises ScriptError
// when the file cannot be read.
std::vector<QVLUpgradePathMappings::MappableVolume> mappableVolumesAtPath(lua_State* L, const std::string& path);

// What each mapping does to the catalog (QVLUpgradePathMappings::mappingUses), mapped
// files looked up on disk when `checkFiles`. Raises ScriptError when the file cannot be read.
std::vector<QVLUpgradePathMappings::MappingUse> pathMappingUsesAtPath(
    lua_State* L, const std::string& path, const QVLUpgradePathMappings::PathMappings& mappings, bool checkFiles);

// Whether at least one convertible medium exists. Raises ScriptError when the file cannot be read.
bool hasAtLeastOnUpgradeablePhotoAtPath(lua_State* L, const std::string& path);

}  // namespace varnholt::KxQVLCatalogFile
