#pragma once
// Folders of the organizer catalog, derived from the paths of its convertible media:
// the root folders and folders of the host catalog, and the map that places each medium.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeCopyFromQVLFolderIteration {

// The host catalog's source of fresh id_local values (the entity counter's nextID).
using NextID = std::function<std::int64_t()>;
// Folder path of a medium (as FILE_PARENT_FLDR gives it) to the id_local of its KxLibraryFolder row.
using FolderMap = std::unordered_map<std::string, std::int64_t>;

// Creates root folders and folders in `destination` (one transaction) and returns
// whether any folder was placed, with the map from folder path to folder id. Folder
// paths that differ only in the letter case of ASCII letters name one folder, stored as
// first met; every spelling gets a map entry to it. Raises what the source walk and the
// in-memory work list raise; an error of one row while adding rolls back, is logged, and
// gives (false, empty map); a database error (client::isDatabaseFault) rolls back and leaves.
std::pair<bool, FolderMap> migrateLibraryFolders(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination,
                                                 const NextID& nextID);

// The name of a root folder: the last segment of a path ending in '/' (C:/Photos/2010/
// gives 2010); empty for a path of 3 characters or fewer or one not ending in '/'.
std::string rootFolderName(std::string_view path);

}  // namespace varnholt::QVLUpgradeCopyFromQVLFolderIteration
