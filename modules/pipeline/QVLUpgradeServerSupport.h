#pragma once
// Runs work of the upgrade on a worker server while the caller waits on its event loop:
// the server's lifetime around a call, a call by name with throttled status updates
// and a cancel flag going the other way, and the server side's status throttle.
// Values cross as Lua values: the caller's arguments are values of its script state,
// which the host's server copies into its own state, and the results come back the
// same way. State (the current server, the status throttle) is kept per script state.
#include <functional>
#include <string>
#include <type_traits>

#include "modules/client/KxHostCall.h"

namespace varnholt::QVLUpgradeServerSupport {

inline constexpr const char* kServerName = "KxQVLCatalogFileUpgradeServer";
inline constexpr const char* kServerNamespace = "KxQVLCatalogFileUpgrade";
inline constexpr const char* kBrokerMessage = "serverBroker";
inline constexpr double kStatusInterval = 0.08333333333333333;  // at most 12 status messages a second

// Lets a call at time `now` (seconds) pass on the first call and when more than
// `interval` seconds have passed since the last call that passed; drops the others.
class Throttle {
 public:
  explicit Throttle(double interval = kStatusInterval) : interval_(interval) {}
  bool pass(double now);

 private:
  double interval_;
  bool passedOnce_ = false;
  double lastPass_ = 0;
};

// A progress function as C++ sees it: given the status value at `index` of L's stack,
// answers whether the run may go on. May raise ScriptError.
using Progress = std::function<bool(lua_State* L, int index)>;
// The caller's: receives each status value that reaches the caller; false asks the run
// to stop. A raise also asks it to stop (and is logged).
using CallerProgress = Progress;
// The server side's: what the broker hands to a server function (see the script face).
using ServerProgress = Progress;

// The module's state in one script state.
struct State {
  lua::Ref server;  // the server slot
  Throttle statusThrottle;
  // The status throttle's clock; empty: the host's KxDate.timeIntervalSinceReferenceDate.
  std::function<double(lua_State*)> clock;
};
State& stateOf(lua_State* L);

// Whether a status message sent now in L passes L's status throttle.
bool passStatus(lua_State* L);

// The server slot: fills it with a new server for L (KxServer.makeServer) unless it
// holds one. Raises ScriptError when no server can be made.
void obtainServer(lua_State* L);
// Pushes the server in the slot, or nil.                                     [-0, +1]
void pushServerSlot(lua_State* L);
// Empties the slot and stops the server that was in it, if any. Raises what stop raises.
void stopServer(lua_State* L);
// The same, for a path that is already failing: a failure to stop is logged.
void stopServerAfterError(lua_State* L) noexcept;

// Calls fn() with a server in L's slot and stops it afterwards, also when fn raises
// (that error then leaves unchanged).
template <class Fn>
auto wrapInServerLifetime(lua_State* L, Fn&& fn) -> decltype(fn()) {
  obtainServer(L);
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      stopServer(L);
    } else {
      auto result = fn();
      stopServer(L);
      return result;
    }
  } catch (...) {
    stopServerAfterError(L);
    throw;
  }
}

// Runs `funcName` of module `moduleName`'s serverExports on the server in L's slot
// (obtained if empty) with (server progress, the `nargs` values on top of L's stack)
// and waits on L's event loop. Pops the arguments and pushes the function's results,
// nil holes included, or false and the error value when it raised or is missing
// ("couldn't load <name> on server"); returns how many it pushed. Raises ScriptError
// only when no server can be made or asked (the arguments are popped then too).
int callOnServer(lua_State* L, const CallerProgress& progress, const std::string& funcName, int nargs,
                 const std::string& moduleName = kServerNamespace);

// The message of the broker when serverExports lacks a function.
std::string missingFunctionMessage(const std::string& funcName);

}  // namespace varnholt::QVLUpgradeServerSupport
