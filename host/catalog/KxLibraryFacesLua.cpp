// The script face of the host's face regions, as an importer of regions needs them:
//   KxLibraryFaces.getDetectorVersionForImportedFaceRegions() -> number
//   KxLibraryFaces.kImageRegionOrigination -> {unknown, detected, user, imported}
#include <utility>

#include "host/catalog/KxLibraryFaces.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

// getDetectorVersionForImportedFaceRegions() -> number                   [-0, +1]
int lua_getDetectorVersionForImportedFaceRegions(lua_State* L) {
  lua_pushnumber(L, host::KxLibraryFaces::getDetectorVersionForImportedFaceRegions());
  return 1;
}

int openLibraryFaces(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_getDetectorVersionForImportedFaceRegions);
  lua_setfield(L, -2, "getDetectorVersionForImportedFaceRegions");
  const auto& origination = host::KxLibraryFaces::kImageRegionOrigination;
  lua_newtable(L);
  for (auto [name, value] : {std::pair{"unknown", origination.unknown}, std::pair{"detected", origination.detected},
                             std::pair{"user", origination.user}, std::pair{"imported", origination.imported}}) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
  }
  lua_setfield(L, -2, "kImageRegionOrigination");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxLibraryFaces", openLibraryFaces), true);

}  // namespace
}  // namespace varnholt::lua
