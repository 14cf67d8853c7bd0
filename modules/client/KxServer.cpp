#include "modules/client/KxServer.h"

namespace varnholt::client {
namespace {

int absolute(lua_State* L, int index) { return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1; }

// Calls the method of the object at `object` with the object and `nargs` values pushed
// after the method, leaving `nresults` results.
void callMethod(lua_State* L, int object, const char* kind, const char* method, int nargs, int nresults) {
  object = absolute(L, object);
  pushMethod(L, object, kind, method);
  lua_insert(L, -(nargs + 1));
  lua_pushvalue(L, object);
  lua_insert(L, -(nargs + 1));
  lua::protectedCall(L, nargs + 1, nresults);
}

// Calls module.member with the value at `index` and no result.
void callWith(lua_State* L, const char* module, const char* member, int index) {
  index = absolute(L, index);
  pushHostFunction(L, module, member);
  lua_pushvalue(L, index);
  lua::protectedCall(L, 1, 0);
}

}  // namespace

void pushNewServer(lua_State* L, const std::string& name) {
  pushHostFunction(L, "KxServer", "makeServer");
  lua_createtable(L, 0, 1);
  lua::pushText(L, name);
  lua_setfield(L, -2, "name");
  lua::protectedCall(L, 1, 1);
  if (!lua_isuserdata(L, -1) && !lua_istable(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host's KxServer.makeServer gave no server");
  }
}

void stopServer(lua_State* L, int server) { callMethod(L, server, "KxServer", "stop", 0, 0); }

void pushServerRequest(lua_State* L, int server, int request) {
  request = absolute(L, request);
  lua_pushvalue(L, request);
  callMethod(L, server, "KxServer", "request", 1, 1);
}

void closeServerRequest(lua_State* L, int handle) { callMethod(L, handle, "KxServerRequest", "close", 0, 0); }

void sendOnConnection(lua_State* L, int connection, int first, int count) {
  first = absolute(L, first);
  luaL_checkstack(L, count + 4, "sending values");
  for (int i = 0; i < count; ++i) lua_pushvalue(L, first + i);
  callMethod(L, connection, "KxServerConnection", "send", count, 0);
}

void waitOn(lua_State* L, int index) { callWith(L, "KxEventLoop", "wait", index); }

void signalOne(lua_State* L, int index) { callWith(L, "KxEventLoop", "signalOne", index); }

void pushNewTaskStatusLink(lua_State* L) {
  pushHostFunction(L, "KxWorkerThreads", "makeTaskStatusLink");
  lua::protectedCall(L, 0, 1);
}

// The link's fields are the host's metamethods, which may raise: reached in protected mode.
bool cancelFlag(lua_State* L, int link) {
  link = absolute(L, link);
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_getfield(S, 1, "cancelFlag");
    return 1;
  });
  lua_pushvalue(L, link);
  lua::protectedCall(L, 1, 1);
  const bool set = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return set;
}

void setCancelFlag(lua_State* L, int link) {
  link = absolute(L, link);
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_pushboolean(S, 1);
    lua_setfield(S, 1, "cancelFlag");
    return 0;
  });
  lua_pushvalue(L, link);
  lua::protectedCall(L, 1, 0);
}

void pushPackedSparseArray(lua_State* L, int first, int count) {
  first = absolute(L, first);
  luaL_checkstack(L, count + 4, "packing values");
  pushHostFunction(L, "KxTableUtils", "packSparseArray");
  for (int i = 0; i < count; ++i) lua_pushvalue(L, first + i);
  lua::protectedCall(L, count, 1);
}

int pushUnpackedSparseArray(lua_State* L, int index) {
  index = absolute(L, index);
  const int top = lua_gettop(L);
  pushHostFunction(L, "KxTableUtils", "unpackSparseArray");
  lua_pushvalue(L, index);
  lua::protectedCall(L, 1, LUA_MULTRET);
  return lua_gettop(L) - top;
}

}  // namespace varnholt::client
