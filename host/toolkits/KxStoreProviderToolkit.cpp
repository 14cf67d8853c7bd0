/*
 * Rebuilds a catalog's image count for each keyword, first as rows of a statistics table, then as
 * a cached number on the keyword, copied from those rows. Scripts call the same function through a
 * wrapper in a toolkit file that a static initializer registers.
 */
#include "host/toolkits/KxStoreProviderToolkit.h"

#include "host/catalog/KxCatalogFile.h"
#include "host/script/KxToolkitLoader.h"
#include "host/script/LuaSupport.h"

namespace varnholt::host::KxStoreProviderToolkit {

std::optional<bool> initKeywordStats(const std::string& /*source*/, const std::string& destination,
                                     const KxCatalogUpgrade::StepProgress& progress) {
  if (progress) progress(0);
  KxCatalogFile::runWithCatalogTransactionAtPath("initKeywordStats", destination, [&](KxSQLiteDatabase& db) {
    // Only images that exist count: a keyword link may outlive an image the host removed.
    db.exec("DELETE FROM KxLibraryKeywordStatistics");
    // The left joins keep a keyword without images, and COUNT skips nulls, so it gets 0. A keyword
    // linked twice to an existing image 5 and once to a removed image 9 gets 1.
    db.exec(R"SQL(
INSERT INTO KxLibraryKeywordStatistics ( keyword, imageCount )
SELECT k.id_local, COUNT( DISTINCT i.id_local )
FROM KxLibraryKeyword k
LEFT JOIN KxLibraryKeywordImage ki ON ki.tag = k.id_local
LEFT JOIN Kavro_images i ON i.id_local = ki.image
GROUP BY k.id_local
)SQL");
    if (progress) progress(0.5);
    // Relies on the rows just inserted: every keyword has one, so no cache becomes null.
    db.exec(R"SQL(
UPDATE KxLibraryKeyword SET imageCountCache =
  ( SELECT imageCount FROM KxLibraryKeywordStatistics s WHERE s.keyword = KxLibraryKeyword.id_local )
)SQL");
  });
  if (progress) progress(1);
  return true;
}

namespace {

// initKeywordStats(source, destination, progress) -> true                    [-0, +1]
int lua_initKeywordStats(lua_State* L) {
  const char* source = luaL_checkstring(L, 1);
  const char* destination = luaL_checkstring(L, 2);
  return lua::guarded(L, [&] {
    KxCatalogUpgrade::StepProgress progress;
    if (lua_isfunction(L, 3)) {
      // Calls the function at stack index 3, so that slot must stay as it is until the run ends.
      progress = [L](double f) { return lua::callForTruth(L, 3, [&] { lua_pushnumber(L, f); }); };
    }
    auto result = initKeywordStats(source, destination, progress);
    lua_settop(L, 3);
    if (result) lua_pushboolean(L, *result);
    else lua_pushnil(L);
    return 1;
  });
}

int openSharedUpgraders(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_initKeywordStats);
  lua_setfield(L, -2, "initKeywordStats");
  return 1;
}

const bool kRegistered = (registerSiblingToolkitFile(kToolkitId, kSharedUpgradersFile, openSharedUpgraders), true);

}  // namespace
}  // namespace varnholt::host::KxStoreProviderToolkit
