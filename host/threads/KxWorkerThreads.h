#pragma once
// Worker threads of the host: the task status link shared by a caller and the work it
// started elsewhere, and KxWorkerThreads.pcall, which runs a module function on a
// thread of its own in a script state of its own while the caller's event loop runs.
#include <atomic>
#include <memory>
#include <string>

#include "host/script/KxPackedValues.h"

struct lua_State;

namespace varnholt::host {

// The one object both sides of a request read and write. cancelFlag goes from unset to
// set once; the caller sets it, the worker reads it.
struct TaskStatusLink {
  std::atomic<bool> cancelFlag{false};
};

std::shared_ptr<TaskStatusLink> makeTaskStatusLink();

// Runs module `moduleName`'s function `func` with `params` on a new thread whose script
// state has the toolkits of L loaded. The calling thread runs L's event loop meanwhile.
// Returns true and the function's results, or false and the error value (an error
// while making the state or loading the module included). Never raises.
PackedList workerPcall(lua_State* L, const std::string& moduleName, const std::string& func, PackedList params);

}  // namespace varnholt::host
