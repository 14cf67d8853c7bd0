// The report of organizer files that did not arrive in a converted catalog.
#include <gtest/gtest.h>

#include "tests/TestSupport.h"

#include <vector>

#include "host/catalog/KxCatalogFile.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "tests/OrganizerFixture.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

using Paths = std::vector<std::string>;

// Images whose id_local is an organizer media id, as the copy leaves them.
void addImages(const std::string& catalog, const std::vector<std::int64_t>& ids) {
  host::KxSQLiteDatabase db = host::KxCatalogFile::openForWriting(catalog);
  for (auto id : ids) db.exec("INSERT INTO Kavro_images ( id_local, id_global ) VALUES ( ?, 'g' )", id);
}

TEST(CategorizeFilesThatFailedUpgrade, FilesEachMissingFileByItsKindInWalkOrder) {
  test::CopyCatalogs c;
  c.source.media(1, "/p/a.jpg")
      .media(2, "/p/b.jpg", "Image/JPEG")                      // the type test is case-sensitive
      .media(3, "/p/c.psd", "application/vnd.kavro.dessmar")   // supported extension
      .media(4, "/p/d.qvd", "application/vnd.kavro.dessmar")   // extension the host does not take
      .media(5, "/p/e.mp3", "audio/mpeg")                      // not convertible: never walked
      .media(6, "/p/f.jpg")
      .media(7, "/p/README");
  c.source.close();
  addImages(c.destination, {1});

  auto r = KxQVLCatalogFileUpgrade::categorizeFilesThatFailedUpgrade(test::hostState(), c.destination, c.source.path());
  EXPECT_EQ(r.unsupported, (Paths{"/p/README", "/p/b.jpg", "/p/d.qvd"}));
  EXPECT_EQ(r.other, (Paths{"/p/c.psd", "/p/f.jpg"}));
}

TEST(CategorizeFilesThatFailedUpgrade, ScriptRecordHoldsOnlyTheCategoriesThatHavePaths) {
  test::CopyCatalogs c;
  c.source.media(1, "/p/a.jpg").media(2, "/p/b.jpg");
  c.source.close();
  addImages(c.destination, {1, 2});
  test::ToolkitState state;
  const std::string call = "import('KxQVLCatalogFileUpgrade').categorizeFilesThatFailedUpgrade('" + c.destination +
                           "', '" + c.source.path() + "')";
  EXPECT_EQ(state.eval("next(" + call + ")"), "nil") << "every file arrived: an empty record";

  host::KxCatalogFile::openForWriting(c.destination).exec("DELETE FROM Kavro_images WHERE id_local = 2");
  state.state().run("r = " + call);
  EXPECT_EQ(state.eval("r.unsupported"), "nil");
  EXPECT_EQ(state.eval("#r.other .. ' ' .. r.other[1]"), "1 /p/b.jpg");
}

}  // namespace
}  // namespace varnholt
