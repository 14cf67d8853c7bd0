// The script faces of what the host knows of image and video files:
//   KxImageIO.supportedExtensions() -> {ext, ...}       lower case, without the point
//   KxImageIO.readMetadataFromImage(path) -> {orientation=, width=, height=} or nil
//     (nil when the file cannot be read; orientation nil when the file gives none)
//   KxImageIO.kNormalOrientation                         the code of an unrotated image
//   KxVideoFileSupport.supportedVideoExtensions() -> {ext, ...}
#include <string>
#include <vector>

#include "host/media/KxImageIO.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

void pushList(lua_State* L, const std::vector<std::string>& list) {
  lua_createtable(L, static_cast<int>(list.size()), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    lua_pushlstring(L, list[i].data(), list[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}

// supportedExtensions() -> list                                          [-0, +1]
int lua_supportedExtensions(lua_State* L) {
  return guarded(L, [&] {
    pushList(L, host::KxImageIO::supportedExtensions());
    return 1;
  });
}

// supportedVideoExtensions() -> list                                     [-0, +1]
int lua_supportedVideoExtensions(lua_State* L) {
  return guarded(L, [&] {
    pushList(L, host::KxVideoFileSupport::supportedVideoExtensions());
    return 1;
  });
}

// readMetadataFromImage(path) -> record or nil                           [-0, +1]
int lua_readMetadataFromImage(lua_State* L) {
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  return guarded(L, [&] {
    auto record = host::KxImageIO::readMetadataFromImage(std::string(path, length));
    if (!record) {
      lua_pushnil(L);
      return 1;
    }
    lua_createtable(L, 0, 3);
    if (record->orientation) {
      lua_pushlstring(L, record->orientation->data(), record->orientation->size());
      lua_setfield(L, -2, "orientation");
    }
    lua_pushnumber(L, static_cast<lua_Number>(record->width));
    lua_setfield(L, -2, "width");
    lua_pushnumber(L, static_cast<lua_Number>(record->height));
    lua_setfield(L, -2, "height");
    return 1;
  });
}

int openImageIO(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_supportedExtensions);
  lua_setfield(L, -2, "supportedExtensions");
  lua_pushcfunction(L, lua_readMetadataFromImage);
  lua_setfield(L, -2, "readMetadataFromImage");
  lua_pushstring(L, host::KxImageIO::kNormalOrientation);
  lua_setfield(L, -2, "kNormalOrientation");
  return 1;
}

int openVideoFileSupport(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_supportedVideoExtensions);
  lua_setfield(L, -2, "supportedVideoExtensions");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxImageIO", openImageIO),
                          host::registerHostModule("KxVideoFileSupport", openVideoFileSupport), true);

}  // namespace
}  // namespace varnholt::lua
