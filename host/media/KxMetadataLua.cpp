// The script face of the host's metadata object, module KxMetadata:
//   KxMetadata.new([xmp]) -> metadata      parses an XMP packet ("" or none: empty);
//                                          raises "bad XMP: ..." for other text
//   metadata: GPSLatitude(), GPSLongitude() -> text | nil, setGPSLatitude(text),
//     setGPSLongitude(text), property(key) -> text | nil, setProperty(key, text),
//     isEmpty(), serialize() -> XMP packet text
#include "host/media/KxMetadataLua.h"

#include <string>

#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {

namespace {

constexpr const char* kMetadataMeta = "KxMetadata.metadata";

// The text argument with its embedded NULs kept.
std::string checkText(lua_State* L, int index) {
  size_t size = 0;
  const char* text = luaL_checklstring(L, index, &size);
  return std::string(text, size);
}

int lua_GPSLatitude(lua_State* L) {
  auto& metadata = checkMetadata(L, 1);
  return guarded(L, [&] {
    pushTextOrNil(L, metadata.GPSLatitude());
    return 1;
  });
}

int lua_GPSLongitude(lua_State* L) {
  auto& metadata = checkMetadata(L, 1);
  return guarded(L, [&] {
    pushTextOrNil(L, metadata.GPSLongitude());
    return 1;
  });
}

int lua_setGPSLatitude(lua_State* L) {
  auto& metadata = checkMetadata(L, 1);
  std::string text = checkText(L, 2);
  return guarded(L, [&] {
    metadata.setGPSLatitude(text);
    return 0;
  });
}

int lua_setGPSLongitude(lua_State* L) {
  auto& metadata = checkMetadata(L, 1);
  std::string text = checkText(L, 2);
  return guarded(L, [&] {
    metadata.setGPSLongitude(text);
    return 0;
  });
}

int lua_property(lua_State* L) {
  auto& metadata = checkMetadata(L, 1);
  std::string key = checkText(L, 2);
  return guarded(L, [&] {
    pushTextOrNil(L, metadata.property(key));
    return 1;
  });
}

int lua_setProperty(lua_State* L) {
  auto& metadata = checkMetadata(L, 1);
  std::string key = checkText(L, 2);
  std::string value = checkText(L, 3);
  return guarded(L, [&] {
    metadata.setProperty(key, value);
    return 0;
  });
}

int lua_isEmpty(lua_State* L) {
  lua_pushboolean(L, checkMetadata(L, 1).isEmpty());
  return 1;
}

int lua_serialize(lua_State* L) {
  auto& metadata = checkMetadata(L, 1);
  return guarded(L, [&] {
    pushText(L, metadata.serialize());
    return 1;
  });
}

const luaL_Reg kMethods[] = {
    {"GPSLatitude", lua_GPSLatitude}, {"GPSLongitude", lua_GPSLongitude}, {"setGPSLatitude", lua_setGPSLatitude},
    {"setGPSLongitude", lua_setGPSLongitude}, {"property", lua_property}, {"setProperty", lua_setProperty},
    {"isEmpty", lua_isEmpty}, {"serialize", lua_serialize}, {nullptr, nullptr},
};

// new([xmp]) -> metadata                                                   [-0, +1]
int lua_new(lua_State* L) {
  std::string xmp = lua_isnoneornil(L, 1) ? std::string() : checkText(L, 1);
  return guarded(L, [&] {
    pushMetadata(L, host::KxMetadata::fromXMP(xmp));
    return 1;
  });
}

int openMetadata(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_new);
  lua_setfield(L, -2, "new");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxMetadata", openMetadata), true);

}  // namespace

host::KxMetadata& checkMetadata(lua_State* L, int index) {
  return checkUserdata<host::KxMetadata>(L, index, kMetadataMeta);
}

void pushMetadata(lua_State* L, host::KxMetadata metadata) {
  pushUserdata(L, std::move(metadata), kMetadataMeta, kMethods);
}

}  // namespace varnholt::lua
