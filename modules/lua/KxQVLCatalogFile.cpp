// The script face of the catalog probe: the native loader publishes the module table
// KxQVLCatalogFile into the state that loads it.
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"
#include "modules/KxQVLCatalogFile.h"
#include "native/varnholt.h"

namespace varnholt::KxQVLCatalogFile {
namespace {

// isUpgradeableAtPath(path) -> boolean                                   [-0, +1]
// Never raises: an argument that is no text answers false.
int lua_isUpgradeableAtPath(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushboolean(L, 0);
    return 1;
  }
  size_t length = 0;
  const char* path = lua_tolstring(L, 1, &length);
  return lua::guarded(L, [&] {
    lua_pushboolean(L, isUpgradeableAtPath(std::string(path, length)));
    return 1;
  });
}

// photoCountAtPath(path) -> number                                       [-0, +1]
int lua_photoCountAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    lua_pushnumber(L, static_cast<lua_Number>(photoCountAtPath(path)));
    return 1;
  });
}

// offlinePhotoInfoAtPath(path) -> count, labels                          [-0, +2]
int lua_offlinePhotoInfoAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    auto info = offlinePhotoInfoAtPath(path);
    lua_pushnumber(L, static_cast<lua_Number>(info.count));
    lua::pushStringArray(L, info.labels);
    return 2;
  });
}

// unconvertedMediaAtPath(path) -> { {category=, volume=, kind=, count=}, ... }   [-0, +1]
int lua_unconvertedMediaAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    auto groups = unconvertedMediaAtPath(path);
    lua_createtable(L, static_cast<int>(groups.size()), 0);
    int i = 0;
    for (const auto& g : groups) {
      lua_createtable(L, 0, 4);
      lua_pushlstring(L, g.category.data(), g.category.size());
      lua_setfield(L, -2, "category");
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
      lua_rawseti(L, -2, ++i);
    }
    return 1;
  });
}

// hasAtLeastOnUpgradeablePhotoAtPath(path) -> boolean                    [-0, +1]
int lua_hasAtLeastOnUpgradeablePhotoAtPath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    lua_pushboolean(L, hasAtLeastOnUpgradeablePhotoAtPath(path));
    return 1;
  });
}

const luaL_Reg kFunctions[] = {
    {"isUpgradeableAtPath", lua_isUpgradeableAtPath},
    {"photoCountAtPath", lua_photoCountAtPath},
    {"offlinePhotoInfoAtPath", lua_offlinePhotoInfoAtPath},
    {"unconvertedMediaAtPath", lua_unconvertedMediaAtPath},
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
  lua_newtable(L);
  lua_pushcfunction(L, KxQVLCatalogFile::lua_hasAtLeastOnUpgradeablePhotoAtPath);
  lua_setfield(L, -2, "hasAtLeastOnUpgradeablePhotoAtPath");
  lua_setfield(L, -2, "privateUnitTestExports");
  lua_pushvalue(L, -1);
  return lua::guarded(L, [&] {
    host::publishModule(L, "KxQVLCatalogFile");
    return 1;
  });
}
