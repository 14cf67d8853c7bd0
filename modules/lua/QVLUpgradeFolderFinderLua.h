#pragma once
// The script face of the folder finder, published in the table of KxQVLCatalogFile.
struct lua_State;

namespace varnholt::QVLUpgradeFolderFinder {

// folderRootsAtPath(path, mappings) -> {{path=, photos=, onDisk=, mapped=}, ...}   [-0, +1]
int lua_folderRootsAtPath(lua_State* L);

// searchMissingFoldersAtPath(path, mappings, {folder, ...})
//   -> {roots = {...}, findings = {{verdict=, roots={...}, from=, to=, photos=, found=,
//       sizesEqual=, sizesDiffer=, sizesUnknown=, alternatives={...}}, ...},
//       notFound = {{path=, photos=}, ...}, unreadable = {...}, entriesWalked=, filesCompared=}   [-0, +1]
int lua_searchMissingFoldersAtPath(lua_State* L);

}  // namespace varnholt::QVLUpgradeFolderFinder
