// KxServer.makeServer{name} -> server with request{namespace, message, args, callback,
// errorHandler} -> handle (close), and stop(). Callbacks stay in the caller's state,
// keyed by request; only packed values travel.
#include "host/threads/KxServerLua.h"

#include "host/script/KxScriptState.h"
#include "host/app/TnLogger.h"
#include "host/script/LuaSupport.h"
#include "host/script/PackedLua.h"

namespace varnholt::lua {
namespace {

constexpr const char* kConnectionMeta = "varnholt.KxServerConnection";
constexpr const char* kServerMeta = "varnholt.KxServer";
constexpr const char* kHandleMeta = "varnholt.KxServerRequest";
constexpr const char* kCallbacksKey = "varnholt.serverCallbacks";

template <class T>
T& box(lua_State* L, int index, const char* meta) {
  return *static_cast<T*>(luaL_checkudata(L, index, meta));
}

template <class T>
void pushBox(lua_State* L, T value, const char* meta, const luaL_Reg* methods) {
  void* mem = lua_newuserdata(L, sizeof(T));
  new (mem) T(std::move(value));
  if (luaL_newmetatable(L, meta)) {
    lua_newtable(L);
    for (const luaL_Reg* m = methods; m->name; ++m) {
      lua_pushcfunction(L, m->func);
      lua_setfield(L, -2, m->name);
    }
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, [](lua_State* S) -> int {
      static_cast<T*>(lua_touserdata(S, 1))->~T();
      return 0;
    });
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
}

using ConnectionBox = std::shared_ptr<host::KxServerConnection>;
using ServerBox = std::shared_ptr<host::KxServer>;
struct HandleBox {
  std::shared_ptr<host::ServerRequestHandle> handle;
  int id = 0;
};

// connection:send(kind, ...) or connection.send(kind, ...)                   [-0, +0]
int lua_send(lua_State* L) {
  auto connection = toServerConnection(L, 1);
  if (!connection) return luaL_argerror(L, 1, "a server connection expected");
  return guarded(L, [&] {
    connection->send(packRange(L, 2, lua_gettop(L)));
    return 0;
  });
}

const luaL_Reg kConnectionMethods[] = {{"send", lua_send}, {nullptr, nullptr}};

void pushCallbacks(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kCallbacksKey);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kCallbacksKey);
}

// Calls callbacks[id][field](nil, values...) in protected mode; an error is logged.
void callBack(lua_State* L, int id, const char* field, const host::PackedList& values) {
  StackGuard guard(L);
  pushCallbacks(L);
  lua_rawgeti(L, -1, id);
  if (!lua_istable(L, -1)) return;
  lua_getfield(L, -1, field);
  if (!lua_isfunction(L, -1)) return;
  lua_pushnil(L);
  int n = pushPackedList(L, values);
  if (lua_pcall(L, 1 + n, 0, 0) != 0)
    host::TnLogger("KxServer").error("a request's", field, "raised:", toText(L, -1));
}

int nextRequestId(lua_State* L) {
  pushCallbacks(L);
  lua_getfield(L, -1, "lastId");
  int id = static_cast<int>(lua_tointeger(L, -1)) + 1;
  lua_pop(L, 1);
  lua_pushinteger(L, id);
  lua_setfield(L, -2, "lastId");
  lua_pop(L, 1);
  return id;
}

void dropCallbacks(lua_State* L, int id) {
  pushCallbacks(L);
  lua_pushnil(L);
  lua_rawseti(L, -2, id);
  lua_pop(L, 1);
}

// handle:close()                                                              [-0, +0]
int lua_close(lua_State* L) {
  HandleBox& h = box<HandleBox>(L, 1, kHandleMeta);
  if (h.handle) h.handle->close();
  if (h.id) dropCallbacks(L, h.id);
  h.id = 0;
  return 0;
}
const luaL_Reg kHandleMethods[] = {{"close", lua_close}, {nullptr, nullptr}};

// server:request{namespace, message, args, callback, errorHandler} -> handle  [-0, +1]
int lua_request(lua_State* L) {
  ServerBox& server = box<ServerBox>(L, 1, kServerMeta);
  luaL_checktype(L, 2, LUA_TTABLE);
  lua_getfield(L, 2, "namespace");
  lua_getfield(L, 2, "message");
  if (!lua_isstring(L, -2) || !lua_isstring(L, -1)) return luaL_error(L, "request needs a namespace and a message");
  lua_pop(L, 2);
  return guarded(L, [&] {
    lua_getfield(L, 2, "namespace");
    std::string moduleName = lua_tostring(L, -1);
    lua_getfield(L, 2, "message");
    std::string message = lua_tostring(L, -1);
    host::PackedList args = packArrayField(L, 2, "args");
    lua_settop(L, 2);
    int id = nextRequestId(L);
    auto handle = server->request(
        moduleName, message, std::move(args),
        [id](lua_State* S, const host::PackedList& values) { callBack(S, id, "callback", values); },
        [id](lua_State* S, const host::PackedValue& error) { callBack(S, id, "errorHandler", {error}); });
    // Messages run only inside the caller's event loop, so registering now is in time.
    pushCallbacks(L);
    lua_createtable(L, 0, 2);
    lua_getfield(L, 2, "callback");
    lua_setfield(L, -2, "callback");
    lua_getfield(L, 2, "errorHandler");
    lua_setfield(L, -2, "errorHandler");
    lua_rawseti(L, -2, id);
    lua_settop(L, 2);
    pushBox(L, HandleBox{handle, id}, kHandleMeta, kHandleMethods);
    return 1;
  });
}

// server:stop()                                                               [-0, +0]
int lua_stop(lua_State* L) {
  ServerBox& server = box<ServerBox>(L, 1, kServerMeta);
  return guarded(L, [&] {
    server->stop();
    return 0;
  });
}
const luaL_Reg kServerMethods[] = {{"request", lua_request}, {"stop", lua_stop}, {nullptr, nullptr}};

// KxServer.makeServer{name = ...} -> server                                   [-0, +1]
int lua_makeServer(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getfield(L, 1, "name");
  std::string name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "KxServer";
  lua_pop(L, 1);
  return guarded(L, [&] {
    auto server = host::makeServer(L, name);
    pushBox(L, std::move(server), kServerMeta, kServerMethods);
    return 1;
  });
}

int openKxServer(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_makeServer);
  lua_setfield(L, -2, "makeServer");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxServer", openKxServer), true);

}  // namespace

void pushServerConnection(lua_State* L, std::shared_ptr<host::KxServerConnection> connection) {
  pushBox(L, std::move(connection), kConnectionMeta, kConnectionMethods);
}

std::shared_ptr<host::KxServerConnection> toServerConnection(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, kConnectionMeta);
  bool is = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return is ? *static_cast<ConnectionBox*>(lua_touserdata(L, index)) : nullptr;
}

}  // namespace varnholt::lua
