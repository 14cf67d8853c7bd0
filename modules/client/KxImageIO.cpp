/*
 * Asks the host about image and video files and turns its answers into C++ values, except for a
 * full read of an image. That result stays a Lua table behind a reference, so its metadata object
 * can go back to the host untouched. A missing orientation is an ordinary empty answer, while a
 * missing list or image info raises.
 */
#include "modules/client/KxImageIO.h"

namespace varnholt::client::KxImageIO {
namespace {

std::vector<std::string> listOf(lua_State* L, const char* module, const char* member) {
  StackGuard guard(L);
  pushHostFunction(L, module, member);
  lua::protectedCall(L, 0, 1);
  std::vector<std::string> out;
  if (!lua_istable(L, -1)) throw ScriptError(std::string("the host's ") + module + "." + member + " gave no list");
  // Lua lists start at 1 and the first nil ends this one, so entries after a gap would not be
  // seen.
  for (int i = 1;; ++i) {
    lua_rawgeti(L, -1, i);
    if (lua_isnil(L, -1)) break;
    out.push_back(lua::toText(L, -1));
    // Puts the list back on top, where the next lua_rawgeti looks for it at -1.
    lua_pop(L, 1);
  }
  return out;
}

}  // namespace

std::vector<std::string> supportedExtensions(lua_State* L) { return listOf(L, "KxImageIO", "supportedExtensions"); }

std::vector<std::string> supportedVideoExtensions(lua_State* L) {
  return listOf(L, "KxVideoFileSupport", "supportedVideoExtensions");
}

std::string normalOrientation(lua_State* L) {
  StackGuard guard(L);
  // This member is a constant, so it is read as it is pushed, with no call.
  pushHostFunction(L, "KxImageIO", "kNormalOrientation");
  return lua::toText(L, -1);
}

std::optional<std::string> orientationOfImage(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxImageIO", "readMetadataFromImage");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  if (!lua_istable(L, -1)) return std::nullopt;
  lua_getfield(L, -1, "orientation");
  if (!lua_isstring(L, -1)) return std::nullopt;
  return lua::toText(L, -1);
}

void pushOptions(lua_State* L, const InitialImageInfoOptions& options) {
  lua_createtable(L, 0, 4);
  lua_pushboolean(L, options.needMetadata);
  lua_setfield(L, -2, "needMetadata");
  lua_pushboolean(L, options.needThumbnail);
  lua_setfield(L, -2, "needThumbnail");
  lua_pushboolean(L, options.needDevelopSettings);
  lua_setfield(L, -2, "needDevelopSettings");
  lua_pushboolean(L, options.allowCMYK);
  lua_setfield(L, -2, "allowCMYK");
}

void InitialImageInfo::pushMetadataAndAdditionalInfo() const {
  lua_State* L = info_.state();
  info_.push();
  lua_getfield(L, -1, "metadata");
  lua_getfield(L, -2, "additionalInfo");
  // The stack is info, metadata, additionalInfo; removing the info table leaves the other two in
  // that order.
  lua_remove(L, -3);
}

InitialImageInfo getInitialImageInfo(lua_State* L, const std::string& path, const InitialImageInfoOptions& options) {
  StackGuard guard(L);
  pushHostFunction(L, "KxImageIO", "getInitialImageInfo");
  lua::pushText(L, path);
  pushOptions(L, options);
  lua::protectedCall(L, 2, 1);
  if (!lua_istable(L, -1)) throw ScriptError("the host's KxImageIO.getInitialImageInfo gave nothing for " + path);
  // The reference holds the table in the registry, so it outlives the stack slot that the guard
  // clears.
  return InitialImageInfo(Ref(L, -1));
}

}  // namespace varnholt::client::KxImageIO
