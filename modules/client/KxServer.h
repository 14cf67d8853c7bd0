#pragma once
// The host's worker servers, event loop, task status links and sparse arrays as the
// toolkit calls them (KxServer, KxEventLoop, KxWorkerThreads, KxTableUtils). Values
// that go to a server are Lua values of the caller's state: the host copies them into
// the server's state and copies what comes back. Every index is of L's stack; every
// function raises ScriptError when the host raises or lacks the service.
#include <string>

#include "modules/client/KxHostCall.h"

namespace varnholt::client {

// KxServer.makeServer{name = name}: pushes the new server.                   [-0, +1]
void pushNewServer(lua_State* L, const std::string& name);
// server:stop() of the server at `server`.                                   [-0, +0]
void stopServer(lua_State* L, int server);
// server:request(request) with the request table at `request` (namespace, message,
// args, callback, errorHandler): pushes the request's handle.                [-0, +1]
void pushServerRequest(lua_State* L, int server, int request);
// handle:close() of the handle at `handle`: later messages of its request are dropped.
void closeServerRequest(lua_State* L, int handle);
// connection:send(...) of the connection at `connection` with the `count` values from
// `first` (the message kind first).                                         [-0, +0]
void sendOnConnection(lua_State* L, int connection, int first, int count);

// KxEventLoop.wait(obj) on the object at `index`: runs the loop until signalOne(obj).
void waitOn(lua_State* L, int index);
// KxEventLoop.signalOne(obj) of the object at `index`.
void signalOne(lua_State* L, int index);

// KxWorkerThreads.makeTaskStatusLink(): pushes a new link.                   [-0, +1]
void pushNewTaskStatusLink(lua_State* L);
// The link's cancelFlag, and setting it (it is never cleared).
bool cancelFlag(lua_State* L, int link);
void setCancelFlag(lua_State* L, int link);

// KxTableUtils.packSparseArray of the `count` values from `first`: pushes the table
// that keeps their count and nil holes.                                     [-0, +1]
void pushPackedSparseArray(lua_State* L, int first, int count);
// KxTableUtils.unpackSparseArray of the table at `index`: pushes its values and
// returns how many.                                                         [-0, +n]
int pushUnpackedSparseArray(lua_State* L, int index);

}  // namespace varnholt::client
