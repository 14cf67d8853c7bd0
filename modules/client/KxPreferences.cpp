#include "modules/client/KxPreferences.h"

namespace varnholt::client::KxPreferences {
namespace {

// Pushes KxPreferences.user, whose fields are the host's metamethods.
void pushUser(lua_State* L) {
  pushHostFunction(L, "KxPreferences", "user");
  if (!lua_istable(L, -1) && !lua_isuserdata(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host's KxPreferences.user is no table");
  }
}

}  // namespace

Stored user(lua_State* L, const std::string& key) {
  StackGuard guard(L);
  pushUser(L);
  // user[key] runs the host's __index, which may raise: in protected mode.
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_gettable(S, 1);
    return 1;
  });
  lua_insert(L, -2);
  lua::pushText(L, key);
  lua::protectedCall(L, 2, 1);
  Stored stored;
  stored.present = !lua_isnil(L, -1);
  if (lua_type(L, -1) == LUA_TSTRING) stored.text = lua::toText(L, -1);
  return stored;
}

void setUser(lua_State* L, const std::string& key, const std::optional<std::string>& text) {
  StackGuard guard(L);
  pushUser(L);
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_settable(S, 1);
    return 0;
  });
  lua_insert(L, -2);
  lua::pushText(L, key);
  lua::pushTextOrNil(L, text);
  lua::protectedCall(L, 3, 0);
}

}  // namespace varnholt::client::KxPreferences
