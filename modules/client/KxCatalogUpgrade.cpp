#include "modules/client/KxCatalogUpgrade.h"

namespace varnholt::client::KxCatalogUpgrade {
namespace {

// The script face of one C++ step: func(source, destination, progress) -> result.  [-0, +1]
int callStepFunction(lua_State* L, const CustomUpgrader& upgrader) {
  const std::string source = luaL_checkstring(L, 1);
  const std::string destination = luaL_checkstring(L, 2);
  // Held by reference, not by stack index: the step reports from inside calls of its own
  // (a session's transaction function), where index 3 names a slot of another frame.
  std::optional<Ref> runnerProgress;
  if (lua_isfunction(L, 3)) runnerProgress.emplace(L, 3);
  StepProgress progress = [L, &runnerProgress](double fraction) {
    if (!runnerProgress) return true;
    StackGuard guard(L);
    runnerProgress->push();
    return lua::callForTruth(L, lua_gettop(L), [&] { lua_pushnumber(L, fraction); });
  };
  const std::optional<bool> result = upgrader.func(source, destination, progress);
  if (result)
    lua_pushboolean(L, *result);
  else
    lua_pushnil(L);
  return 1;
}

// Pushes the runner's record of `upgrader`; a C++ step's function is `step`.   [-0, +1]
void pushRecord(lua_State* L, const CustomUpgrader& upgrader, const HostCallback* step) {
  lua_createtable(L, 0, 4);
  if (upgrader.scriptFunc)
    upgrader.scriptFunc->push();
  else
    step->push();
  lua_setfield(L, -2, "func");
  lua::pushText(L, upgrader.funcName);
  lua_setfield(L, -2, "funcName");
  lua::pushText(L, upgrader.desc);
  lua_setfield(L, -2, "desc");
  lua_pushnumber(L, upgrader.relativeDuration);
  lua_setfield(L, -2, "relativeDuration");
}

}  // namespace

Results popResults(lua_State* L, int count) {
  Results out;
  const int first = lua_gettop(L) - count + 1;
  for (int i = first; i <= lua_gettop(L); ++i) {
    Result r;
    r.truth = lua_toboolean(L, i) != 0;
    if (lua_type(L, i) == LUA_TBOOLEAN)
      r.text = r.truth ? "true" : "false";
    else if (lua_isstring(L, i))
      r.text = lua::toText(L, i);
    out.push_back(std::move(r));
  }
  lua_settop(L, first - 1);
  return out;
}

std::string upgradeErr(lua_State* L, std::string_view key) {
  StackGuard guard(L);
  pushHostFunction(L, "KxCatalogUpgrade", "upgradeErrs");
  lua_getfield(L, -1, std::string(key).c_str());
  if (!lua_isstring(L, -1)) throw ScriptError("the host's KxCatalogUpgrade.upgradeErrs has no " + std::string(key));
  return lua::toText(L, -1);
}

void pushUpgradeErrs(lua_State* L) {
  pushHostFunction(L, "KxCatalogUpgrade", "upgradeErrs");
  const int errs = lua_gettop(L);
  lua_newtable(L);
  lua_pushnil(L);
  while (lua_next(L, errs)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_settable(L, -4);
  }
  lua_remove(L, errs);
}

int runCustomUpgraders(lua_State* L, const std::vector<CustomUpgrader>& list, const std::string& source,
                       const std::string& destination, int progressIndex) {
  if (progressIndex < 0) progressIndex = lua_gettop(L) + progressIndex + 1;
  const int base = lua_gettop(L);
  // The C++ steps as script functions for this run only: a record the host keeps longer
  // raises when called instead of reaching a step that is gone.
  std::vector<std::unique_ptr<HostCallback>> steps;
  for (const auto& upgrader : list)
    steps.push_back(upgrader.scriptFunc ? nullptr : std::make_unique<HostCallback>(L, [&upgrader](lua_State* S) {
      return callStepFunction(S, upgrader);
    }));
  pushHostFunction(L, "KxCatalogUpgrade", "privateExports");
  lua_getfield(L, -1, "makeRunCustomUpgraders");
  lua_remove(L, -2);
  lua_createtable(L, static_cast<int>(list.size()), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    pushRecord(L, list[i], steps[i].get());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  lua::protectedCall(L, 1, 1);  // the runner
  lua::pushText(L, source);
  lua::pushText(L, destination);
  if (progressIndex > 0)
    lua_pushvalue(L, progressIndex);
  else
    lua_pushnil(L);
  lua::protectedCall(L, 3, LUA_MULTRET);
  return lua_gettop(L) - base;
}

std::optional<bool> callStep(lua_State* L, const CustomUpgrader& upgrader, const std::string& source,
                             const std::string& destination, const StepProgress& progress) {
  if (!upgrader.scriptFunc) return upgrader.func(source, destination, progress);
  StackGuard guard(L);
  HostCallback report(L, [&progress](lua_State* S) {
    lua_pushboolean(S, !progress || progress(luaL_optnumber(S, 1, 0)));
    return 1;
  });
  upgrader.scriptFunc->push();
  lua::pushText(L, source);
  lua::pushText(L, destination);
  report.push();
  report.protectedCall(3, 1);
  if (lua_isnil(L, -1)) return std::nullopt;
  return lua_toboolean(L, -1) != 0;
}

void holdIfAsked(lua_State* L, std::string_view point) {
  static const HostFunction kHold{"KxCatalogUpgrade", "holdIfAsked"};
  StackGuard guard(L);
  if (!pushHostFunctionIfAny(L, kHold)) return;  // a host without the tests' hold never holds
  lua::pushText(L, point);
  lua::protectedCall(L, 1, 0);
}

}  // namespace varnholt::client::KxCatalogUpgrade
