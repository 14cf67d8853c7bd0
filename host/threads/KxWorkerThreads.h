#pragma once
// Worker threads of the host: KxWorkerThreads.pcall, which runs a module function on a
// thread of its own in a script state of its own while the caller's event loop runs
// (the task status link it shares with the caller is a packed value).
#include <memory>
#include <string>

#include "host/script/KxPackedValues.h"

struct lua_State;

namespace varnholt::host {

// Runs module `moduleName`'s function `func` with `params` on a new thread whose script
// state has the toolkits of L loaded. The calling thread runs L's event loop meanwhile.
// Returns true and the function's results, or false and the error value (an error
// while making the state or loading the module included). Never raises.
PackedList workerPcall(lua_State* L, const std::string& moduleName, const std::string& func, PackedList params);

}  // namespace varnholt::host
