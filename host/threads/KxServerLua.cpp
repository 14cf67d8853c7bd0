// KxServer.makeServer{name} -> server with request{namespace, message, args, callback,
// errorHandler} -> handle (close), and stop(). Callbacks stay in the caller's state,
// keyed by request; only packed values travel.
#include "host/threads/KxServerLua.h"

#include "host/script/KxScriptState.h"
#include "host/script/KxToolkitLoader.h"
#include "host/app/TnLogger.h"
#include "host/script/LuaSupport.h"
#include "host/script/PackedLua.h"

namespace varnholt::lua {
namespace {

constexpr const char* kConnectionMeta = "varnholt.KxServerConnection";
constexpr const char* kServerMeta = "varnholt.KxServer";
constexpr const char* kHandleMeta = "varnholt.KxServerRequest";
// Registry key of the table that maps a request id to its callback and errorHandler. The same
// table holds the last id given out, under the string key lastId, which cannot clash with the
// integer ids.
constexpr const char* kCallbacksKey = "varnholt.serverCallbacks";

using ConnectionBox = std::shared_ptr<host::KxServerConnection>;
using ServerBox = std::shared_ptr<host::KxServer>;
struct HandleBox {
  std::shared_ptr<host::ServerRequestHandle> handle;
  // 0 once the callbacks are dropped; real ids start at 1.
  int id = 0;
};

// connection:send(kind, ...) or connection.send(kind, ...)                   [-0, +0]
int lua_send(lua_State* L) {
  auto connection = toServerConnection(L, 1);
  if (!connection) return luaL_argerror(L, 1, "a server connection expected");
  return guarded(L, [&] {
    // Packing happens before anything is posted, so a value that cannot cross raises an error in
    // the sending script. With no values the list is empty.
    connection->send(packRange(L, 2, lua_gettop(L)));
    return 0;
  });
}

const luaL_Reg kConnectionMethods[] = {{"send", lua_send}, {nullptr, nullptr}};

// Leaves the table on the stack in both cases, and the caller has to pop it. It is created on
// first use.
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
  // The early returns below pop nothing and leave the stack to this guard.
  StackGuard guard(L);
  pushCallbacks(L);
  lua_rawgeti(L, -1, id);
  // No entry for the id: the request was closed, so the message is dropped.
  if (!lua_istable(L, -1)) return;
  lua_getfield(L, -1, field);
  if (!lua_isfunction(L, -1)) return;
  lua_pushnil(L);
  int n = pushPackedList(L, values);
  // The leading nil is the extra argument. After send("progress", 3) the callback gets (nil,
  // "progress", 3): n is 2 and three arguments are passed.
  if (lua_pcall(L, 1 + n, 0, 0) != 0)
    host::TnLogger("KxServer").error("a request's", field, "raised:", toText(L, -1));
}

int nextRequestId(lua_State* L) {
  pushCallbacks(L);
  lua_getfield(L, -1, "lastId");
  // A missing lastId reads as 0, so the first id is 1.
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
  // Storing nil removes the entry, and the two functions can then be collected.
  lua_rawseti(L, -2, id);
  lua_pop(L, 1);
}

// handle:close()                                                              [-0, +0]
int lua_close(lua_State* L) {
  HandleBox& h = checkUserdata<HandleBox>(L, 1, kHandleMeta);
  if (h.handle) h.handle->close();
  if (h.id) dropCallbacks(L, h.id);
  // Makes a second close harmless: the flag is merely set again and no entry is looked up.
  h.id = 0;
  return 0;
}
const luaL_Reg kHandleMethods[] = {{"close", lua_close}, {nullptr, nullptr}};

// server:request{namespace, message, args, callback, errorHandler} -> handle  [-0, +1]
int lua_request(lua_State* L) {
  ServerBox& server = checkUserdata<ServerBox>(L, 1, kServerMeta);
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
    // Taken before the request is queued, because both functions below capture it. If the server
    // is already stopped, request raises, no callbacks are stored, and the id is simply skipped.
    int id = nextRequestId(L);
    // The functions capture just the id and hold nothing of the Lua state. Their last copy may be
    // destroyed on the server thread, where the caller's state must not be touched.
    auto handle = server->request(
        moduleName, message, std::move(args),
        [id](lua_State* S, const host::PackedList& values) { callBack(S, id, "callback", values); },
        [id](lua_State* S, const host::PackedValue& error) { callBack(S, id, "errorHandler", {error}); });
    // Messages run only inside the caller's event loop, so registering now is in time.
    pushCallbacks(L);
    // A callback or errorHandler the script left out stays nil in the entry, and callBack then
    // skips it.
    lua_createtable(L, 0, 2);
    lua_getfield(L, 2, "callback");
    lua_setfield(L, -2, "callback");
    lua_getfield(L, 2, "errorHandler");
    lua_setfield(L, -2, "errorHandler");
    // Pops the entry into the callbacks table, which lies just below it.
    lua_rawseti(L, -2, id);
    lua_settop(L, 2);
    pushUserdata(L, HandleBox{handle, id}, kHandleMeta, kHandleMethods);
    return 1;
  });
}

// server:stop()                                                               [-0, +0]
int lua_stop(lua_State* L) {
  ServerBox& server = checkUserdata<ServerBox>(L, 1, kServerMeta);
  return guarded(L, [&] {
    // Blocks the caller until the running job has finished. The errors of the queued requests
    // arrive later, when the caller's loop next runs.
    server->stop();
    return 0;
  });
}
const luaL_Reg kServerMethods[] = {{"request", lua_request}, {"stop", lua_stop}, {nullptr, nullptr}};

// KxServer.makeServer{name = ...} -> server                                   [-0, +1]
int lua_makeServer(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getfield(L, 1, "name");
  // Copied before the pop; a missing name, or one that is neither string nor number, gives
  // "KxServer".
  std::string name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "KxServer";
  lua_pop(L, 1);
  return guarded(L, [&] {
    auto server = host::makeServer(L, name);
    pushUserdata(L, std::move(server), kServerMeta, kServerMethods);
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
  pushUserdata(L, std::move(connection), kConnectionMeta, kConnectionMethods);
}

// Returns a shared copy, so the connection survives even if the script value is collected during
// the call.
std::shared_ptr<host::KxServerConnection> toServerConnection(lua_State* L, int index) {
  auto* connection = testUserdata<ConnectionBox>(L, index, kConnectionMeta);
  return connection ? *connection : nullptr;
}

// Runs on the server thread, in the server's own state. Every failure caught here, from finding
// the module to the call itself, ends in failServerRequest, so it reaches the caller's
// errorHandler instead of ending the thread.
void runServerJob(lua_State* L, const std::string& moduleName, const std::string& message,
                  const host::PackedList& args, const std::shared_ptr<host::ServerRequestState>& request) {
  StackGuard guard(L);
  try {
    host::pushModule(L, moduleName);
    lua_getfield(L, -1, message.c_str());
    if (!lua_isfunction(L, -1))
      throw host::ScriptError("module " + moduleName + " has no function " + message + " for the server");
    pushServerConnection(L, std::make_shared<host::KxServerConnection>(request));
    // The connection comes first, so two packed arguments make nargs 3.
    int nargs = 1 + pushPackedList(L, args);
    // Asks for no results: what the function returns is discarded, and only what it sends on the
    // connection reaches the caller.
    if (lua_pcall(L, nargs, 0, 0) != 0) {
      host::PackedValue error;
      try {
        // Packing keeps the error's type, so a table raised as an error arrives as a table. A
        // function cannot be packed and takes the text path below.
        error = packValue(L, -1);
      } catch (const std::exception&) {
        error = host::PackedValue(toText(L, -1));  // an error value that cannot cross goes as its text
      }
      host::failServerRequest(request, std::move(error));
    }
  } catch (const std::exception& e) {
    host::failServerRequest(request, host::PackedValue(std::string(e.what())));
  }
}

}  // namespace varnholt::lua

namespace varnholt::host {

std::shared_ptr<KxServer> makeServer(lua_State* L, const std::string& name) {
  std::vector<std::string> paths;
  // The paths are copied as plain strings in toolkit order, so the server thread loads its own
  // toolkits and does not use the caller's objects.
  for (const auto& toolkit : scriptContext(L).toolkits()) paths.push_back(toolkit->path());
  return std::make_shared<KxServer>(name, std::move(paths), eventLoopOf(L), lua::runServerJob);
}

}  // namespace varnholt::lua
