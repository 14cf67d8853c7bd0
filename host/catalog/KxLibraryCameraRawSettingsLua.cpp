// The script face of the host's develop settings, module KxLibraryCameraRawSettings:
//   KxLibraryCameraRawSettings.resetImageSettings(image [, {isNewImage = boolean}])
//     the image's develop settings as for a newly added image (isNewImage, the default)
//     or back to the defaults; inside the caller's write transaction
#include "host/catalog/KxLibraryCameraRawSettings.h"
#include "host/catalog/KxStoreProviderLua.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

// resetImageSettings(image [, options])                                    [-0, +0]
int lua_resetImageSettings(lua_State* L) {
  auto& image = checkImage(L, 1);
  host::KxLibraryCameraRawSettings::ResetOptions options;
  if (!lua_isnoneornil(L, 2)) {
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_getfield(L, 2, "isNewImage");
    if (!lua_isnil(L, -1)) options.isNewImage = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  }
  return guarded(L, [&] {
    host::KxLibraryCameraRawSettings::resetImageSettings(image, options);
    return 0;
  });
}

int openCameraRawSettings(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_resetImageSettings);
  lua_setfield(L, -2, "resetImageSettings");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxLibraryCameraRawSettings", openCameraRawSettings), true);

}  // namespace
}  // namespace varnholt::lua
