#include "kernel/tamsil/KxNamespace.h"

#include <string>

#include "kernel/tamsil/TamsilSettings.h"

namespace {

// tamsil's own record of the tables it made, in the state's registry: a table per
// namespace name, so that a later call finds the same table whatever the host keeps.
constexpr const char* kNamespacesKey = "tamsil.namespaces";

struct Request {
  const char* name;
  const luaL_Reg* regs;
};

// Pushes registry[kNamespacesKey][name], creating either table when missing.
void pushNamespaceTable(lua_State* L, const char* name) {
  lua_getfield(L, LUA_REGISTRYINDEX, kNamespacesKey);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kNamespacesKey);
  }
  lua_getfield(L, -1, name);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, name);
  }
  lua_remove(L, -2);
}

// Runs under lua_cpcall, so any error (from the host's export too) is caught there.
int exportProtected(lua_State* L) {
  const auto* request = static_cast<const Request*>(lua_touserdata(L, 1));
  pushNamespaceTable(L, request->name);
  const int table = lua_gettop(L);
  for (const luaL_Reg* r = request->regs; r && r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, table, r->name);
  }
  lua_getglobal(L, "export");
  if (lua_isfunction(L, -1)) {
    lua_pushstring(L, request->name);
    lua_call(L, 1, 1);  // export(name) -> the function that publishes
    lua_pushvalue(L, table);
    lua_call(L, 1, 0);
    return 0;
  }
  lua_pop(L, 1);
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "loaded");
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, table);
      lua_setfield(L, -2, request->name);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_pushvalue(L, table);
  lua_setglobal(L, request->name);
  return 0;
}

}  // namespace

extern "C" void KxNamespace_exportFunctions(lua_State* L, const char* name, const luaL_Reg* regs) {
  if (!L || !name) return;
  const int top = lua_gettop(L);
  Request request{name, regs};
  if (lua_cpcall(L, exportProtected, &request) != 0) {
    const char* message = lua_tostring(L, -1);
    tamsil::settings::log(KxTamsilLog_error, "tamsil",
                          std::string("cannot publish the namespace ") + name + ": " + (message ? message : "(no message)"));
  }
  lua_settop(L, top);
}
