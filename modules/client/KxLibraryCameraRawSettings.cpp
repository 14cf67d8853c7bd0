#include "modules/client/KxLibraryCameraRawSettings.h"

namespace varnholt::client::KxLibraryCameraRawSettings {
namespace {

// Pushes {isNewImage = isNewImage}: one table per state for each, as the host only reads it.
void pushOptions(lua_State* L, bool isNewImage) {
  static const char kNew = 0, kNotNew = 0;
  void* key = const_cast<char*>(isNewImage ? &kNew : &kNotNew);
  lua_pushlightuserdata(L, key);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 1);
  lua_pushboolean(L, isNewImage);
  lua_setfield(L, -2, "isNewImage");
  lua_pushlightuserdata(L, key);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

void resetImageSettings(KxLibraryImage& image, bool isNewImage) {
  static const HostFunction kReset{"KxLibraryCameraRawSettings", "resetImageSettings"};
  lua_State* L = image.state();
  StackGuard guard(L);
  pushHostFunction(L, kReset);
  image.push();
  pushOptions(L, isNewImage);
  image.callHost(2, 0);
}

}  // namespace varnholt::client::KxLibraryCameraRawSettings
