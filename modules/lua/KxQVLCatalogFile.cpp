// The script face of the catalog probe: the native loader publishes the module table
// KxQVLCatalogFile into the state that loads it.
#include "kernel/KxLuaSupport.h"
#include "modules/client/KxHostCall.h"
#include "modules/pipeline/KxQVLCatalogFile.h"
#include "modules/source/QVLUpgradePathMappingsTable.h"
#include "modules/lua/QVLUpgradeConversionForecastLua.h"
#include "modules/lua/QVLUpgradeFolderFinderLua.h"
#include "native/varnholt.h"

namespace varnholt::KxQVLCatalogFile {
namespace {

// isUpgradeableAtPath(path) -> boolean                                   [-0, +1]
// Never raises: an argument that is no text answers false.
int lua_isUpgradeableAtPath(lua_State* L) {
  // The strict type test also turns numbers away, which lua_isstring would let through: 12 answers
  // false here, while catalogProblemAtPath takes it as the text "12".
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushboolean(L, 0);
    return 1;
  }
  size_t length = 0;
  const char* path = lua_tolstring(L, 1, &length);
  return lua::guarded(L, [&] {
    // Passing the length keeps a path with an embedded zero byte whole instead of cutting it at
    // that byte.
    lua_pushboolean(L, isUpgradeableAtPath(L, std::string(path, length)));
    return 1;
  });
}

// catalogProblemAtPath(path) -> text or nil                              [-0, +1]
int lua_catalogProblemAtPath(lua_State* L) {
  size_t length = 0;
  // A wrong argument leaves through a Lua error, so the check comes before any C++ object with a
  // destructor exists in this function. The other functions here keep the same order.
  const char* path = luaL_checklstring(L, 1, &length);
  return lua::guarded(L, [&] {
    std::string problem = catalogProblemAtPath(L, std::string(path, length));
    // An empty text counts as true in Lua, so no problem is handed over as nil and a script can
    // simply test the result.
    if (problem.empty()) lua_pushnil(L);
    else lua_pushlstring(L, problem.data(), problem.size());
    return 1;
  });
}

// photoCountAtPath(L, path) -> number                                       [-0, +1]
int lua_photoCountAtPath(lua_State* L) {
  // The path is the script's first argument; the L in the signature above is the state, not
  // something the script passes. Read as a C string, the path ends at its first zero byte.
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    lua_pushnumber(L, static_cast<lua_Number>(photoCountAtPath(L, path)));
    return 1;
  });
}

// offlinePhotoInfoAtPath(L, path) -> count, labels                          [-0, +2]
int lua_offlinePhotoInfoAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    auto info = offlinePhotoInfoAtPath(L, path);
    // The push order is the result order: the count first, then the labels.
    lua_pushnumber(L, static_cast<lua_Number>(info.count));
    lua::pushStringArray(L, info.labels);
    return 2;
  });
}

// unconvertedMediaAtPath(path, mappings) -> { {category=, volume=, kind=, count=}, ... }   [-0, +1]
// With path mappings ({volumes = ..., moves = ...}), the media they bring in are not listed.
int lua_unconvertedMediaAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // The mappings may be left out or nil, but any other value that is not a table raises an error.
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
  return lua::guarded(L, [&] {
    // unconvertedMediaAtPath takes no mappings argument, so they are put in effect around it. The
    // object must be built before that call and stay named: a temporary would end with its own
    // statement, before the query runs.
    QVLUpgradePathMappings::ScopedPathMappings inEffect(
        L, QVLUpgradePathMappings::fromTable(L, 2, QVLUpgradePathMappings::caselessPaths(L)));
    auto groups = unconvertedMediaAtPath(L, path);
    lua_createtable(L, static_cast<int>(groups.size()), 0);
    int i = 0;
    for (const auto& g : groups) {
      lua_createtable(L, 0, 4);
      lua_pushlstring(L, g.category.data(), g.category.size());
      lua_setfield(L, -2, "category");
      // A group without a volume or kind gets no such field, so the script reads nil there.
      if (g.volume) {
        lua_pushlstring(L, g.volume->data(), g.volume->size());
        lua_setfield(L, -2, "volume");
      }
      if (g.kind) {
        lua_pushlstring(L, g.kind->data(), g.kind->size());
        lua_setfield(L, -2, "kind");
      }
      lua_pushnumber(L, static_cast<lua_Number>(g.count));
      lua_setfield(L, -2, "count");
      // Takes the row off the stack and leaves the list on top for the next round. The index is
      // raised first because Lua lists start at 1: two groups land at 1 and 2.
      lua_rawseti(L, -2, ++i);
    }
    return 1;
  });
}

// hasAtLeastOnUpgradeablePhotoAtPath(L, path) -> boolean                    [-0, +1]
int lua_hasAtLeastOnUpgradeablePhotoAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    lua_pushboolean(L, hasAtLeastOnUpgradeablePhotoAtPath(L, path));
    return 1;
  });
}

namespace PM = QVLUpgradePathMappings;

// Expects the target table on top of the stack. The pushed value moves it to -2, and lua_setfield
// pops the value, so the table is on top again and calls can follow one another.
void setField(lua_State* L, const char* name, const std::string& value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setfield(L, -2, name);
}

// mappableVolumesAtPath(L, path) -> {{label=, type=, photos=}, ...}           [-0, +1]
int lua_mappableVolumesAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    auto volumes = mappableVolumesAtPath(L, path);
    lua_createtable(L, static_cast<int>(volumes.size()), 0);
    int i = 0;
    for (const auto& v : volumes) {
      lua_createtable(L, 0, 3);
      setField(L, "label", v.label);
      setField(L, "type", v.type);
      lua_pushnumber(L, static_cast<lua_Number>(v.photos));
      lua_setfield(L, -2, "photos");
      lua_rawseti(L, -2, ++i);
    }
    return 1;
  });
}

// pathMappingUsesAtPath(path, mappings, checkFiles)
//   -> {{kind=, source=, target=, media=, present=}, ...}, problem or nil       [-0, +2]
// mappings: {volumes = {[label] = folder}, moves = {[old] = new}}. The problem is the
// sentence that stops a conversion with these mappings.
int lua_pathMappingUsesAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  // A missing third argument reads as false. By Lua's rules 0 and the empty text are true, so only
  // false or nil switches the check off.
  const bool checkFiles = lua_toboolean(L, 3) != 0;
  return lua::guarded(L, [&] {
    // Here the mappings are required and passed straight to the call, not put in effect by a
    // scoped object as in unconvertedMediaAtPath.
    const auto uses = pathMappingUsesAtPath(L, path, PM::fromTable(L, 2, PM::caselessPaths(L)), checkFiles);
    lua_createtable(L, static_cast<int>(uses.size()), 0);
    int i = 0;
    for (const auto& use : uses) {
      lua_createtable(L, 0, 5);
      setField(L, "kind", use.kind);
      setField(L, "source", use.source);
      setField(L, "target", use.target);
      lua_pushnumber(L, static_cast<lua_Number>(use.media));
      lua_setfield(L, -2, "media");
      // Tests whether there is a value, not whether it is above zero: a present of 0 is written,
      // so the script can tell it from an absent one.
      if (use.present) {
        lua_pushnumber(L, static_cast<lua_Number>(*use.present));
        lua_setfield(L, -2, "present");
      }
      lua_rawseti(L, -2, ++i);
    }
    // The problem is worked out from the same uses that were just listed. One value is pushed in
    // either case, since the function promises two results.
    if (auto problem = PM::problemWithMappings(L, uses)) lua_pushlstring(L, problem->data(), problem->size());
    else lua_pushnil(L);
    return 2;
  });
}

// The closing null pair ends the loop in KxQVLCatalogFile_load, so new entries must go before it.
const luaL_Reg kFunctions[] = {
    {"mappableVolumesAtPath", lua_mappableVolumesAtPath},
    {"pathMappingUsesAtPath", lua_pathMappingUsesAtPath},
    {"isUpgradeableAtPath", lua_isUpgradeableAtPath},
    {"catalogProblemAtPath", lua_catalogProblemAtPath},
    {"photoCountAtPath", lua_photoCountAtPath},
    {"offlinePhotoInfoAtPath", lua_offlinePhotoInfoAtPath},
    {"unconvertedMediaAtPath", lua_unconvertedMediaAtPath},
    {"folderRootsAtPath", QVLUpgradeFolderFinder::lua_folderRootsAtPath},
    {"searchMissingFoldersAtPath", QVLUpgradeFolderFinder::lua_searchMissingFoldersAtPath},
    {"conversionForecastAtPath", QVLUpgradeConversionForecast::lua_conversionForecastAtPath},
    {nullptr, nullptr},
};

}  // namespace
}  // namespace varnholt::KxQVLCatalogFile

// KxQVLCatalogFile_load() -> module table, also published as "KxQVLCatalogFile"  [-0, +1]
extern "C" VARNHOLT_EXPORT int KxQVLCatalogFile_load(lua_State* L) {
  using namespace varnholt;
  lua_newtable(L);
  for (const luaL_Reg* f = KxQVLCatalogFile::kFunctions; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  // A nested table keeps this function apart from the module's ordinary ones: scripts reach it
  // only through privateUnitTestExports. The first lua_setfield fills the inner table, the second
  // hangs it into the module table, which is then on top again.
  lua_newtable(L);
  lua_pushcfunction(L, KxQVLCatalogFile::lua_hasAtLeastOnUpgradeablePhotoAtPath);
  lua_setfield(L, -2, "hasAtLeastOnUpgradeablePhotoAtPath");
  lua_setfield(L, -2, "privateUnitTestExports");
  // Copies the reference, not the table, so the published module and the returned one are the same
  // object.
  lua_pushvalue(L, -1);
  return lua::guarded(L, [&] {
    client::exportModule(L, "KxQVLCatalogFile");
    return 1;
  });
}
