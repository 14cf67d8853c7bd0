// The script faces of what the host knows of image and video files:
//   KxImageIO.supportedExtensions() -> {ext, ...}       lower case, without the point
//   KxImageIO.readMetadataFromImage(path) -> {orientation=, width=, height=} or nil
//     (nil when the file cannot be read; orientation nil when the file gives none)
//   KxImageIO.kNormalOrientation                         the code of an unrotated image
//   KxImageIO.getInitialImageInfo(path [, options]) -> {metadata =, additionalInfo =}
//     what the host reads from the file (see KxImageIOLua.h); raises when it cannot read it
//   KxVideoFileSupport.supportedVideoExtensions() -> {ext, ...}
#include "host/media/KxImageIOLua.h"

#include <string>
#include <vector>

#include "host/media/KxMetadataLua.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

// Leaves one new table on the stack. Lua lists count from 1, so list[0] goes to slot 1;
// lua_rawseti pops the string it stores, which brings the table back to the top for the next
// round. An empty list gives an empty table, not nil.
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
  // The argument is checked before any C++ object with a destructor exists, because a Lua error
  // may leave the function by longjmp and skip destructors. The pointer stays valid while the
  // string sits at stack index 1, and the length keeps any zero bytes inside the path.
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  return guarded(L, [&] {
    auto record = host::KxImageIO::readMetadataFromImage(std::string(path, length));
    if (!record) {
      lua_pushnil(L);
      return 1;
    }
    lua_createtable(L, 0, 3);
    // Without a valid orientation the field is never set, so the script reads nil there, while
    // width and height are present even when they are 0.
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

// getInitialImageInfo(path [, options]) -> info                          [-0, +1]
int lua_getInitialImageInfo(lua_State* L) {
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  // A wrong options argument raises a Lua error here, before the file is opened. The result is
  // four plain flags, so nothing needs releasing if a later step raises.
  const auto options = toInitialImageInfoOptions(L, 2);
  return guarded(L, [&] {
    pushInitialImageInfo(L, host::KxImageIO::getInitialImageInfo(std::string(path, length), options));
    return 1;
  });
}

int openImageIO(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_getInitialImageInfo);
  lua_setfield(L, -2, "getInitialImageInfo");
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

// Initialising this constant is what registers both modules; the comma expression drops what the
// calls give and leaves true. It runs during static initialisation, normally before main, so
// registration cannot lean on anything main sets up.
const bool kRegistered = (host::registerHostModule("KxImageIO", openImageIO),
                          host::registerHostModule("KxVideoFileSupport", openVideoFileSupport), true);

}  // namespace

host::KxImageIO::InitialImageInfoOptions toInitialImageInfoOptions(lua_State* L, int index) {
  host::KxImageIO::InitialImageInfoOptions options;
  if (lua_isnoneornil(L, index)) return options;
  luaL_checktype(L, index, LUA_TTABLE);
  auto flag = [&](const char* name, bool& field) {
    lua_getfield(L, index, name);
    // Only nil keeps the default, so an explicit false can switch needMetadata off. Other values
    // follow Lua's truth rule: 0 and "" count as true, so needThumbnail = 0 switches that flag on.
    if (!lua_isnil(L, -1)) field = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  };
  flag("needMetadata", options.needMetadata);
  flag("needThumbnail", options.needThumbnail);
  flag("needDevelopSettings", options.needDevelopSettings);
  flag("allowCMYK", options.allowCMYK);
  return options;
}

void pushInitialImageInfo(lua_State* L, host::KxImageIO::InitialImageInfo info) {
  lua_createtable(L, 0, 2);
  pushMetadata(L, std::move(info.metadata));
  lua_setfield(L, -2, "metadata");
  // Only the metadata member was moved from above; additionalInfo is still whole and can be read
  // by reference.
  const auto& a = info.additionalInfo;
  lua_createtable(L, 0, 5);
  lua_pushnumber(L, static_cast<lua_Number>(a.width));
  lua_setfield(L, -2, "width");
  lua_pushnumber(L, static_cast<lua_Number>(a.height));
  lua_setfield(L, -2, "height");
  pushText(L, a.orientation);
  lua_setfield(L, -2, "orientation");
  pushText(L, a.fileFormat);
  lua_setfield(L, -2, "fileFormat");
  pushText(L, a.mimeType);
  lua_setfield(L, -2, "mimeType");
  // The inner table is on top and the outer one below it, so this stores the inner table and
  // leaves just the outer one for the caller.
  lua_setfield(L, -2, "additionalInfo");
}

std::optional<host::KxImageIO::AdditionalInfo> toAdditionalInfo(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return std::nullopt;
  luaL_checktype(L, index, LUA_TTABLE);
  // Made after the type check, since its strings have destructors that a Lua error could skip.
  // Fields the table lacks keep the defaults: size 0, orientation "AB", empty format and MIME
  // type.
  host::KxImageIO::AdditionalInfo info;
  auto number = [&](const char* name, std::int64_t& field) {
    lua_getfield(L, index, name);
    // lua_isnumber also accepts text that reads as a number, so "4000" gives 4000; the cast drops
    // a fraction, 4000.7 becoming 4000. A value of another type is passed over without an error
    // and the default stays.
    if (lua_isnumber(L, -1)) field = static_cast<std::int64_t>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  };
  auto text = [&](const char* name, std::string& field) {
    lua_getfield(L, index, name);
    if (lua_isstring(L, -1)) field = toText(L, -1);
    lua_pop(L, 1);
  };
  number("width", info.width);
  number("height", info.height);
  text("orientation", info.orientation);
  text("fileFormat", info.fileFormat);
  text("mimeType", info.mimeType);
  return info;
}

}  // namespace varnholt::lua
