// The script face of the user preferences: KxPreferences.user is a table whose fields
// read and write the preferences file (KxPreferences.user[key], KxPreferences.user[key] = v;
// nil removes the key).
#include "host/app/KxPreferences.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"
#include "host/script/PackedLua.h"

namespace varnholt::lua {
namespace {

// user[key] -> value or nil                                                  [-0, +1]
int lua_userIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  size_t length = 0;
  const char* key = lua_tolstring(L, 2, &length);
  return guarded(L, [&] {
    pushPacked(L, host::userPreferences().get(std::string(key, length)));
    return 1;
  });
}

// user[key] = value                                                          [-0, +0]
int lua_userNewIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return luaL_argerror(L, 2, "a preference key must be a text");
  size_t length = 0;
  const char* key = lua_tolstring(L, 2, &length);
  return guarded(L, [&] {
    host::userPreferences().set(std::string(key, length), packValue(L, 3));
    return 0;
  });
}

int openPreferences(lua_State* L) {
  lua_newtable(L);
  lua_newtable(L);  // the proxy: always empty, so every access reaches the metatable
  lua_newtable(L);
  lua_pushcfunction(L, lua_userIndex);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, lua_userNewIndex);
  lua_setfield(L, -2, "__newindex");
  lua_pushliteral(L, "KxPreferences.user");
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, -2);
  lua_setfield(L, -2, "user");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxPreferences", openPreferences), true);

}  // namespace
}  // namespace varnholt::lua
