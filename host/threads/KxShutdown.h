#pragma once
// The host's shutdown listeners, one list per script state: scripts register them with
// KxShutdown.registerShutdownListener(name, order, listener), and the host runs them when
// it terminates.
struct lua_State;

namespace varnholt::host::KxShutdown {

// Calls listener:applicationWillTerminate() of every registered listener in ascending
// order (registration order among equal orders), each in protected mode: a listener
// that raises is logged and the others still run. The list is empty afterwards.
void runShutdownListeners(lua_State* L);

}  // namespace varnholt::host::KxShutdown
