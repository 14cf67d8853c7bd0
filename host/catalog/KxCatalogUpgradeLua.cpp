// KxCatalogUpgrade for scripts: upgradeErrs and
// privateExports.makeRunCustomUpgraders(list) -> runner(source, destination, progress)
// -> true | false, kind. progress receives {fraction = f, caption = text};
// holdIfAsked(point) -> boolean, the whole-run tests' hold at a named point.
#include "host/catalog/KxCatalogUpgrade.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"
#include "host/catalog/KxCatalogUpgradeLua.h"
#include "host/script/PackedLua.h"

namespace varnholt::lua {

namespace CU = host::KxCatalogUpgrade;

void pushUpgradeErrs(lua_State* L) {
  lua_newtable(L);
  static constexpr std::pair<const char*, const char*> kKinds[] = {
      {"kOriginalCatalogMissing", CU::kOriginalCatalogMissing},
      {"kDestinationCannotBeCreated", CU::kDestinationCannotBeCreated},
      {"kCannotMarkCatalogAsCurrent", CU::kCannotMarkCatalogAsCurrent},
      {"kUserCancelation", CU::kUserCancelation}};
  for (auto [key, value] : kKinds) {
    // The text is pushed above the new table, so the table sits at -2 when setfield pops the text
    // into it.
    lua_pushstring(L, value);
    lua_setfield(L, -2, key);
  }
}

namespace {


// Calls the function on top of the stack with the arguments pushed by `push`, and gives
// its first result as a step result: nothing for nil, else its truth.
template <class Push>
std::optional<bool> callStep(lua_State* L, Push&& push) {
  // The caller has already pushed the function; push() adds the arguments above it and returns how
  // many there are. One result is requested, so Lua pads a function that returns nothing with nil,
  // which reads as no result.
  StackGuard guard(L);
  int n = push();
  protectedCall(L, n, 1);
  if (lua_isnil(L, -1)) return std::nullopt;
  // Lua truth applies: only false fails the step, while 0 and an empty string count as success.
  return lua_toboolean(L, -1) != 0;
}

// runner(source, destination, progress) with the list in upvalue 1.         [-0, +1..2]
int lua_runner(lua_State* L) {
  const char* source = luaL_checkstring(L, 1);
  const char* destination = luaL_checkstring(L, 2);
  return guarded(L, [&] {
    lua_settop(L, 3);
    std::vector<CU::CustomUpgrader> list;
    lua_pushvalue(L, lua_upvalueindex(1));
    int t = lua_gettop(L);
    for (int i = 1; i <= static_cast<int>(lua_objlen(L, t)); ++i) {
      lua_rawgeti(L, t, i);
      int r = lua_gettop(L);
      CU::CustomUpgrader u;
      lua_getfield(L, r, "funcName");
      u.funcName = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
      lua_getfield(L, r, "desc");
      u.desc = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
      lua_getfield(L, r, "relativeDuration");
      u.relativeDuration = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 1;
      lua_getfield(L, r, "func");
      if (!lua_isfunction(L, -1)) throw host::ScriptError("upgrader " + u.funcName + " has no func");
      auto func = std::make_shared<Ref>(L, -1);
      lua_settop(L, t);
      u.func = [L, func](const std::string& src, const std::string& dst, const CU::StepProgress& progress) {
        StackGuard guard(L);
        func->push();
        return callStep(L, [&] {
          lua_pushlstring(L, src.data(), src.size());
          lua_pushlstring(L, dst.data(), dst.size());
          // The step's progress, as a script function over this C++ closure.
          auto* box = static_cast<const CU::StepProgress**>(lua_newuserdata(L, sizeof(void*)));
          *box = &progress;
          lua_pushcclosure(
              L,
              [](lua_State* S) -> int {
                auto* p = *static_cast<const CU::StepProgress**>(lua_touserdata(S, lua_upvalueindex(1)));
                double f = luaL_optnumber(S, 1, 0);
                return guarded(S, [&] {
                  lua_pushboolean(S, (*p)(f));
                  return 1;
                });
              },
              1);
          return 3;
        });
      };
      list.push_back(std::move(u));
    }
    CU::UpgradeProgress progress;
    if (lua_isfunction(L, 3)) {
      // Held by reference, not by stack index: a step reports progress from inside its
      // own call, where index 3 names a slot of that call's frame.
      auto caller = std::make_shared<Ref>(L, 3);
      progress = [L, caller](const CU::UpgradeStatus& status) {
        StackGuard guard(L);
        caller->push();
        return callForTruth(L, -1, [&] { pushPacked(L, CU::statusValue(status)); });
      };
    }
    CU::RunResult result = CU::runCustomUpgraders(list, source, destination, progress);
    lua_settop(L, 3);
    lua_pushboolean(L, result.ok);
    if (!result.error) return 1;
    lua_pushstring(L, result.error->c_str());
    return 2;
  });
}

// privateExports.makeRunCustomUpgraders(list) -> runner                      [-0, +1]
int lua_makeRunCustomUpgraders(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushvalue(L, 1);
  // The list becomes upvalue 1, where lua_runner looks for it.
  lua_pushcclosure(L, lua_runner, 1);
  return 1;
}

// holdIfAsked(point) -> boolean   for tests of whole runs: waits while the environment
// asks to hold at `point` (see KxCatalogUpgrade::holdIfAsked)                 [-0, +1]
int lua_holdIfAsked(lua_State* L) {
  std::string point = luaL_checkstring(L, 1);
  return guarded(L, [&] {
    lua_pushboolean(L, CU::holdIfAsked(point, {}));
    return 1;
  });
}

int openCatalogUpgrade(lua_State* L) {
  lua_newtable(L);
  pushUpgradeErrs(L);
  lua_setfield(L, -2, "upgradeErrs");
  lua_newtable(L);
  lua_pushcfunction(L, lua_makeRunCustomUpgraders);
  lua_setfield(L, -2, "makeRunCustomUpgraders");
  lua_setfield(L, -2, "privateExports");
  lua_pushcfunction(L, lua_holdIfAsked);
  lua_setfield(L, -2, "holdIfAsked");
  return 1;
}

// The comma expression exists for its side effect: initialising this constant registers the
// module.
const bool kRegistered = (host::registerHostModule("KxCatalogUpgrade", openCatalogUpgrade), true);

}  // namespace
}  // namespace varnholt::lua
