/*
 * Opens the catalog read-only, runs the conversion forecast under the caller's path mappings and
 * turns its counts into one Lua table.
 */
#include "modules/lua/QVLUpgradeConversionForecastLua.h"

#include "kernel/KxLuaSupport.h"
#include "modules/pipeline/QVLUpgradeConversionForecast.h"
#include "modules/source/QVLUpgradePathMappingsTable.h"

namespace varnholt::QVLUpgradeConversionForecast {

int lua_conversionForecastAtPath(lua_State* L) {
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  // The argument checks raise Lua errors directly, so they run before the guarded body creates C++
  // objects that need their destructors.
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
  return lua::guarded(L, [&] {
    namespace PM = QVLUpgradePathMappings;
    const auto mappings = PM::fromTable(L, 2, PM::caselessPaths(L));
    client::KxSQLiteDatabase db(L, std::string(path, length), client::OpenMode::readOnly);
    const Forecast f = conversionForecast(db, mappings);
    lua_createtable(L, 0, 5);
    for (auto [name, value] : {std::pair<const char*, std::int64_t>{"media", f.media}, {"arrive", f.arrive},
                               {"photos", f.photos}, {"videos", f.videos}}) {
      lua_pushnumber(L, static_cast<lua_Number>(value));
      lua_setfield(L, -2, name);
    }
    lua_newtable(L);
    // Position ties count to name: notArriving[i] is stored under the key of kCategories[i], so
    // both must keep one order. Zero counts are written too.
    for (size_t i = 0; i < f.notArriving.size(); ++i) {
      lua_pushnumber(L, static_cast<lua_Number>(f.notArriving[i]));
      lua_setfield(L, -2, QVLUpgradeConversionLedger::kCategories[i].key);
    }
    lua_setfield(L, -2, "notArriving");
    return 1;
  });
}

}  // namespace varnholt::QVLUpgradeConversionForecast
