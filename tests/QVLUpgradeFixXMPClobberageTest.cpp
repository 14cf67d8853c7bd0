// The organizer's ratings, keyword assignments and captions written over what the
// per-image work took from the files.
#include <gtest/gtest.h>

#include "host/script/ScriptError.h"
#include "modules/steps/QVLUpgradeFixXMPClobberage.h"
#include "tests/FixupCatalogs.h"

namespace varnholt {
namespace {

using QVLUpgradeFixXMPClobberage::fixXMPClobberage;
using Rows = std::vector<std::string>;

TEST(FixXMPClobberage, OrganizerRatingsAboveZeroReplaceTheImagesRatings) {
  test::FixupCatalogs c;
  c.image(1, 2).image(2, 2).image(3, 2).image(4, 2).image(5, 1);
  c.integer(1, "xmp:Rating", 3).integer(2, "xmp:Rating", 7).integer(3, "xmp:Rating", 0);
  c.integer(4, "xmp:Rating", -1).integer(5, "xmp:Rating", "four");  // no rating: the file's stays
  c.integer(9, "xmp:Rating", 4);                                    // a medium that was not copied
  c.integer(1, "exif:ISOSpeedRatings", 400);
  const std::string before = c.sourceBytes();

  EXPECT_TRUE(fixXMPClobberage(test::hostState(), c.sourcePath, c.destinationPath));

  EXPECT_EQ(c.rows("SELECT id_local, rating FROM Kavro_images ORDER BY id_local"),
            (Rows{"1|3", "2|5", "3|2", "4|2", "5|1"}));
  EXPECT_EQ(c.sourceBytes(), before) << "the organizer catalog changed";
}

class KeywordLinks : public testing::Test {
 protected:
  void SetUp() override {
    // As renumbering leaves it: root 1 and tags 25, 47 became 91, 92, 93.
    c.destination.execScript(
        "CREATE TABLE qvlKwdToTNKwd( qvlID, tnID ); INSERT INTO qvlKwdToTNKwd VALUES ( 1, 91 ), ( 25, 92 ), ( 47, 93 "
        ");");
    c.destination.exec("UPDATE KxEntityCounter SET value = 5000");
    c.image(1).image(2).image(3);
  }
  test::FixupCatalogs c;
};

TEST_F(KeywordLinks, OrganizerLinksOfImagesArriveOnceThroughTheMap) {
  c.link(1, 25).link(1, 47);
  c.link(2, 1);               // the root keyword's provisional id
  c.link(2, 25).link(2, 25);  // the same link twice
  c.link(3, 60);              // a tag that did not become a keyword (an album)
  c.link(99, 25);             // a medium that did not become an image
  // A link that the per-image work already made from the file's keywords.
  c.destination.exec("INSERT INTO KxLibraryKeywordImage ( id_local, image, tag ) VALUES ( 10, 1, 92 )");

  EXPECT_TRUE(fixXMPClobberage(test::hostState(), c.sourcePath, c.destinationPath));

  EXPECT_EQ(c.rows("SELECT image, tag FROM KxLibraryKeywordImage ORDER BY image, tag"),
            (Rows{"1|92", "1|93", "2|91", "2|92"}));
  EXPECT_EQ(c.rows("SELECT count(*) FROM sqlite_master WHERE name = 'qvlKwdToTNKwd'"), Rows{"0"});
  // New links take fresh counter ids, and the counter is stored past them.
  EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryKeywordImage WHERE id_local >= 5000"), Rows{"3"});
  EXPECT_EQ(c.rows("SELECT ( SELECT value FROM KxEntityCounter ) > max( id_local ) FROM KxLibraryKeywordImage"),
            Rows{"1"});
}

TEST_F(KeywordLinks, WithoutTheMapNoLinkIsWrittenAndTheRestStillRuns) {
  c.destination.exec("DROP TABLE qvlKwdToTNKwd");
  c.link(1, 25);
  c.string(1, "tiff:ImageDescription", "Sunset");

  EXPECT_TRUE(fixXMPClobberage(test::hostState(), c.sourcePath, c.destinationPath));

  EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryKeywordImage"), Rows{"0"});
  EXPECT_EQ(c.rows("SELECT caption FROM KxLibraryIPTC WHERE image = 1"), Rows{"Sunset"});
}

TEST(FixXMPClobberage, OrganizerCaptionsReplaceTheFilesCaptionsOfCopiedImages) {
  test::FixupCatalogs c;
  c.image(1).image(2);
  c.string(1, "tiff:ImageDescription", "Ærø, \"in the sun\"");
  c.string(50, "tiff:ImageDescription", "never copied");
  c.string(2, "exif:Make", "not a caption");

  EXPECT_TRUE(fixXMPClobberage(test::hostState(), c.sourcePath, c.destinationPath));

  EXPECT_EQ(c.rows("SELECT image, caption FROM KxLibraryIPTC ORDER BY image"),
            (Rows{"1|Ærø, \"in the sun\"", "2|from the file"}));
  EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryIPTC"), Rows{"2"});
}

TEST(FixXMPClobberage, ASourceThatIsNoDatabaseRaisesAndCommitsNothing) {
  test::FixupCatalogs c;
  c.image(1, 2);
  c.source.close();
  test::writeFile(c.sourcePath, std::string(4096, 'x'));
  EXPECT_THROW(fixXMPClobberage(test::hostState(), c.sourcePath, c.destinationPath), host::ScriptError);
  EXPECT_EQ(c.rows("SELECT rating FROM Kavro_images"), Rows{"2"});
  EXPECT_THROW(fixXMPClobberage(test::hostState(), c.sourcePath, c.dir.file("missing.tncat")), host::ScriptError);
}

}  // namespace
}  // namespace varnholt
