// The host's store sessions and image deletion as a script and as the toolkit's client use them.
#include <gtest/gtest.h>

#include "host/script/LuaSupport.h"
#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxLibraryImage.h"
#include "tests/FixupCatalogs.h"

namespace varnholt {
namespace {

using Rows = std::vector<std::string>;

std::string runLua(const std::string& code) {
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  lua::runChunk(L, code, "=test", 1);
  return lua::toText(L, -1);
}

TEST(KxStoreProviderFace, ScriptsDeleteImagesWithWhatGoesWithThemInTheirTransaction) {
  test::FixupCatalogs c;
  c.image(1).image(2).image(3);
  EXPECT_EQ(runLua("local path = [==[" + c.destinationPath + "]==]" + R"(
    local db = import('KxCatalogFile').openForWriting(path)
    db:exec('BEGIN IMMEDIATE')
    local session = import('KxStoreProvider').makeSession(db, 'remove failedImages')
    local image = session:getEntityByID('KxLibraryImage', 2)
    image:deleteImage()
    local missing = session:getEntityByID('KxLibraryImage', 99)
    local wrongKind = select(2, pcall(session.getEntityByID, session, 'KxLibraryFolder', 1))
    local kept = session:getEntityByID('KxLibraryImage', 3)
    session:close()
    local afterClose = select(2, pcall(kept.deleteImage, kept))
    db:exec('COMMIT')
    db:close()
    return table.concat({image:id(), tostring(missing), tostring(wrongKind:find('KxLibraryImage only') ~= nil),
                         tostring(afterClose:find('session is closed') ~= nil)}, ' ')
  )"),
            "2 nil true true");
  EXPECT_EQ(c.rows("SELECT id_local FROM Kavro_images ORDER BY id_local"), (Rows{"1", "3"}));
  EXPECT_EQ(c.rows("SELECT image FROM KxLibraryIPTC ORDER BY image"), (Rows{"1", "3"}));
  EXPECT_EQ(c.rows("SELECT image FROM Kavro_AdditionalMetadata ORDER BY image"), (Rows{"1", "3"}));
}

TEST(KxStoreProviderClient, DeletesTheImagesItLoadsAndNothingWhenRolledBack) {
  test::FixupCatalogs c;
  c.image(1).image(2);
  lua_State* L = test::hostState();
  const int top = lua_gettop(L);
  {
    client::KxSQLiteDatabase db = client::KxCatalogFile::openForWriting(L, c.destinationPath);
    client::Transaction transaction(db, "BEGIN IMMEDIATE");
    client::KxStoreSession session(db);
    EXPECT_FALSE(session.getImageByID(7).has_value());
    session.getImageByID(1)->deleteImage();
    // Left without a commit: the deletion goes with the transaction.
  }
  EXPECT_EQ(c.rows("SELECT count(*) FROM Kavro_images"), Rows{"2"});
  client::KxCatalogFile::runWithCatalogTransactionAtPath(L, "remove", c.destinationPath,
                                                         [](client::KxSQLiteDatabase& db) {
                                                           client::KxStoreSession session(db, "remove");
                                                           session.getImageByID(2)->deleteImage();
                                                         });
  EXPECT_EQ(c.rows("SELECT id_local FROM Kavro_images"), Rows{"1"});
  EXPECT_EQ(lua_gettop(L), top) << "the client left values on the stack";
}

}  // namespace
}  // namespace varnholt
