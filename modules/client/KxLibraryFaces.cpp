#include "modules/client/KxLibraryFaces.h"

namespace varnholt::client::KxLibraryFaces {

double detectorVersionForImportedFaceRegions(lua_State* L) {
  StackGuard guard(L);
  pushHostFunction(L, "KxLibraryFaces", "getDetectorVersionForImportedFaceRegions");
  lua::protectedCall(L, 0, 1);
  if (!lua_isnumber(L, -1)) throw ScriptError("the host gave no detector version for imported face regions");
  return lua_tonumber(L, -1);
}

double importedOrigination(lua_State* L) {
  StackGuard guard(L);
  pushHostFunction(L, "KxLibraryFaces", "kImageRegionOrigination");
  if (lua_istable(L, -1)) lua_getfield(L, -1, "imported");
  if (!lua_isnumber(L, -1)) throw ScriptError("the host gave no origination for imported face regions");
  return lua_tonumber(L, -1);
}

}  // namespace varnholt::client::KxLibraryFaces
