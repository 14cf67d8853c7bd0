// The script face of KxQuorvelUpgrade, published by the native loader KxQuorvelUpgrade_load.
// The locator and the probe are asked through the modules KxQuorvel and KxQVLCatalogFile
// of the calling state, and the cached search runs through KxWorkerThreads.pcall, so the
// worker thread's own copy of this module does the search.
#include "modules/flows/KxQuorvelUpgrade.h"
#include "modules/client/KxHostCall.h"
#include "native/varnholt.h"

namespace varnholt::KxQuorvelUpgrade {
namespace {

using lua::StackGuard;

// Calls module.fn(argument) and leaves its one result on the stack. Raises ScriptError.
void callModule(lua_State* L, const char* module, const char* fn, const std::string& argument) {
  client::pushImport(L, module);
  lua_getfield(L, -1, fn);
  lua_remove(L, -2);
  lua_pushlstring(L, argument.data(), argument.size());
  lua::protectedCall(L, 1, 1);
}

Locator locatorOf(lua_State* L) {
  Locator locator;
  locator.defaultCatalogPathForVersion = [L](const std::string& version) -> std::optional<std::string> {
    StackGuard guard(L);
    callModule(L, "KxQuorvel", "defaultCatalogPathForVersion", version);
    if (lua_type(L, -1) != LUA_TSTRING) return std::nullopt;
    return lua::toText(L, -1);
  };
  locator.defaultCatalogNameForVersion = [L](const std::string& version) {
    StackGuard guard(L);
    callModule(L, "KxQuorvel", "defaultCatalogNameForVersion", version);
    return lua_type(L, -1) == LUA_TSTRING ? lua::toText(L, -1) : std::string();
  };
  locator.catalogFoldersForVersion = [L](const std::string& version) {
    StackGuard guard(L);
    callModule(L, "KxQuorvel", "catalogFoldersForVersion", version);
    return lua::toStringArray(L, -1);
  };
  locator.isUpgradeableAtPath = [L](const std::string& path) {
    StackGuard guard(L);
    callModule(L, "KxQVLCatalogFile", "isUpgradeableAtPath", path);
    return lua_toboolean(L, -1) != 0;
  };
  StackGuard guard(L);
  lua_getglobal(L, "WIN_ENV");
  locator.winEnv = lua_toboolean(L, -1) != 0;
  return locator;
}

// {{version, {path, ...}}, ...}                                              [-0, +1]
void pushCandidates(lua_State* L, const CandidateList& candidates) {
  lua_createtable(L, static_cast<int>(candidates.size()), 0);
  int index = 0;
  for (const auto& [version, paths] : candidates) {
    lua_createtable(L, 2, 0);
    lua_pushlstring(L, version.data(), version.size());
    lua_rawseti(L, -2, 1);
    lua::pushStringArray(L, paths);
    lua_rawseti(L, -2, 2);
    lua_rawseti(L, -2, ++index);
  }
}

// The candidate list in the table at `index`; entries that are not (version, paths) are left out.
CandidateList toCandidates(lua_State* L, int index) {
  CandidateList out;
  if (!lua_istable(L, index)) return out;
  StackGuard guard(L);
  int n = static_cast<int>(lua_objlen(L, index));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, index, i);
    int entry = lua_gettop(L);
    if (lua_istable(L, entry)) {
      lua_rawgeti(L, entry, 1);
      lua_rawgeti(L, entry, 2);
      auto paths = lua::toStringArray(L, -1);
      if (lua_type(L, -2) == LUA_TSTRING && !paths.empty()) out.emplace_back(lua::toText(L, -2), std::move(paths));
    }
    lua_settop(L, entry - 1);
  }
  return out;
}

// KxWorkerThreads.pcall{namespace = "KxQuorvelUpgrade", func = "callFuncFromWorkerThread",
// params = {"getUpgradeables", versions}}: the list, or ScriptError with the worker's error.
CandidateList searchOnWorker(lua_State* L) {
  StackGuard guard(L);
  client::pushHostFunction(L, "KxWorkerThreads", "pcall");
  lua_createtable(L, 0, 3);
  lua_pushliteral(L, "KxQuorvelUpgrade");
  lua_setfield(L, -2, "namespace");
  lua_pushliteral(L, "callFuncFromWorkerThread");
  lua_setfield(L, -2, "func");
  lua_createtable(L, 2, 0);
  lua_pushliteral(L, "getUpgradeables");
  lua_rawseti(L, -2, 1);
  lua::pushStringArray(L, kVersions);
  lua_rawseti(L, -2, 2);
  lua_setfield(L, -2, "params");
  lua::protectedCall(L, 1, 2);
  if (!lua_toboolean(L, -2)) throw kx::ScriptError(lua::toText(L, -1));
  return toCandidates(L, lua_gettop(L));
}

// photoCountAtPath is KxQVLCatalogFile.photoCountAtPath itself (set by the loader).

// nameAtPath(path) -> the name of the folder holding the file                [-0, +1]
int lua_nameAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    std::string name = nameAtPath(L, path);
    lua_pushlstring(L, name.data(), name.size());
    return 1;
  });
}

// currentCatalogPath() -> path or nil                                        [-0, +1]
int lua_currentCatalogPath(lua_State* L) {
  return lua::guarded(L, [&] {
    auto path = currentCatalogPath(L, locatorOf(L));
    lua::pushTextOrNil(L, path);
    return 1;
  });
}

// haveUpgradeableQVLCatalog() -> boolean                                     [-0, +1]
int lua_haveUpgradeableQVLCatalog(lua_State* L) {
  return lua::guarded(L, [&] {
    lua_pushboolean(L, haveUpgradeableQVLCatalog(L, locatorOf(L)));
    return 1;
  });
}

// storeDestPathForCatalogUpgrade(sourcePath, destination or nil)             [-0, +0]
int lua_storeDestPathForCatalogUpgrade(lua_State* L) {
  const char* source = luaL_checkstring(L, 1);
  const char* destination = lua_isnoneornil(L, 2) ? nullptr : luaL_checkstring(L, 2);
  return lua::guarded(L, [&] {
    storeDestPathForCatalogUpgrade(L, source,
                                   destination ? std::optional<std::string>(destination) : std::nullopt);
    return 0;
  });
}

// getStoredDestPathForCatalogUpgrade(sourcePath) -> destination or nil; clears it  [-0, +1]
int lua_getStoredDestPathForCatalogUpgrade(lua_State* L) {
  const char* source = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    auto destination = getStoredDestPathForCatalogUpgrade(L, source);
    lua::pushTextOrNil(L, destination);
    return 1;
  });
}

// pathMatchesQVLCatalogExt(path) -> boolean; false for a value that is no text  [-0, +1]
int lua_pathMatchesQVLCatalogExt(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushboolean(L, 0);
    return 1;
  }
  const char* path = lua_tostring(L, 1);
  return lua::guarded(L, [&] {
    lua_pushboolean(L, pathMatchesQVLCatalogExt(L, locatorOf(L), path));
    return 1;
  });
}

// The worker-function table holds one function: getUpgradeables (its arguments are ignored).
// getUpgradeables() -> candidate list                                        [-0, +1]
int lua_getUpgradeables(lua_State* L) {
  return lua::guarded(L, [&] {
    pushCandidates(L, getUpgradeables(L, locatorOf(L)));
    return 1;
  });
}

// callFuncFromWorkerThread(name, ...) -> the worker function's results       [-1, +n]
int lua_callFuncFromWorkerThread(lua_State* L) {
  const char* name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  if (!name || std::string_view(name) != "getUpgradeables") {
    lua_pushfstring(L, "%snot available from worker thread", lua_isnone(L, 1) ? "nil" : lua::toText(L, 1).c_str());
    return lua_error(L);
  }
  lua_remove(L, 1);
  return lua_getUpgradeables(L);
}

// privateExports.cachedUpgradeables() -> the candidate list, searched once per state
// on a worker thread (what the upgrade and import dialogs are given)         [-0, +1]
int lua_cachedUpgradeables(lua_State* L) {
  return lua::guarded(L, [&] {
    auto& cache = client::stateData<CandidateCache>(L);
    pushCandidates(L, cachedUpgradeables(L, cache, [L] { return searchOnWorker(L); }));
    return 1;
  });
}

const luaL_Reg kFunctions[] = {
    {"nameAtPath", lua_nameAtPath},
    {"currentCatalogPath", lua_currentCatalogPath},
    {"haveUpgradeableQVLCatalog", lua_haveUpgradeableQVLCatalog},
    {"storeDestPathForCatalogUpgrade", lua_storeDestPathForCatalogUpgrade},
    {"getStoredDestPathForCatalogUpgrade", lua_getStoredDestPathForCatalogUpgrade},
    {"callFuncFromWorkerThread", lua_callFuncFromWorkerThread},
    {"pathMatchesQVLCatalogExt", lua_pathMatchesQVLCatalogExt},
    {nullptr, nullptr},
};

// The upgrade choice and the import flow are script code (KxQuorvelUpgradeChoice,
// KxQuorvelUpgradeImport), required when first called:
// it imports this module, which is still loading here.
constexpr const char* kUpgradeChoice = R"lua(
local M = ...
local function choice() return require('KxQuorvelUpgradeChoice') end
M.maybeChooseQVLCatalogAndRelaunch = function(...) return choice().maybeChooseQVLCatalogAndRelaunch(...) end
M.getStoredVolumeFoldersForCatalogUpgrade = function(...) return choice().getStoredVolumeFoldersForCatalogUpgrade(...) end
for _, name in ipairs { 'defaultUpgradeDestPath', 'askForUpgradeChoice', 'chooseCatalogAndRelaunch' } do
  M.privateExports[name] = function(...) return choice()[name](...) end
end
local function import_() return require('KxQuorvelUpgradeImport') end
M.upgradeQVLCatalog = function(...) return import_().upgradeQVLCatalog(...) end
M.shouldImport = function(...) return import_().shouldImport(...) end
M.privateExports.upgradeQVLCatalogImp = function(...) return import_().upgradeQVLCatalogImp(...) end
M.privateExports.importOutcome = function() return import_().outcome end
)lua";

// Adds the upgrade choice's functions to the module table on top of the stack.  [-0, +0]
void addUpgradeChoice(lua_State* L) {
  if (luaL_loadbuffer(L, kUpgradeChoice, std::char_traits<char>::length(kUpgradeChoice), "=KxQuorvelUpgrade") != 0)
    throw kx::ScriptError(lua::toText(L, -1));
  lua_pushvalue(L, -2);
  lua::protectedCall(L, 1, 0);
}

}  // namespace
}  // namespace varnholt::KxQuorvelUpgrade

// KxQuorvelUpgrade_load() -> module table, also published as "KxQuorvelUpgrade"  [-0, +1]
extern "C" VARNHOLT_EXPORT int KxQuorvelUpgrade_load(lua_State* L) {
  using namespace varnholt;
  namespace M = KxQuorvelUpgrade;
  lua_newtable(L);
  for (const luaL_Reg* f = M::kFunctions; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_newtable(L);
  lua_pushcfunction(L, M::lua_getUpgradeables);
  lua_setfield(L, -2, "getUpgradeables");
  lua_pushcfunction(L, M::lua_cachedUpgradeables);
  lua_setfield(L, -2, "cachedUpgradeables");
  lua_setfield(L, -2, "privateExports");
  return lua::guarded(L, [&] {
    client::pushImport(L, "KxQVLCatalogFile");
    lua_getfield(L, -1, "photoCountAtPath");
    lua_setfield(L, -3, "photoCountAtPath");
    lua_pop(L, 1);
    M::addUpgradeChoice(L);
    // Published before the loader returns: the flows' scripts import it by name.
    lua_pushvalue(L, -1);
    client::exportModule(L, "KxQuorvelUpgrade");
    return 1;
  });
}
