#pragma once
// The host script state of this thread, through which the toolkit's code under measure
// calls the host (as the worker server's state does in a run).
#include "host/script/KxScriptState.h"

namespace varnholt::bench {

inline lua_State* hostState() {
  thread_local varnholt::host::ScriptState state;
  return state.L();
}

}  // namespace varnholt::bench
