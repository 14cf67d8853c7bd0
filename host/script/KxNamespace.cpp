#include "host/script/KxNamespace.h"

#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

extern "C" void KxNamespace_exportFunctions(lua_State* L, const char* name, const luaL_Reg* regs) {
  int top = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, "varnholt.modules");
  bool haveModules = lua_istable(L, -1);
  if (haveModules) lua_getfield(L, -1, name);
  if (!haveModules || !lua_istable(L, -1)) {
    lua_settop(L, top);
    lua_newtable(L);
  } else {
    lua_remove(L, -2);
  }
  for (const luaL_Reg* r = regs; r && r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  // publishModule only moves Lua values; it cannot throw for a state that has the table.
  varnholt::host::publishModule(L, name);
  lua_settop(L, top);
}
