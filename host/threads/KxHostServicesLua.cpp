// The script faces of the event loop, the worker threads and the host clock:
//   KxEventLoop.post(fn), wait(obj), signalOne(obj), canYieldToScheduler(), pcall(fn, ...)
//   KxWorkerThreads.makeTaskStatusLink(), pcall{namespace, func, params}
//   KxDate.timeIntervalSinceReferenceDate(), timeFromComponents(...), kDateNotSet
#include "host/files/KxDate.h"
#include "host/threads/KxEventLoop.h"
#include "host/script/KxScriptState.h"
#include "host/threads/KxWorkerThreads.h"
#include "host/app/TnLogger.h"
#include "host/script/LuaSupport.h"
#include "host/script/PackedLua.h"

namespace varnholt::lua {
namespace {

// KxEventLoop.post(fn): fn runs later, inside this state's event loop.   [-0, +0]
int lua_post(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // luaL_ref pops what it stores, so a copy is pushed and the argument stays in place.
  lua_pushvalue(L, 1);
  // The registry reference keeps the function from being collected until the task runs.
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  return guarded(L, [&] {
    // Only the integer reference is captured. S may be another coroutine than L, which works
    // because all coroutines of a state share one registry.
    host::eventLoopOf(L)->post([ref](lua_State* S) {
      StackGuard guard(S);
      lua_rawgeti(S, LUA_REGISTRYINDEX, ref);
      // Released before the call, so the slot is freed even when the function raises; the stack
      // still holds the function.
      luaL_unref(S, LUA_REGISTRYINDEX, ref);
      if (lua_pcall(S, 0, 0, 0) != 0) host::TnLogger("KxEventLoop").error("a posted function raised:", toText(S, -1));
    });
    return 0;
  });
}

// The key is the object's address, so wait and signalOne meet only when given the very same
// object; two equal tables are different keys. Values without an address, such as nil, booleans
// and numbers, are refused.
const void* waitKey(lua_State* L) {
  const void* key = lua_topointer(L, 1);
  if (!key) luaL_argerror(L, 1, "a table or other object to wait on expected");
  return key;
}

// KxEventLoop.wait(obj): runs the loop until signalOne(obj).               [-0, +0]
int lua_wait(lua_State* L) {
  const void* key = waitKey(L);
  return guarded(L, [&] {
    // The object stays at stack index 1 during the wait, so it cannot be collected and its address
    // cannot pass to another object.
    host::eventLoopOf(L)->wait(L, key);
    return 0;
  });
}

// KxEventLoop.signalOne(obj)                                                [-0, +0]
int lua_signalOne(lua_State* L) {
  const void* key = waitKey(L);
  return guarded(L, [&] {
    host::eventLoopOf(L)->signalOne(key);
    return 0;
  });
}

// This host never suspends a script task: wait runs a nested loop instead.  [-0, +1]
int lua_canYieldToScheduler(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

// KxEventLoop.pcall(fn, ...) -> true, results | false, error               [-0, +n]
int lua_loopPcall(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // The top counts the function too, hence the minus one. For pcall(f, 1, 2) the top is 3 and f
  // gets 2 arguments. The call replaces function and arguments with the results, or with one error
  // value.
  int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  lua_pushboolean(L, status == 0);
  // Moves the flag below the results: r1, r2 becomes true, r1, r2, and the new top, 3, is the
  // return count.
  lua_insert(L, 1);
  return lua_gettop(L);
}

int openEventLoop(lua_State* L) {
  static const luaL_Reg kFns[] = {{"post", lua_post},
                                  {"wait", lua_wait},
                                  {"signalOne", lua_signalOne},
                                  {"canYieldToScheduler", lua_canYieldToScheduler},
                                  {"pcall", lua_loopPcall},
                                  {nullptr, nullptr}};
  lua_newtable(L);
  for (const luaL_Reg* f = kFns; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  return 1;
}

// KxWorkerThreads.makeTaskStatusLink() -> link                              [-0, +1]
int lua_makeTaskStatusLink(lua_State* L) {
  pushStatusLink(L, host::makeTaskStatusLink());
  return 1;
}

// KxWorkerThreads.pcall{namespace, func, params} -> true, results | false, error  [-0, +n]
int lua_workerPcall(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getfield(L, 1, "namespace");
  lua_getfield(L, 1, "func");
  // Checked before any C++ object exists here, since a Lua error may leave by longjmp and skip
  // destructors. Numbers pass too, as lua_isstring accepts them.
  if (!lua_isstring(L, -2) || !lua_isstring(L, -1)) return luaL_error(L, "pcall needs a namespace and a func");
  lua_pop(L, 2);
  return guarded(L, [&] {
    lua_getfield(L, 1, "namespace");
    // Copied, because the pointer is only good while Lua keeps the string alive.
    std::string moduleName = lua_tostring(L, -1);
    lua_getfield(L, 1, "func");
    std::string func = lua_tostring(L, -1);
    host::PackedList params = packArrayField(L, 1, "params");
    // Drops the two strings, leaving only the argument table below the results.
    lua_settop(L, 1);
    host::PackedList results = host::workerPcall(L, moduleName, func, std::move(params));
    // No flag is added here: the list goes back to the script just as workerPcall returned it.
    return pushPackedList(L, results);
  });
}

int openWorkerThreads(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_makeTaskStatusLink);
  lua_setfield(L, -2, "makeTaskStatusLink");
  lua_pushcfunction(L, lua_workerPcall);
  lua_setfield(L, -2, "pcall");
  return 1;
}

// KxDate.timeIntervalSinceReferenceDate() -> seconds                        [-0, +1]
int lua_timeIntervalSinceReferenceDate(lua_State* L) {
  lua_pushnumber(L, host::KxDate::timeIntervalSinceReferenceDate());
  return 1;
}

// KxDate.timeFromComponents(y, mo, d, h, mi, s, zone) -> time or nil        [-0, +1]
int lua_timeFromComponents(lua_State* L) {
  int c[7];
  // A missing or nil argument counts as 0, so timeFromComponents(2024, 3, 1) means hour, minute,
  // second and zone 0. An argument that is no number raises an error.
  for (int i = 0; i < 7; ++i) c[i] = static_cast<int>(luaL_optinteger(L, i + 1, 0));
  auto t = host::KxDate::timeFromComponents(c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
  if (t) lua_pushnumber(L, *t);
  else lua_pushnil(L);
  return 1;
}

int openDate(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_timeIntervalSinceReferenceDate);
  lua_setfield(L, -2, "timeIntervalSinceReferenceDate");
  lua_pushcfunction(L, lua_timeFromComponents);
  lua_setfield(L, -2, "timeFromComponents");
  lua_pushnumber(L, host::KxDate::kDateNotSet);
  lua_setfield(L, -2, "kDateNotSet");
  return 1;
}

// The comma expression runs the three registrations while this unit's static variables are
// initialised; the constant itself only gives them a place to run.
const bool kRegistered = (host::registerHostModule("KxEventLoop", openEventLoop),
                          host::registerHostModule("KxWorkerThreads", openWorkerThreads),
                          host::registerHostModule("KxDate", openDate), true);

}  // namespace
}  // namespace varnholt::lua
