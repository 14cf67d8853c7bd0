#include "modules/client/TnLogger.h"

namespace varnholt::client {

void TnLogger::write(lua_State* L, const char* level, const std::string& message) const {
  if (!L) return;
  StackGuard guard(L);
  // One logger per channel and state, made by the host's global TnLogger(channel).
  static const char kLoggersKey = 0;
  lua_pushlightuserdata(L, const_cast<char*>(&kLoggersKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kLoggersKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_getfield(L, -1, channel_.c_str());
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_getglobal(L, "TnLogger");
    lua_pushstring(L, channel_.c_str());
    if (lua_pcall(L, 1, 1, 0) != 0 || !lua_istable(L, -1)) return;
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, channel_.c_str());
  }
  lua_getfield(L, -1, level);
  if (!lua_isfunction(L, -1)) return;
  lua::pushText(L, message);
  lua_pcall(L, 1, 0, 0);
}

}  // namespace varnholt::client
