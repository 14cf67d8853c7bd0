#pragma once
// The script face of worker servers (module KxServer): the connection object that a
// server function receives as its first argument.
#include <lua.hpp>

#include <memory>
#include <string>

#include "host/threads/KxServer.h"

namespace varnholt::lua {

// Pushes a connection: a userdata with send(kind, values...), callable as
// connection:send(...) or connection.send(...).
void pushServerConnection(lua_State* L, std::shared_ptr<host::KxServerConnection> connection);
// The connection at `index`, or null when the value is none.
std::shared_ptr<host::KxServerConnection> toServerConnection(lua_State* L, int index);

// Runs one request in the server's state L: function `message` of module `moduleName`
// with (connection, args...); an error, or a missing function, fails the request.
void runServerJob(lua_State* L, const std::string& moduleName, const std::string& message,
                  const host::PackedList& args, const std::shared_ptr<host::ServerRequestState>& request);

}  // namespace varnholt::lua

namespace varnholt::host {

// A server for the caller's state L: the same toolkit libraries, results posted to L's
// event loop, requests run as script functions by runServerJob.
std::shared_ptr<KxServer> makeServer(lua_State* L, const std::string& name);

}  // namespace varnholt::host
