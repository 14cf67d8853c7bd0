#pragma once
// The script face of the worker-server support: the broker that a server runs for the
// message "serverBroker", and progress functions over C++ ones.
#include <lua.hpp>

#include <string>

#include "modules/QVLUpgradeServerSupport.h"

namespace varnholt::lua {

// Pushes serverBroker(connection, requestRecord, statusLink) for the functions in
// `moduleName`.serverExports: it runs serverExports[funcName] with (server progress,
// unpacked funcArgs...) and sends "finished" with all its results. A missing function
// fails as an assertion ("couldn't load <name> on server"); an error of the function
// is raised unchanged, for the server to hand to the caller's error handler.
void pushServerBroker(lua_State* L, const std::string& moduleName);

// Pushes a script function over `progress`: f(value) -> boolean.
void pushServerProgress(lua_State* L, QVLUpgradeServerSupport::ServerProgress progress);

// A C++ progress over the script function at `index` (kept referenced): its result's
// truth; an error of the function raises ScriptError.
QVLUpgradeServerSupport::CallerProgress toCallerProgress(lua_State* L, int index);

}  // namespace varnholt::lua
