#pragma once
// The script face of the worker-server support: the broker that a server runs for the
// message "serverBroker", its progress function, and C++ progress over script ones.
#include <string>

#include "modules/pipeline/QVLUpgradeServerSupport.h"

namespace varnholt::lua {

// Pushes serverBroker(connection, requestRecord, statusLink) for the functions in
// `moduleName`.serverExports: it runs serverExports[funcName] with (server progress,
// unpacked funcArgs...) and sends "finished" with all its results. A missing function
// fails as an assertion ("couldn't load <name> on server"); an error of the function
// is raised unchanged, for the server to hand to the caller's error handler.  [-0, +1]
void pushServerBroker(lua_State* L, const std::string& moduleName);

// Pushes the server progress for the connection and task status link at those
// indexes: f(value) sends "status" with the value through L's status throttle while
// the link is not cancelled, and answers whether it is not (checked on every call).  [-0, +1]
void pushServerProgress(lua_State* L, int connection, int link);

// A C++ progress over the script function at `index` (kept referenced): its result's
// truth; an error of the function raises ScriptError. Empty when the value is no function.
QVLUpgradeServerSupport::Progress toCallerProgress(lua_State* L, int index);

}  // namespace varnholt::lua
