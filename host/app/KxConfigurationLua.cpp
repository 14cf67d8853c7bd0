// The script face of the host's configuration, module KxConfiguration:
//   KxConfiguration.<section>.<key> -> the setting as the host holds it (number or text),
//     nil when absent; read at each access
//   KxConfiguration.isOn(section, key) -> boolean   the setting read as a switch the way
//     the host reads its own (a non-zero number, or "true", "yes", "on", "1"): a script
//     asks this where a setting of 0 or "false" must count as off
#include <string>

#include "host/app/KxConfiguration.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

std::string checkName(lua_State* L, int index) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return std::string(text, length);
}

// section[key] -> value | nil                                              [-0, +1]
int lua_sectionIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  std::string key = checkName(L, 2);
  std::string section = checkName(L, lua_upvalueindex(1));
  return guarded(L, [&] {
    pushValue(L, host::KxConfiguration::value(section, key));
    return 1;
  });
}

// KxConfiguration[section] -> section                                      [-0, +1]
int lua_moduleIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  lua_newtable(L);
  lua_newtable(L);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, lua_sectionIndex, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  return 1;
}

// isOn(section, key) -> boolean                                            [-0, +1]
int lua_isOn(lua_State* L) {
  std::string section = checkName(L, 1);
  std::string key = checkName(L, 2);
  return guarded(L, [&] {
    lua_pushboolean(L, host::KxConfiguration::isOn(section, key));
    return 1;
  });
}

int openConfiguration(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_isOn);
  lua_setfield(L, -2, "isOn");
  lua_newtable(L);
  lua_pushcfunction(L, lua_moduleIndex);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxConfiguration", openConfiguration), true);

}  // namespace
}  // namespace varnholt::lua
