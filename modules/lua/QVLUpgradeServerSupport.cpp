/*
 * Runs exported script functions on a server for a remote caller and reports back. The broker
 * closure carries a module name as its upvalue, looks the requested function up in that module's
 * serverExports, calls it with a progress function and the unpacked arguments, and sends the
 * results over the connection. Progress is bridged both ways: C++ functions become Lua closures,
 * and Lua functions become C++ ones.
 */
#include <memory>

#include "host/script/KxScriptState.h"
#include "host/threads/KxServerLua.h"
#include "host/script/LuaSupport.h"
#include "host/script/PackedLua.h"
#include "modules/lua/QVLUpgradeServerSupportLua.h"

namespace varnholt::lua {
namespace {

namespace SS = QVLUpgradeServerSupport;

constexpr const char* kProgressMeta = "varnholt.ServerProgress";

// progress(value) -> boolean, over the C++ function in upvalue 1.            [-0, +1]
int lua_serverProgress(lua_State* L) {
  auto* progress = static_cast<SS::ServerProgress*>(lua_touserdata(L, lua_upvalueindex(1)));
  return guarded(L, [&] {
    host::PackedValue value = packValue(L, 1);
    lua_pushboolean(L, (*progress)(value));
    return 1;
  });
}

// Finds module.serverExports[funcName] and leaves it on the stack, or leaves nothing.
// Returns whether it did.
bool pushServerExport(lua_State* L, const std::string& moduleName, const std::string& funcName) {
  host::pushModule(L, moduleName);
  lua_getfield(L, -1, "serverExports");
  if (lua_istable(L, -1)) lua_getfield(L, -1, funcName.c_str());
  else lua_pushnil(L);
  // The stack is module, exports, value here; moving the value into the module's slot and popping
  // exports leaves the value alone.
  lua_replace(L, -3);
  lua_pop(L, 1);
  if (lua_isfunction(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// serverBroker(connection, requestRecord, statusLink)                       [-0, +0]
int lua_serverBroker(lua_State* L) {
  // Missing arguments become nil, so the checks below reject them, and later pushes start at index
  // 4.
  lua_settop(L, 3);
  if (!toServerConnection(L, 1)) return luaL_argerror(L, 1, "a server connection expected");
  luaL_checktype(L, 2, LUA_TTABLE);
  if (!toStatusLink(L, 3)) return luaL_argerror(L, 3, "a task status link expected");
  // Everything up to the call is C++; the function's own error is raised again outside it.
  int status = guarded(L, [&] {
    auto connection = toServerConnection(L, 1);
    auto statusLink = toStatusLink(L, 3);
    lua_getfield(L, 2, "funcName");
    std::string funcName = lua_isstring(L, -1) ? lua_tostring(L, -1) : "nil";
    lua_getfield(L, 2, "funcArgs");
    host::PackedList args = host::unpackSparseArray(packValue(L, -1));
    lua_settop(L, 3);
    if (!pushServerExport(L, lua_tostring(L, lua_upvalueindex(1)), funcName))
      throw host::ScriptError(SS::missingFunctionMessage(funcName));
    // fn is 4; with two unpacked arguments the top is 7, so lua_pcall gets 3, counting the
    // progress function. The results then start at fn again.
    int fn = lua_gettop(L);
    SS::State& state = SS::stateOf(L);
    pushServerProgress(L, SS::makeServerProgress([connection](host::PackedList values) { connection->send(std::move(values)); },
                                                 statusLink, state.statusThrottle));
    pushPackedList(L, args);
    if (lua_pcall(L, lua_gettop(L) - fn, LUA_MULTRET, 0) != 0) return -1;  // the error value is on top
    host::PackedList results{host::PackedValue("finished")};
    for (auto& v : packRange(L, fn, lua_gettop(L))) results.push_back(std::move(v));
    connection->send(std::move(results));
    return 0;
  });
  // The lambda's C++ locals are gone by now, so a longjmp from here skips none of their
  // destructors.
  if (status < 0) return lua_error(L);
  return 0;
}

}  // namespace

void pushServerBroker(lua_State* L, const std::string& moduleName) {
  lua_pushlstring(L, moduleName.data(), moduleName.size());
  lua_pushcclosure(L, lua_serverBroker, 1);
}

void pushServerProgress(lua_State* L, SS::ServerProgress progress) {
  pushUserdata(L, std::move(progress), kProgressMeta);
  lua_pushcclosure(L, lua_serverProgress, 1);
}

SS::CallerProgress toCallerProgress(lua_State* L, int index) {
  if (!lua_isfunction(L, index)) return {};
  // Copies of the returned function share one Ref; the raw L means none may be called after the
  // state closes.
  auto fn = std::make_shared<Ref>(L, index);
  return [L, fn](const host::PackedValue& value) {
    StackGuard guard(L);
    fn->push();
    return callForTruth(L, -1, [&] { pushPacked(L, value); });
  };
}

}  // namespace varnholt::lua
