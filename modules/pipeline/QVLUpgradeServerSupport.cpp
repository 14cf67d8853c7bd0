/*
 * Hands a named function call to a worker server as a broker request, then waits on a result table
 * until one of two Lua closures signals it. The message closure feeds status values to the
 * caller's progress function and stores the final values, while the error closure stores a
 * failure. The caller's refusal travels back through the task status link, which goes out with the
 * request's arguments and is also held by the message closure. The server slot and the throttle
 * are state per Lua state, so successive calls share one server until it is stopped.
 */
#include "modules/pipeline/QVLUpgradeServerSupport.h"

#include <exception>
#include <string_view>

#include "modules/client/KxDate.h"
#include "modules/client/KxServer.h"
#include "modules/client/TnLogger.h"

namespace varnholt::QVLUpgradeServerSupport {
namespace {

const client::TnLogger kLog("KxQVLCatalogFileUpgrade");

constexpr const char* kProgressMeta = "varnholt.QVLUpgradeServerSupport.CallerProgress";

// callback(ignored, kind, values...) of a request, on the caller's side; upvalues: the
// caller's progress, the task status link, the result record.                 [-0, +0]
int lua_onServerMessage(lua_State* L) {
  // Checked by type because lua_tostring gives null for a table or nil, from which no string_view
  // may be built.
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  if (lua_gettop(L) < 3) lua_settop(L, 3);  // a status without a value reports nil
  const std::string_view kind = lua_tostring(L, 2);
  return lua::guarded(L, [&] {
    const int link = lua_upvalueindex(2);
    if (kind == "status") {
      // Once cancelled, status messages still under way no longer reach the progress function.
      if (client::cancelFlag(L, link)) return 0;
      const auto& progress = *static_cast<CallerProgress*>(lua_touserdata(L, lua_upvalueindex(1)));
      // Stays false on a raise and for an empty progress function, so both cancel the run.
      bool goOn = false;
      try {
        goOn = progress && progress(L, 3);
      } catch (const std::exception& e) {
        kLog.error(L, "the progress function raised; stopping the run:", e.what());
      }
      // This does not wake the caller: the wait goes on until a "finished" message or an error
      // signals the result record.
      if (!goOn) client::setCancelFlag(L, link);
    } else if (kind == "finished") {
      client::pushPackedSparseArray(L, 3, lua_gettop(L) - 2);
      lua_setfield(L, lua_upvalueindex(3), "ret");
      client::signalOne(L, lua_upvalueindex(3));
    }
    return 0;
  });
}

// errorHandler(ignored, err) of a request; upvalue: the result record.         [-0, +0]
int lua_onServerError(lua_State* L) {
  // Leaves the error value on top, so that it is what remains for "err" once "failed" has been
  // set.
  lua_settop(L, 2);
  return lua::guarded(L, [&] {
    // `failed` as well: an error value may be nil.
    lua_pushboolean(L, 1);
    lua_setfield(L, lua_upvalueindex(1), "failed");
    lua_setfield(L, lua_upvalueindex(1), "err");
    client::signalOne(L, lua_upvalueindex(1));
    return 0;
  });
}

}  // namespace

// Dropped calls do not move lastPass_: after a pass at 10.00 s, 10.05 is dropped and 10.09 passes,
// being 0.09 s after the last pass.
bool Throttle::pass(double now) {
  if (passedOnce_ && !(now - lastPass_ > interval_)) return false;
  passedOnce_ = true;
  lastPass_ = now;
  return true;
}

State& stateOf(lua_State* L) { return client::stateData<State>(L); }

bool passStatus(lua_State* L) {
  State& state = stateOf(L);
  const double now = state.clock ? state.clock(L) : client::KxDate::timeIntervalSinceReferenceDate(L);
  return state.statusThrottle.pass(now);
}

void obtainServer(lua_State* L) {
  State& state = stateOf(L);
  if (state.server) return;
  client::StackGuard guard(L);
  client::pushNewServer(L, kServerName);
  state.server = lua::Ref(L, -1);
}

void pushServerSlot(lua_State* L) {
  State& state = stateOf(L);
  if (state.server) state.server.push();
  else lua_pushnil(L);
}

void stopServer(lua_State* L) {
  State& state = stateOf(L);
  if (!state.server) return;
  client::StackGuard guard(L);
  state.server.push();
  // Emptied before the stop, so that a stop that raises does not leave this server in the slot for
  // the next call.
  state.server = lua::Ref();
  client::stopServer(L, -1);
}

void stopServerAfterError(lua_State* L) noexcept {
  try {
    stopServer(L);
  } catch (const std::exception& e) {
    kLog.error(L, "the worker server could not be stopped:", e.what());
  }
}

std::string missingFunctionMessage(const std::string& funcName) { return "couldn't load " + funcName + " on server"; }

int callOnServer(lua_State* L, const CallerProgress& progress, const std::string& funcName, int nargs,
                 const std::string& moduleName) {
  // With 5 values on the stack and nargs 2, first is 4.
  const int first = lua_gettop(L) - nargs + 1;
  try {
    obtainServer(L);
    lua_createtable(L, 0, 2);  // the request record
    const int record = lua_gettop(L);
    lua::pushText(L, funcName);
    lua_setfield(L, record, "funcName");
    client::pushPackedSparseArray(L, first, nargs);
    lua_setfield(L, record, "funcArgs");
    pushServerSlot(L);
    const int server = lua_gettop(L);
    client::pushNewTaskStatusLink(L);
    const int link = lua_gettop(L);
    lua_newtable(L);  // the result record, also what the caller waits on
    const int result = lua_gettop(L);

    lua_createtable(L, 0, 5);
    const int request = lua_gettop(L);
    lua::pushText(L, moduleName);
    lua_setfield(L, request, "namespace");
    lua_pushstring(L, kBrokerMessage);
    lua_setfield(L, request, "message");
    lua_createtable(L, 2, 0);
    lua_pushvalue(L, record);
    lua_rawseti(L, -2, 1);
    lua_pushvalue(L, link);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, request, "args");
    lua::pushUserdata(L, progress, kProgressMeta);
    // The order of the upvalues must match the indices 1 to 3 that lua_onServerMessage reads.
    lua_pushvalue(L, link);
    lua_pushvalue(L, result);
    lua_pushcclosure(L, lua_onServerMessage, 3);
    lua_setfield(L, request, "callback");
    lua_pushvalue(L, result);
    lua_pushcclosure(L, lua_onServerError, 1);
    lua_setfield(L, request, "errorHandler");

    client::pushServerRequest(L, server, request);
    const int handle = lua_gettop(L);
    try {
      client::waitOn(L, result);
    } catch (...) {
      try {
        client::closeServerRequest(L, handle);
      } catch (...) {  // the wait's error is the one to tell
      }
      throw;
    }
    client::closeServerRequest(L, handle);

    const int base = lua_gettop(L);
    lua_getfield(L, result, "failed");
    const bool failed = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (failed) {
      lua_pushboolean(L, 0);
      lua_getfield(L, result, "err");
    } else {
      lua_getfield(L, result, "ret");
      const int ret = lua_gettop(L);
      if (lua_istable(L, ret)) client::pushUnpackedSparseArray(L, ret);
      lua_remove(L, ret);
    }
    const int count = lua_gettop(L) - base;
    // Removes the working values and the arguments from the top down, so the indices still to be
    // removed stay valid and the results slide down to first.
    for (int i = base; i >= first; --i) lua_remove(L, i);
    return count;
  } catch (...) {
    lua_settop(L, first - 1);
    throw;
  }
}

}  // namespace varnholt::QVLUpgradeServerSupport
