// The Windows stand-in for the host library's namespace registration: a namespace
// becomes the module `name` of Lua's own module system (package.loaded), created on
// first use and added to afterwards, so require(name) reaches its functions.
#include "host/script/KxNamespace.h"

extern "C" void KxNamespace_exportFunctions(lua_State* L, const char* name, const luaL_Reg* regs) {
  if (!name) return;
  int top = lua_gettop(L);
  luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
  lua_getfield(L, -1, name);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, name);
  }
  for (const luaL_Reg* r = regs; r && r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  lua_settop(L, top);
}
