#include "kernel/KxKernel.h"

extern "C" const char* KxLua_optString(lua_State* L, int index, const char* def) {
  if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER) return def;
  return lua_tostring(L, index);
}

extern "C" void KxLuaTable_setStringAtIndex(lua_State* L, int tableIndex, int i, const char* text) {
  // Resolved before the push moves the top; pseudo-indices stay as they are.
  const int table = tableIndex > 0 || tableIndex <= LUA_REGISTRYINDEX ? tableIndex : lua_gettop(L) + tableIndex + 1;
  lua_pushstring(L, text);
  lua_rawseti(L, table, i);
}
