/*
 * Runs a named function on the script state's server and brings its results back to the caller.
 * callOnServer packs the call, sends it and blocks on the event loop; messages come back through
 * onServerMessage until a "finished" message or the error callback signals that loop. Both
 * directions share the status link: onServerMessage sets its cancel flag, and the function from
 * makeServerProgress reads it at each report.
 */
#include "modules/QVLUpgradeServerSupport.h"

#include <optional>

#include "host/threads/KxEventLoop.h"
#include "host/script/KxScriptState.h"
#include "host/threads/KxServerLua.h"
#include "host/app/TnLogger.h"

namespace varnholt::QVLUpgradeServerSupport {

bool Throttle::pass() {
  const double now = clock_();
  // Dropped calls leave lastPass_ alone, so a steady stream still gets through: with an interval
  // of 0.083, a pass at 10.00 drops 10.05 and lets 10.09 pass.
  if (passedOnce_ && !(now - lastPass_ > interval_)) return false;
  passedOnce_ = true;
  lastPass_ = now;
  return true;
}

State& stateOf(lua_State* L) { return host::scriptContext(L).moduleState<State>(); }

std::shared_ptr<host::KxServer> obtainServer(lua_State* L) {
  State& state = stateOf(L);
  if (!state.server) state.server = host::makeServer(L, kServerName);
  return state.server;
}

void stopServer(lua_State* L) {
  State& state = stateOf(L);
  // The slot is emptied before stop runs, so an obtainServer from then on makes a new server.
  if (auto server = std::exchange(state.server, nullptr)) server->stop();
}

ServerProgress makeServerProgress(std::function<void(host::PackedList)> send,
                                  std::shared_ptr<host::TaskStatusLink> statusLink, Throttle& throttle) {
  return [send = std::move(send), statusLink = std::move(statusLink), &throttle](const host::PackedValue& value) {
    // The cancel test comes first so that a cancelled run uses up no pass of the throttle. The
    // flag is read again for the answer, which catches a cancel that arrives during send.
    if (!statusLink->cancelFlag.load() && throttle.pass()) send({host::PackedValue("status"), value});
    return !statusLink->cancelFlag.load();
  };
}

void onServerMessage(const CallerProgress& progress, host::TaskStatusLink& statusLink, const host::PackedList& values,
                     const std::function<void(host::PackedList)>& finished) {
  const std::string* kind = values.empty() ? nullptr : values.front().text();
  if (!kind) return;
  if (*kind == "status") {
    if (statusLink.cancelFlag.load()) return;
    // Stays false when the progress raises or is empty, and either one cancels the run.
    bool goOn = false;
    try {
      goOn = progress && progress(values.size() > 1 ? values[1] : host::PackedValue());
    } catch (const std::exception& e) {
      host::TnLogger("KxQVLCatalogFileUpgrade").error("the progress function raised; stopping the run:", e.what());
    }
    if (!goOn) statusLink.cancelFlag.store(true);
  } else if (*kind == "finished") {
    finished(host::PackedList(values.begin() + 1, values.end()));
  }
}

std::string missingFunctionMessage(const std::string& funcName) { return "couldn't load " + funcName + " on server"; }

host::PackedList callOnServer(lua_State* L, const CallerProgress& progress, const std::string& funcName,
                              host::PackedList args, const std::string& moduleName) {
  auto server = obtainServer(L);
  auto statusLink = host::makeTaskStatusLink();
  struct Result {
    std::optional<host::PackedList> ret;
    std::optional<host::PackedValue> err;
  };
  // Shared by this frame and both callbacks; its address is also the key that signalOne and wait
  // agree on.
  auto result = std::make_shared<Result>();
  auto loop = host::eventLoopOf(L);
  host::PackedValue record = host::makePackedTable({{host::PackedValue("funcName"), host::PackedValue(funcName)},
                                                    {host::PackedValue("funcArgs"), host::packSparseArray(args)}});
  auto handle = server->request(
      moduleName, kBrokerMessage, {record, host::PackedValue(statusLink)},
      [progress, statusLink, result, loop](lua_State*, const host::PackedList& values) {
        onServerMessage(progress, *statusLink, values, [&](host::PackedList ret) {
          result->ret = std::move(ret);
          loop->signalOne(result.get());
        });
      },
      [result, loop](lua_State*, const host::PackedValue& error) {
        result->err = error;
        loop->signalOne(result.get());
      });
  loop->wait(L, result.get());
  handle->close();
  if (result->err) return {host::PackedValue(false), *result->err};
  return result->ret ? *result->ret : host::PackedList{};
}

}  // namespace varnholt::QVLUpgradeServerSupport
