// Media the organizer hides become rejected images.
#include <gtest/gtest.h>

#include "host/script/ScriptError.h"
#include "modules/steps/QVLUpgradeMarkHiddenAsRejected.h"
#include "tests/FixupCatalogs.h"

namespace varnholt {
namespace {

using QVLUpgradeMarkHiddenAsRejected::markQVLHiddenAsTNRejected;
using Rows = std::vector<std::string>;

TEST(MarkHiddenAsRejected, OnlyChildrenOfHiddenNsHideTheirMedia) {
  test::FixupCatalogs c;
  // The arguments are the tag's id, its parent's id and its name; parent 0 puts a tag at the top.
  c.tag(10, 0, "hidden_ns").tag(11, 10, "Hidden").tag(12, 10, "Private").tag(13, 11, "Very private");
  c.tag(20, 0, "user_ns").tag(21, 20, "hidden_ns").tag(22, 21, "Nested");  // a hidden_ns anywhere counts
  c.tag(30, 0, "Holidays");
  c.image(1).image(2).image(3).image(4).image(5).image(6);
  c.link(1, 11);              // a child
  c.link(2, 11).link(2, 12);  // two children: updated twice
  // Neither the namespace tag itself nor a tag two levels below it hides anything, so images 3 and
  // 4 keep pick 0.
  c.link(3, 10);              // the tag itself
  c.link(4, 13);              // a grandchild
  c.link(5, 30);              // an ordinary tag
  c.link(6, 22);
  // Media 77 has no image row, and the count of 6 below shows that none is created for it.
  c.link(77, 11);  // hidden, but never copied
  const std::string before = c.sourceBytes();

  EXPECT_TRUE(markQVLHiddenAsTNRejected(test::hostState(), c.sourcePath, c.destinationPath));

  // A pick of -1 marks a rejected image. Image 2 matches through two tags and still ends at -1, so
  // the value is set and not subtracted.
  EXPECT_EQ(c.rows("SELECT id_local, pick FROM Kavro_images ORDER BY id_local"),
            (Rows{"1|-1", "2|-1", "3|0", "4|0", "5|0", "6|-1"}));
  EXPECT_EQ(c.rows("SELECT count(*) FROM Kavro_images"), Rows{"6"});
  EXPECT_EQ(c.sourceBytes(), before) << "the organizer catalog changed";
}

TEST(MarkHiddenAsRejected, WithoutHiddenNsNothingChanges) {
  test::FixupCatalogs c;
  // The tag's own name does not matter: without a parent called hidden_ns, a tag named Hidden
  // hides nothing.
  c.tag(11, 0, "Hidden").image(1).link(1, 11);
  EXPECT_TRUE(markQVLHiddenAsTNRejected(test::hostState(), c.sourcePath, c.destinationPath));
  EXPECT_EQ(c.rows("SELECT pick FROM Kavro_images"), Rows{"0"});
}

TEST(MarkHiddenAsRejected, ACatalogWithoutTagTablesRaises) {
  test::FixupCatalogs c;
  c.image(1);
  c.source.exec("DROP TABLE tag_table");
  EXPECT_THROW(markQVLHiddenAsTNRejected(test::hostState(), c.sourcePath, c.destinationPath), host::ScriptError);
}

}  // namespace
}  // namespace varnholt
