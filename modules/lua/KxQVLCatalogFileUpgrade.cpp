// The script face of KxQVLCatalogFileUpgrade, published by the native loader
// KxQVLCatalogFileUpgrade_load: upgradeAtPath, upgradeErrs,
// categorizeFilesThatFailedUpgrade, serverExports, serverBroker, makeDeleteOnFailure.
#include <optional>

#include "kernel/KxLuaSupport.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "modules/client/SiblingToolkits.h"
#include "modules/lua/QVLUpgradeServerSupportLua.h"
#include "native/varnholt.h"

namespace varnholt::lua {
namespace {

namespace M = KxQVLCatalogFileUpgrade;
namespace CU = client::KxCatalogUpgrade;

// The upgrader list of this script state, made once.
const std::vector<CU::CustomUpgrader>& upgradersOf(lua_State* L) {
  auto& list = client::stateData<std::optional<std::vector<CU::CustomUpgrader>>>(L);
  if (!list) list = M::upgraderList(L);
  return *list;
}

// upgradeAtPath(sourcePath, destinationPath, progress, mappings) -> results of the run  [-0, +n]
// mappings: nil, or {volumes = {[label] = folder}, moves = {[old] = new}}.
int lua_upgradeAtPath(lua_State* L) {
  const char* source = luaL_checkstring(L, 1);
  const char* destination = luaL_checkstring(L, 2);
  if (!lua_isnoneornil(L, 4)) luaL_checktype(L, 4, LUA_TTABLE);
  lua_settop(L, 4);
  return guarded(L, [&] {
    return M::pushUpgradeAtPath(L, toCallerProgress(L, 3), source, destination, lua_isnil(L, 4) ? 0 : 4);
  });
}

// serverExports.upgradeAtPathImp(progress, sourcePath, destinationPath, mappings)  [-0, +n]
int lua_upgradeAtPathImp(lua_State* L) {
  const char* source = luaL_checkstring(L, 2);
  const char* destination = luaL_checkstring(L, 3);
  lua_settop(L, 4);
  return guarded(L, [&] {
    return M::pushUpgradeAtPathImp(L, lua_isfunction(L, 1) ? 1 : 0, source, destination, upgradersOf(L),
                                   lua_isnil(L, 4) ? 0 : 4);
  });
}

// categorizeFilesThatFailedUpgrade(catalogPath, sourcePath) -> {unsupported=, other=}  [-0, +1]
int lua_categorize(lua_State* L) {
  const char* catalog = luaL_checkstring(L, 1);
  const char* source = luaL_checkstring(L, 2);
  return guarded(L, [&] {
    auto categories = QVLUpgradeServerSupport::wrapInServerLifetime(
        L, [&] { return M::categorizeFilesThatFailedUpgrade(L, catalog, source); });
    lua_newtable(L);
    // A field is there only once it holds a path.
    if (!categories.unsupported.empty()) {
      pushStringArray(L, categories.unsupported);
      lua_setfield(L, -2, "unsupported");
    }
    if (!categories.other.empty()) {
      pushStringArray(L, categories.other);
      lua_setfield(L, -2, "other");
    }
    return 1;
  });
}

// The function makeDeleteOnFailure returns; upvalues: destination, runner.  [-0, +n]
// The runner's error is raised again as its text, after the deletion.
int lua_deleteOnFailure(lua_State* L) {
  const int nargs = lua_gettop(L);
  return guarded(L, [&] {
    const std::string destination = lua_tostring(L, lua_upvalueindex(1));
    return M::runDeletingOnFailure(L, destination, [&] {
      lua_pushvalue(L, lua_upvalueindex(2));
      for (int i = 1; i <= nargs; ++i) lua_pushvalue(L, i);
      protectedCall(L, nargs, LUA_MULTRET);
      return lua_gettop(L) - nargs;
    });
  });
}

// makeDeleteOnFailure(destinationPath, runner) -> function                  [-0, +1]
int lua_makeDeleteOnFailure(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  lua_pushcclosure(L, lua_deleteOnFailure, 2);
  return 1;
}


int openModule(lua_State* L) {
  return guarded(L, [&] {
    // Without the keyword statistics of the store provider the module does not load.
    client::SiblingToolkits::sharedUpgrader(L, "initKeywordStats");
    lua_settop(L, 0);
    lua_newtable(L);
    lua_pushcfunction(L, lua_upgradeAtPath);
    lua_setfield(L, -2, "upgradeAtPath");
    CU::pushUpgradeErrs(L);
    lua_setfield(L, -2, "upgradeErrs");
    lua_pushcfunction(L, lua_categorize);
    lua_setfield(L, -2, "categorizeFilesThatFailedUpgrade");
    lua_newtable(L);
    lua_pushcfunction(L, lua_upgradeAtPathImp);
    lua_setfield(L, -2, M::kUpgradeAtPathImp);
    lua_setfield(L, -2, "serverExports");
    pushServerBroker(L, M::kModuleName);
    lua_setfield(L, -2, "serverBroker");
    lua_pushcfunction(L, lua_makeDeleteOnFailure);
    lua_setfield(L, -2, "makeDeleteOnFailure");
    return 1;
  });
}

}  // namespace
}  // namespace varnholt::lua

extern "C" VARNHOLT_EXPORT int KxQVLCatalogFileUpgrade_load(lua_State* L) { return varnholt::lua::openModule(L); }
