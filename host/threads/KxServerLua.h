#pragma once
// The script face of worker servers (module KxServer): the connection object that a
// server function receives as its first argument.
#include <lua.hpp>

#include <memory>

#include "host/threads/KxServer.h"

namespace varnholt::lua {

// Pushes a connection: a userdata with send(kind, values...), callable as
// connection:send(...) or connection.send(...).
void pushServerConnection(lua_State* L, std::shared_ptr<host::KxServerConnection> connection);
// The connection at `index`, or null when the value is none.
std::shared_ptr<host::KxServerConnection> toServerConnection(lua_State* L, int index);

}  // namespace varnholt::lua
