/*
 * Gives one module function a thread and a script state of its own, both gone when the call ends.
 * The caller's thread gathers toolkit paths and event loop, then serves that loop until the worker
 * signals. Values cross between the states in packed form, since a Lua value belongs to the state
 * that made it.
 */
#include "host/threads/KxWorkerThreads.h"

#include <thread>

#include "host/threads/KxEventLoop.h"
#include "host/script/KxScriptState.h"
#include "host/script/KxToolkitLoader.h"
#include "host/script/LuaSupport.h"
#include "host/script/PackedLua.h"

namespace varnholt::host {

namespace {
PackedList runInOwnState(const std::vector<std::string>& toolkitPaths, const std::string& moduleName,
                         const std::string& func, const PackedList& params) {
  try {
    ScriptState state;
    for (const auto& path : toolkitPaths) state.loadToolkit(path);
    lua_State* L = state.L();
    pushModule(L, moduleName);
    lua_getfield(L, -1, func.c_str());
    if (!lua_isfunction(L, -1)) return {false, PackedValue("module " + moduleName + " has no function " + func)};
    // lua_pcall replaces the function and its arguments with the results, so these begin at base +
    // 1: with the module at index 1, base is 1 and two results lie at 2 and 3.
    int base = lua_gettop(L) - 1;
    int n = lua::pushPackedList(L, params);
    if (lua_pcall(L, n, LUA_MULTRET, 0) != 0) {
      try {
        return {false, lua::packValue(L, -1)};
      } catch (const std::exception&) {
        return {false, PackedValue(lua::toText(L, -1))};
      }
    }
    PackedList out{true};
    for (auto& v : lua::packRange(L, base + 1, lua_gettop(L))) out.push_back(std::move(v));
    return out;
  } catch (const std::exception& e) {
    return {false, PackedValue(std::string(e.what()))};
  }
}
}  // namespace

PackedList workerPcall(lua_State* L, const std::string& moduleName, const std::string& func, PackedList params) {
  std::vector<std::string> paths;
  std::shared_ptr<EventLoop> loop;
  try {
    // Read before the thread starts, since L stays with the calling thread; the lambda works on
    // copies.
    for (const auto& toolkit : scriptContext(L).toolkits()) paths.push_back(toolkit->path());
    loop = eventLoopOf(L);
  } catch (const std::exception& e) {
    return {false, PackedValue(std::string(e.what()))};
  }
  auto result = std::make_shared<PackedList>();
  std::thread worker([=] {
    *result = runInOwnState(paths, moduleName, func, params);
    // The list's address is the key that wait() looks for, so the list is filled before the signal
    // and read after the join.
    loop->signalOne(result.get());
  });
  loop->wait(L, result.get());
  worker.join();
  return *result;
}

}  // namespace varnholt::host
