#include <memory>

#include "modules/client/KxServer.h"
#include "modules/lua/QVLUpgradeServerSupportLua.h"

namespace varnholt::lua {
namespace {

namespace SS = QVLUpgradeServerSupport;

int absolute(lua_State* L, int index) { return index > 0 ? index : lua_gettop(L) + index + 1; }

// progress(value) -> boolean; upvalues: the connection, the task status link.  [-0, +1]
int lua_serverProgress(lua_State* L) {
  lua_settop(L, 1);
  return guarded(L, [&] {
    const bool canceled = client::cancelFlag(L, lua_upvalueindex(2));
    if (!canceled && SS::passStatus(L)) {
      lua_pushliteral(L, "status");
      lua_pushvalue(L, 1);
      client::sendOnConnection(L, lua_upvalueindex(1), 2, 2);
      lua_settop(L, 1);
    }
    lua_pushboolean(L, !canceled);
    return 1;
  });
}

// Pushes module.serverExports[funcName] and answers true, or pushes nothing and
// answers false. Raises ScriptError when the module cannot be imported.
bool pushServerExport(lua_State* L, const std::string& moduleName, const std::string& funcName) {
  client::pushImport(L, moduleName);
  lua_getfield(L, -1, "serverExports");
  if (lua_istable(L, -1)) lua_getfield(L, -1, funcName.c_str());
  else lua_pushnil(L);
  lua_replace(L, -3);
  lua_pop(L, 1);
  if (lua_isfunction(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// serverBroker(connection, requestRecord, statusLink); upvalue: the module name.  [-0, +0]
int lua_serverBroker(lua_State* L) {
  lua_settop(L, 3);
  luaL_checkany(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  luaL_checkany(L, 3);
  // Everything up to the call is C++; the function's own error is raised again outside it.
  const int status = guarded(L, [&] {
    lua_getfield(L, 2, "funcName");
    const std::string funcName = lua_isstring(L, -1) ? toText(L, -1) : "nil";
    lua_settop(L, 3);
    if (!pushServerExport(L, toText(L, lua_upvalueindex(1)), funcName))
      throw kx::ScriptError(SS::missingFunctionMessage(funcName));
    const int fn = lua_gettop(L);
    pushServerProgress(L, 1, 3);
    lua_getfield(L, 2, "funcArgs");
    const int packed = lua_gettop(L);
    if (lua_istable(L, packed)) client::pushUnpackedSparseArray(L, packed);
    lua_remove(L, packed);
    if (lua_pcall(L, lua_gettop(L) - fn, LUA_MULTRET, 0) != 0) return -1;  // the error value is on top
    lua_pushliteral(L, "finished");
    lua_insert(L, fn);
    client::sendOnConnection(L, 1, fn, lua_gettop(L) - fn + 1);
    return 0;
  });
  if (status < 0) return lua_error(L);
  return 0;
}

}  // namespace

void pushServerBroker(lua_State* L, const std::string& moduleName) {
  pushText(L, moduleName);
  lua_pushcclosure(L, lua_serverBroker, 1);
}

void pushServerProgress(lua_State* L, int connection, int link) {
  connection = absolute(L, connection);
  link = absolute(L, link);
  lua_pushvalue(L, connection);
  lua_pushvalue(L, link);
  lua_pushcclosure(L, lua_serverProgress, 2);
}

SS::Progress toCallerProgress(lua_State* L, int index) {
  if (!lua_isfunction(L, index)) return {};
  auto fn = std::make_shared<Ref>(L, index);
  return [fn](lua_State* S, int value) {
    value = absolute(S, value);
    StackGuard guard(S);
    fn->push();
    if (fn->state() != S) lua_xmove(fn->state(), S, 1);
    return callForTruth(S, lua_gettop(S), [&] { lua_pushvalue(S, value); });
  };
}

}  // namespace varnholt::lua
