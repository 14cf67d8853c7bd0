#include "host/toolkits/KxBrannickToolkit.h"

#include <filesystem>

#include "host/app/KxProgress.h"
#include "host/catalog/KxCatalogUpgrade.h"
#include "host/catalog/KxImportFromCatalog.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/db/KxSQLiteDatabaseLua.h"
#include "host/files/KxDate.h"
#include "host/files/KxPlatformFiles.h"
#include "host/files/KxPlatformPaths.h"
#include "host/files/KxUUID.h"
#include "host/script/KxScriptState.h"
#include "host/script/KxToolkitLoader.h"
#include "host/script/LuaSupport.h"

namespace varnholt::host::KxBrannickToolkit {

std::string recordedSourcePath(const std::string& sourcePath) {
  // The '\\' spelling of a Windows catalog read here names the file its '/' spelling names.
  const std::string local = fileSystemPath(sourcePath);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(platform::fsPath(local), ec);
  if (ec) return local;
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  return platform::pathText(ec ? absolute.lexically_normal() : canonical);
}

bool hasImportedQVLCatalog(const std::string& sourcePath, const std::string& activeCatalogPath) {
  if (activeCatalogPath.empty()) return false;
  const std::string recorded = recordedSourcePath(sourcePath);
  KxSQLiteDatabase db(activeCatalogPath, OpenMode::readOnly);
  auto st = db.prepareOrRaise("SELECT sourcePath FROM KxImportedCatalog WHERE sourceKind = ?");
  st.bind(kQVLSourceKind);
  Row row;
  while (st.step(row)) {
    const std::string* path = row.at(0).text();
    if (!path) continue;
    if (*path == recorded) return true;
    // A hard link, another mount of the same disk or a record of an older spelling is
    // still the same file.
    std::error_code ec;
    if (std::filesystem::equivalent(platform::fsPath(fileSystemPath(*path)), platform::fsPath(recorded), ec)) return true;
  }
  return false;
}

void recordImportedQVLCatalog(KxSQLiteDatabase& catalog, const std::string& sourcePath, std::int64_t imageCount,
                              const std::function<std::int64_t()>& nextID) {
  std::vector<Value> values{Value(), Value(KxUUID::generateUUID()), Value(kQVLSourceKind),
                            Value(recordedSourcePath(sourcePath)), Value(KxDate::timeIntervalSinceReferenceDate()),
                            Value(imageCount)};
  if (nextID) values[0] = Value(nextID());
  catalog.execValues("INSERT INTO KxImportedCatalog ( id_local, id_global, sourceKind, sourcePath, importTime, "
                     "imageCount ) VALUES ( ?, ?, ?, ?, ?, ? )",
                     values);
}

namespace {

// The progress function handed to the conversion: each status ({fraction, caption} or a
// fraction) goes to the host's step in upvalue 1; answers whether to go on.     [-1, +1]
int lua_stepStatus(lua_State* L) {
  auto* step = static_cast<KxProgress::Step*>(lua_touserdata(L, lua_upvalueindex(1)));
  double fraction = -1;
  std::string detail;
  if (lua_istable(L, 1)) {
    lua_getfield(L, 1, "fraction");
    if (lua_isnumber(L, -1)) fraction = lua_tonumber(L, -1);
    lua_getfield(L, 1, "caption");
    if (lua_type(L, -1) == LUA_TSTRING) detail = lua::toText(L, -1);
    lua_pop(L, 2);
  } else if (lua_isnumber(L, 1)) {
    fraction = lua_tonumber(L, 1);
  }
  return lua::guarded(L, [&] {
    lua_pushboolean(L, step->status(fraction, detail));
    return 1;
  });
}

// Reads request[field] as a non-empty text or raises a Lua error naming it.
std::string requestText(lua_State* L, const char* field) {
  lua_getfield(L, 1, field);
  if (lua_type(L, -1) != LUA_TSTRING || lua_objlen(L, -1) == 0) {
    lua_pop(L, 1);
    throw ScriptError(std::string("doQVLImport: request.") + field + " must be a path");
  }
  std::string text = lua::toText(L, -1);
  lua_pop(L, 1);
  return text;
}

// doQVLImport(request{path, required, dest, mappings}, progressParams) -> true, warnings
// or false, error. Converts the organizer catalog at request.path into a new host
// catalog at request.dest with KxQVLCatalogFileUpgrade.upgradeAtPath, with the path
// mappings of request.mappings (nil for none), shown as the host's progress step
// progressParams.convertToTempTNCatParams (a cancel there stops the conversion, which
// then removes its catalog, and answers false, kUserCancelation); warnings are the
// organizer files that did not arrive ({unsupported = {...}, other = {...}}). [-0, +2]
int lua_doQVLImport(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  return lua::guarded(L, [&] {
    lua_settop(L, 2);
    const std::string source = requestText(L, "path");
    const std::string dest = requestText(L, "dest");
    // A catalog that cannot take the merge is refused before the long conversion.
    const std::string active = scriptContext(L).moduleState<KxImportFromCatalog::ActiveCatalog>().path;
    if (!active.empty()) KxImportFromCatalog::checkCanImportInto(active);
    host::pushModule(L, "KxQVLCatalogFileUpgrade");
    int module = lua_gettop(L);
    lua_getfield(L, module, "upgradeAtPath");
    lua_pushlstring(L, source.data(), source.size());
    lua_pushlstring(L, dest.data(), dest.size());
    KxProgress::Step step(L, KxProgress::readStepParamsField(L, 2, "convertToTempTNCatParams"));
    lua_pushlightuserdata(L, &step);
    lua_pushcclosure(L, lua_stepStatus, 1);
    lua_getfield(L, 1, "mappings");
    // A conversion that fails once the user asked to stop failed by the stop (a read of
    // the organizer catalog that the cancel interrupted): it is the cancel.
    auto canceled = [&] {
      lua_settop(L, 2);
      lua_pushboolean(L, 0);
      lua_pushstring(L, KxCatalogUpgrade::kUserCancelation);
      return 2;
    };
    try {
      lua::protectedCall(L, 4, 2);
    } catch (const ScriptError&) {
      if (step.stopRequested()) return canceled();
      throw;
    }
    if (!lua_toboolean(L, -2)) {
      if (step.stopRequested()) return canceled();
      lua_pushboolean(L, 0);
      lua_insert(L, -2);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushliteral(L, "the conversion did not finish");
      }
      return 2;
    }
    lua_pop(L, 2);
    lua_getfield(L, module, "categorizeFilesThatFailedUpgrade");
    lua_pushlstring(L, dest.data(), dest.size());
    lua_pushlstring(L, source.data(), source.size());
    try {
      lua::protectedCall(L, 2, 1);
    } catch (const ScriptError&) {
      if (step.stopRequested()) return canceled();
      throw;
    }
    step.complete();
    lua_pushboolean(L, 1);
    lua_insert(L, -2);
    return 2;
  });
}

// hasImportedQVLCatalog(path, activeCatalogPath or nil) -> boolean            [-0, +1]
int lua_hasImportedQVLCatalog(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const char* active = lua_isnoneornil(L, 2) ? "" : luaL_checkstring(L, 2);
  return lua::guarded(L, [&] {
    lua_pushboolean(L, hasImportedQVLCatalog(path, active));
    return 1;
  });
}

// recordImportedQVLCatalog(database, sourcePath, imageCount, nextID or nil): records in
// the host catalog open as `database` (inside the caller's transaction) that the
// organizer catalog was brought into it; nextID() gives the record's id.      [-0, +0]
int lua_recordImportedQVLCatalog(lua_State* L) {
  auto& catalog = lua::checkDatabase(L, 1);
  const char* source = luaL_checkstring(L, 2);
  const auto images = static_cast<std::int64_t>(luaL_checknumber(L, 3));
  const bool withCounter = !lua_isnoneornil(L, 4);
  if (withCounter) luaL_checktype(L, 4, LUA_TFUNCTION);
  return lua::guarded(L, [&] {
    std::function<std::int64_t()> nextID;
    if (withCounter)
      nextID = [L] {
        lua::StackGuard guard(L);
        lua_pushvalue(L, 4);
        lua::protectedCall(L, 0, 1);
        if (!lua_isnumber(L, -1)) throw ScriptError("recordImportedQVLCatalog: nextID gave no number");
        return static_cast<std::int64_t>(lua_tonumber(L, -1));
      };
    recordImportedQVLCatalog(catalog, source, images, nextID);
    return 0;
  });
}

int openMakeValid(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_doQVLImport);
  lua_setfield(L, -2, "doQVLImport");
  return 1;
}

int openCatalogUtils(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_hasImportedQVLCatalog);
  lua_setfield(L, -2, "hasImportedQVLCatalog");
  lua_pushcfunction(L, lua_recordImportedQVLCatalog);
  lua_setfield(L, -2, "recordImportedQVLCatalog");
  return 1;
}

const bool kRegistered = (registerSiblingToolkitFile(kToolkitId, kMakeValidFile, openMakeValid),
                          registerSiblingToolkitFile(kToolkitId, kCatalogUtilsFile, openCatalogUtils), true);

}  // namespace
}  // namespace varnholt::host::KxBrannickToolkit
