#pragma once
// Runs work of the upgrade on a worker server while the caller waits on its event loop:
// the server's lifetime around a call, a call by name with throttled status updates
// and a cancel flag going the other way, and the server side's progress function.
// State (the current server, the status throttle) is kept per script state.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "host/files/KxDate.h"
#include "host/script/KxPackedValues.h"
#include "host/threads/KxServer.h"
#include "host/threads/KxWorkerThreads.h"

struct lua_State;

namespace varnholt::QVLUpgradeServerSupport {

inline constexpr const char* kServerName = "KxQVLCatalogFileUpgradeServer";
inline constexpr const char* kServerNamespace = "KxQVLCatalogFileUpgrade";
inline constexpr const char* kBrokerMessage = "serverBroker";
inline constexpr double kStatusInterval = 0.08333333333333333;  // at most 12 status messages a second

// Lets a call pass on the first call and when more than `interval` seconds have passed
// since the last call that passed; drops the others.
class Throttle {
 public:
  using Clock = std::function<double()>;
  explicit Throttle(double interval = kStatusInterval, Clock clock = host::KxDate::timeIntervalSinceReferenceDate)
      : interval_(interval), clock_(std::move(clock)) {}
  bool pass();
  void setClock(Clock clock) { clock_ = std::move(clock); }

 private:
  double interval_;
  Clock clock_;
  bool passedOnce_ = false;
  double lastPass_ = 0;
};

// The module's state in one script state.
struct State {
  std::shared_ptr<host::KxServer> server;  // the server slot
  Throttle statusThrottle;
};
State& stateOf(lua_State* L);

// The server slot: the server already there, else a new one for L.
std::shared_ptr<host::KxServer> obtainServer(lua_State* L);
// Stops the server in the slot, if any, and empties the slot.
void stopServer(lua_State* L);

// Calls fn() with a server in L's slot and stops it afterwards, also when fn raises
// (the error then leaves unchanged).
template <class Fn>
auto wrapInServerLifetime(lua_State* L, Fn&& fn) {
  obtainServer(L);
  struct Stopper {
    lua_State* L;
    ~Stopper() { stopServer(L); }
  } stopper{L};
  return fn();
}

// The server side's progress: given the value of a step's report, sends "status" with
// it through `send` when the link is not cancelled and the throttle lets it pass;
// answers whether the run may go on (the cancel check is never throttled).
using ServerProgress = std::function<bool(const host::PackedValue&)>;
ServerProgress makeServerProgress(std::function<void(host::PackedList)> send,
                                  std::shared_ptr<host::TaskStatusLink> statusLink, Throttle& throttle);

// The caller's progress: receives each status value that reaches the caller; false
// asks the run to stop. May raise, which also asks the run to stop (and is logged).
using CallerProgress = std::function<bool(const host::PackedValue&)>;

// Runs `funcName` of module `moduleName`'s serverExports on the server in L's slot
// (obtained if empty) with (server progress, args...) and waits on L's event loop.
// Returns the function's results, nil holes included; false and the error value when
// it raised or is missing ("couldn't load <name> on server"). Raises only when no
// server can be made or asked.
host::PackedList callOnServer(lua_State* L, const CallerProgress& progress, const std::string& funcName,
                              host::PackedList args, const std::string& moduleName = kServerNamespace);

// What the caller does with one message of a request: a "status" value goes to the
// progress unless the link is cancelled (a false answer cancels it); "finished"
// stores the values after the kind and reports done.
void onServerMessage(const CallerProgress& progress, host::TaskStatusLink& statusLink, const host::PackedList& values,
                     const std::function<void(host::PackedList)>& finished);

// The message of the broker when serverExports lacks a function.
std::string missingFunctionMessage(const std::string& funcName);

}  // namespace varnholt::QVLUpgradeServerSupport
