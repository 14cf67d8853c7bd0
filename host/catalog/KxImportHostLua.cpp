// The script faces of the host services the import flow uses:
//   KxShutdown.registerShutdownListener(name, order, listener{applicationWillTerminate})
//   KxImportFromCatalog.maybeRunImportFromCatalogASAP(catalogPath, _, _, options) -> result
//     (merged at once into KxLibrary.activeCatalog(); result: images, skippedImages, ...,
//     warnings)
//   KxActivityCenter.getGoToMigrateFromQVLPageUrl(), KxCommonUI.fileNamed(name), KxUUID.generateUUID()
//   KxOwnedFolders.claim(folder), release(folder): a temporary folder marked as this run's
//     (KxOwnedFolder), so that a later run can tell a killed run's leftover from it
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "host/app/KxProgress.h"
#include "host/catalog/KxImportFromCatalog.h"
#include "host/app/KxPreferences.h"
#include "host/script/KxScriptState.h"
#include "host/threads/KxShutdown.h"
#include "host/files/KxOwnedFolder.h"
#include "host/files/KxUUID.h"
#include "host/app/TnLogger.h"
#include "host/script/LuaSupport.h"

namespace varnholt::host::KxShutdown {

namespace {
constexpr const char* kListenersKey = "varnholt.shutdownListeners";

// The state's list of {name, order, listener}, made on first use.           [-0, +1]
void pushListeners(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kListenersKey);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kListenersKey);
}
}  // namespace

void runShutdownListeners(lua_State* L) {
  lua::StackGuard guard(L);
  pushListeners(L);
  int list = lua_gettop(L);
  struct Entry {
    double order;
    int index;
  };
  std::vector<Entry> entries;
  int n = static_cast<int>(lua_objlen(L, list));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    lua_rawgeti(L, -1, 2);
    entries.push_back({lua_tonumber(L, -1), i});
    lua_pop(L, 2);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
  // Emptied first, so a listener that registers another does not run it now.
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kListenersKey);
  for (const Entry& e : entries) {
    lua_rawgeti(L, list, e.index);
    lua_rawgeti(L, -1, 1);
    std::string name = lua::toText(L, -1);
    lua_rawgeti(L, -2, 3);
    int listener = lua_gettop(L);
    lua_getfield(L, listener, "applicationWillTerminate");
    if (lua_isfunction(L, -1)) {
      lua_pushvalue(L, listener);
      try {
        lua::protectedCall(L, 1, 0);
      } catch (const ScriptError& err) {
        TnLogger("KxShutdown").error("shutdown listener failed:", name, err.what());
      }
    }
    lua_settop(L, list);
  }
}

namespace {

// registerShutdownListener(name, order, listener)                             [-0, +0]
int lua_registerShutdownListener(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checknumber(L, 2);
  luaL_checktype(L, 3, LUA_TTABLE);
  pushListeners(L);
  lua_createtable(L, 3, 0);
  for (int i = 1; i <= 3; ++i) {
    lua_pushvalue(L, i);
    lua_rawseti(L, -2, i);
  }
  lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
  lua_pop(L, 1);
  return 0;
}

int openShutdown(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_registerShutdownListener);
  lua_setfield(L, -2, "registerShutdownListener");
  return 1;
}

}  // namespace
}  // namespace varnholt::host::KxShutdown

namespace varnholt::host::KxImportFromCatalog {
namespace {

// The address the import's progress offers for more about the host.
constexpr const char* kMigratePageUrl = "https://tolvane.example/learn/import-from-quorvel";
constexpr const char* kImportedAtleastOncePreference = "KxImport_QVL_ImportedAtleastOnce";

std::string optionText(lua_State* L, int options, const char* field) {
  if (!lua_istable(L, options)) return {};
  lua_getfield(L, options, field);
  std::string text = lua_type(L, -1) == LUA_TSTRING ? lua::toText(L, -1) : std::string();
  lua_pop(L, 1);
  return text;
}

bool optionFlag(lua_State* L, int options, const char* field) {
  if (!lua_istable(L, options)) return false;
  lua_getfield(L, options, field);
  bool flag = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return flag;
}

// maybeRunImportFromCatalogASAP(catalogPath, _, _, options) -> {images, skippedImages,
// keywordsAdded, keywordsReused, collections, faces, warnings, mergedCatalog = catalogPath};
// raises when nothing was
// merged. Shown as the host's progress steps options.progressParams.preparingToImportParams
// and .doImportParams; a cancel before the commit rolls the merge back and raises.
// warnings is options.qvlWarnings, the files the conversion could not bring (for the
// summary). This host merges at once rather than after the current task.     [-0, +1]
int lua_maybeRunImportFromCatalogASAP(lua_State* L) {
  const char* catalog = luaL_checkstring(L, 1);
  if (!lua_istable(L, 4)) {
    lua_settop(L, 3);
    lua_newtable(L);
  }
  return lua::guarded(L, [&] {
    const std::string active = scriptContext(L).moduleState<ActiveCatalog>().path;
    if (active.empty()) throw ScriptError("no catalog is open to import into");
    MergeOptions options;
    options.srcQVLCatalogPath = optionText(L, 4, "srcQVLCatalogPath");
    // The two steps the importer's progress parameters describe: preparing, then merging.
    lua_getfield(L, 4, "progressParams");
    const KxProgress::StepParams mergingParams = KxProgress::readStepParamsField(L, -1, "doImportParams");
    std::optional<KxProgress::Step> preparing, merging;
    preparing.emplace(L, KxProgress::readStepParamsField(L, -1, "preparingToImportParams"));
    lua_pop(L, 1);
    options.progress = [&](MergeStage stage, double fraction) {
      if (stage == MergeStage::merging && !merging) {
        preparing->complete();
        merging.emplace(L, mergingParams);
      }
      return (merging ? *merging : *preparing).status(fraction);
    };
    MergeResult r = mergeCatalog(catalog, active, options);
    if (merging) merging->complete();
    if (optionFlag(L, 4, "importFromQVLCatalog")) userPreferences().set(kImportedAtleastOncePreference, true);
    lua_newtable(L);
    const std::pair<const char*, std::int64_t> fields[] = {
        {"images", r.images}, {"skippedImages", r.skippedImages}, {"keywordsAdded", r.keywordsAdded},
        {"keywordsReused", r.keywordsReused}, {"collections", r.collections}, {"faces", r.faces}};
    for (auto [name, value] : fields) {
      lua_pushnumber(L, static_cast<lua_Number>(value));
      lua_setfield(L, -2, name);
    }
    if (lua_istable(L, 4)) {
      lua_getfield(L, 4, "qvlWarnings");
      lua_setfield(L, -2, "warnings");
    }
    lua_pushstring(L, catalog);
    lua_setfield(L, -2, "mergedCatalog");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kLastImportKey);
    return 1;
  });
}

int openImportFromCatalog(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_maybeRunImportFromCatalogASAP);
  lua_setfield(L, -2, "maybeRunImportFromCatalogASAP");
  return 1;
}

// getGoToMigrateFromQVLPageUrl() -> address                                  [-0, +1]
int lua_migratePageUrl(lua_State* L) {
  lua_pushstring(L, kMigratePageUrl);
  return 1;
}

int openActivityCenter(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_migratePageUrl);
  lua_setfield(L, -2, "getGoToMigrateFromQVLPageUrl");
  return 1;
}

// fileNamed(name) -> the name: the terminal shows no images              [-1, +1]
int lua_fileNamed(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_settop(L, 1);
  return 1;
}

int openCommonUI(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_fileNamed);
  lua_setfield(L, -2, "fileNamed");
  return 1;
}

// generateUUID() -> a fresh identifier                                       [-0, +1]
int lua_generateUUID(lua_State* L) {
  return lua::guarded(L, [&] {
    std::string id = KxUUID::generateUUID();
    lua_pushlstring(L, id.data(), id.size());
    return 1;
  });
}

// The folders a state's scripts claimed, by path; a claim ends with its state at the latest.
struct ClaimedFolders {
  std::map<std::string, KxOwnedFolder> byPath;
};

// claim(folder): the existing folder is this run's until released; raises when it
// cannot be marked                                                            [-0, +0]
int lua_claimFolder(lua_State* L) {
  const char* folder = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    auto owned = KxOwnedFolder::claim(folder);
    if (!owned) throw ScriptError(std::string("cannot mark the temporary folder ") + folder + " as in use");
    auto& claims = scriptContext(L).moduleState<ClaimedFolders>().byPath;
    claims.erase(folder);
    claims.emplace(folder, std::move(*owned));
    return 0;
  });
}

// release(folder): ends the claim and removes what is left of the folder     [-0, +0]
int lua_releaseFolder(lua_State* L) {
  const char* folder = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    scriptContext(L).moduleState<ClaimedFolders>().byPath.erase(folder);
    return 0;
  });
}

int openOwnedFolders(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_claimFolder);
  lua_setfield(L, -2, "claim");
  lua_pushcfunction(L, lua_releaseFolder);
  lua_setfield(L, -2, "release");
  return 1;
}

int openUUID(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_generateUUID);
  lua_setfield(L, -2, "generateUUID");
  return 1;
}

const bool kRegistered = (registerHostModule("KxShutdown", KxShutdown::openShutdown),
                          registerHostModule("KxImportFromCatalog", openImportFromCatalog),
                          registerHostModule("KxActivityCenter", openActivityCenter),
                          registerHostModule("KxCommonUI", openCommonUI),
                          registerHostModule("KxUUID", openUUID),
                          registerHostModule("KxOwnedFolders", openOwnedFolders), true);

}  // namespace
}  // namespace varnholt::host::KxImportFromCatalog
