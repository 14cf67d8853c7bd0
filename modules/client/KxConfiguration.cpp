#include "modules/client/KxConfiguration.h"

namespace varnholt::client::KxConfiguration {

namespace {

// A setting read as a switch the way the host reads its own.
bool switchedOn(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return lua_toboolean(L, index) != 0;
    case LUA_TNUMBER: return lua_tonumber(L, index) != 0;
    case LUA_TSTRING: {
      std::string text = lua::toText(L, index);
      for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return text == "true" || text == "yes" || text == "on" || text == "1";
    }
    default: return false;
  }
}

// module[section][key] for module, section, key on the stack               [-3, +1]
int readSetting(lua_State* L) {
  lua_pushvalue(L, 2);
  lua_gettable(L, 1);
  if (!lua_istable(L, -1)) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushvalue(L, 3);
  lua_gettable(L, -2);
  return 1;
}

}  // namespace

bool isOn(lua_State* L, std::string_view section, std::string_view key) {
  static const HostFunction kIsOn{"KxConfiguration", "isOn"};
  StackGuard guard(L);
  if (pushHostFunctionIfAny(L, kIsOn)) {
    lua::pushText(L, section);
    lua::pushText(L, key);
    lua::protectedCall(L, 2, 1);
    return lua_toboolean(L, -1) != 0;
  }
  // A host that offers only KxConfiguration.<section>.<key>; its lookups may raise.
  lua_pushcfunction(L, readSetting);
  pushImport(L, "KxConfiguration");
  lua::pushText(L, section);
  lua::pushText(L, key);
  lua::protectedCall(L, 3, 1);
  return switchedOn(L, -1);
}

}  // namespace varnholt::client::KxConfiguration
