/*
 * Checks how stacks of the source become folder stacks and collection stacks in the destination.
 * Both steps read the media stack and version stack tables, drop members that don't qualify, and
 * write a stack only when at least two remain. A folder stack needs its members in one folder,
 * while a collection stack needs them in the same collection. Ids come from a counter with a known
 * start, so the tests can compare whole rows.
 */
#include "modules/copy/QVLUpgradeCopyFromQVLStacks.h"

#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"
#include <gtest/gtest.h>

#include "tests/TagCatalogFixture.h"

namespace varnholt::test {
namespace {

namespace copy = QVLUpgradeCopyFromQVL;
using Rows = std::vector<std::string>;

// Media 1 to 3 in /a/, 4 and 5 in /b/ on volume 1; medium 6 in /a/ on volume 2.
constexpr const char* kMedia = R"(
INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, NULL), (2, 'network_drive', NULL, '//nas', NULL);
INSERT INTO media_table VALUES (1, 1, '/a/1.jpg', 'image/jpeg'), (2, 1, '/a/2.jpg', 'image/jpeg'),
  (3, 1, '/a/3.jpg', 'image/jpeg'), (4, 1, '/b/4.jpg', 'image/jpeg'), (5, 1, '/b/5.jpg', 'image/jpeg'),
  (6, 2, '/a/6.jpg', 'image/jpeg');
)";

// The media that became images. Members outside this set are ignored, which one case uses by
// passing only medium 1.
const copy::ImageIDSet kAllImages{1, 2, 3, 4, 5, 6};

// Folder stacks as "stack: members in position order", stacks in id order.
Rows folderStacks(TagCatalogs& c) {
  // group_concat has no ordering of its own, so the inner select sorts the members by position
  // first.
  return c.rows("SELECT group_concat(image, ',') FROM (SELECT stack, image FROM KxLibraryFolderStackImage "
                "ORDER BY stack, position) GROUP BY stack ORDER BY stack");
}

TEST(MigrateFolderStacks, Cases) {
  struct Case { const char* name; const char* rows; copy::ImageIDSet images; Rows want; };
  // The first member decides the folder: with 1, 4, 5 the stack belongs to /a/, and 4 and 5 form
  // none although they share /b/. Media stacks come before version stacks, and an image joins one
  // stack at most. If the first member is already taken, the whole stack is dropped; if a later
  // one is, only that member goes, so 3, 2, 1 shrinks to 3 alone and gives nothing.
  const Case cases[] = {
      {"three in one folder, by media_index",
       "INSERT INTO media_stack_to_media_table VALUES (3, 70, 0), (1, 70, 2), (2, 70, 1);", kAllImages, {"3,2,1"}},
      {"members in another folder left out",
       "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (4, 70, 1), (2, 70, 2);", kAllImages, {"1,2"}},
      {"one member left in the folder: no stack",
       "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (4, 70, 1), (5, 70, 2);", kAllImages, {}},
      {"same stored folder on another volume is another folder",
       "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (6, 70, 1);", kAllImages, {}},
      {"only one member became an image",
       "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (2, 70, 1);", {1}, {}},
      {"later member of a version stack already in a media stack",
       "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (2, 70, 1);"
       "INSERT INTO version_stack_to_media_table VALUES (3, 80, 0), (2, 80, 1), (1, 80, 2);", kAllImages, {"1,2"}},
      {"first member already in a kept stack",
       "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (2, 70, 1);"
       "INSERT INTO version_stack_to_media_table VALUES (1, 80, 0), (3, 80, 1), (2, 80, 2), (4, 81, 0), (5, 81, 1);",
       kAllImages, {"1,2", "4,5"}},
      {"a member listed twice counts once",
       "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (1, 70, 1);", kAllImages, {}},
      {"no stack rows", "", kAllImages, {}},
  };
  for (const auto& k : cases) {
    // Each case gets new catalogs, so neither rows nor ids carry over from the case before.
    TagCatalogs c(std::string(kMedia) + k.rows);
    copy::migrateFolderStacks(c.source(), c.destination(), countingFrom(9000), k.images);
    EXPECT_EQ(folderStacks(c), k.want) << k.name;
  }
}

// The stack takes its id before its members, hence 9000 and then 9001 and 9002. Positions start at
// 1, although media_index starts at 0.
TEST(MigrateFolderStacks, RowsAndIdentifiers) {
  TagCatalogs c(std::string(kMedia) + "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (2, 70, 1);");
  copy::migrateFolderStacks(c.source(), c.destination(), countingFrom(9000), kAllImages);
  EXPECT_EQ(c.rows("SELECT id_local, collapsed, length(id_global) FROM KxLibraryFolderStack"), Rows{"9000|1|36"});
  EXPECT_EQ(c.rows("SELECT id_local, stack, image, position, collapsed FROM KxLibraryFolderStackImage ORDER BY id_local"),
            (Rows{"9001|9000|1|1|1", "9002|9000|2|2|1"}));
}

TEST(MigrateFolderStacks, InsertErrorIsLoggedAndEarlierRowsKept) {
  TagCatalogs c(std::string(kMedia) + "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (2, 70, 1), "
                                      "(4, 71, 0), (5, 71, 1);");
  // Lets stack 70 through and refuses the first member of stack 71. RAISE(ABORT) undoes only the
  // failing statement and leaves the surrounding transaction open, so the rows written earlier can
  // still be committed.
  c.destination().exec("CREATE TRIGGER refuse BEFORE INSERT ON KxLibraryFolderStackImage WHEN NEW.image = 4 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  LogCapture log(host::LogLevel::error);
  EXPECT_NO_THROW(copy::migrateFolderStacks(c.source(), c.destination(), countingFrom(9000), kAllImages));
  EXPECT_EQ(log.count(host::LogLevel::error, "refused"), 1u);
  // What was written before the error is committed: a new transaction can begin and sees it.
  EXPECT_NO_THROW(c.destination().exec("BEGIN"));
  EXPECT_NO_THROW(c.destination().exec("COMMIT"));
  EXPECT_EQ(folderStacks(c), Rows{"1,2"});
  // Stack 70 used ids 9000 to 9002. The row of stack 71 had been written as 9003 before its member
  // was refused, and it stays.
  EXPECT_EQ(c.rows("SELECT id_local FROM KxLibraryFolderStack ORDER BY id_local"), (Rows{"9000", "9003"}));
}

// An error in reading the source reaches the caller, in contrast to the failed insert above, which
// is only logged. The bare database has no tables, so the first read fails.
TEST(MigrateFolderStacks, UnreadableSourceRaises) {
  TagCatalogs c(kMedia);
  client::KxSQLiteDatabase bare(test::hostState(), ":memory:");
  EXPECT_THROW(copy::migrateFolderStacks(bare, c.destination(), countingFrom(9000), kAllImages), host::ScriptError);
}

// Collection 40 holds media 1, 2 and 4; collection 41 holds 3; 42 is a group, not a collection.
constexpr const char* kAlbumLinks = R"(
INSERT INTO tag_to_media_table VALUES (1, 40, 0), (2, 40, 1), (4, 40, 2), (3, 41, 0), (1, 42, 0), (2, 42, 1);
)";

// The creationId is what sets a collection apart from a group. Group 42 is linked to media 1 and
// 2, so it would gain a stack if that check were missing.
void addCollections(TagCatalogs& c) {
  c.destination().execScript(
      "INSERT INTO KxLibraryCollection (id_local, creationId, name) VALUES "
      "(40, 'com.kavro.kx.library.collection', 'A'), (41, 'com.kavro.kx.library.collection', 'B'), "
      "(42, 'com.kavro.kx.library.group', 'G');");
}

TEST(MigrateCollectionStacks, MembersInEachAlbumWhateverTheirFolder) {
  // Stack 70: 1, 2, 3 (one folder); stack 71: 1 would repeat, so 4 and 5 (version stack).
  TagCatalogs c(std::string(kMedia) + kAlbumLinks +
                "INSERT INTO media_stack_to_media_table VALUES (1, 70, 0), (3, 70, 1), (2, 70, 2);"
                "INSERT INTO version_stack_to_media_table VALUES (4, 71, 0), (1, 71, 1);");
  addCollections(c);
  copy::migrateFolderStacks(c.source(), c.destination(), countingFrom(9000), kAllImages);
  // Starts at 9100 to keep these ids apart from those of the folder stacks written just before.
  copy::migrateCollectionStacks(c.source(), c.destination(), countingFrom(9100), kAllImages);
  // The folder stack of three; in album 40 the two of its members there; 4 joins no stack
  // with 1, which a media stack holds already.
  EXPECT_EQ(folderStacks(c), Rows{"1,3,2"});
  // Joins on the collection as well as the stack id, so a member row that names the wrong
  // collection would drop out of the result.
  EXPECT_EQ(c.rows("SELECT s.collection, group_concat(i.image, ',') FROM KxLibraryCollectionStack s, "
                   "(SELECT * FROM KxLibraryCollectionStackImage ORDER BY position) i "
                   "WHERE i.stack = s.id_local AND i.collection = s.collection GROUP BY s.id_local ORDER BY s.id_local"),
            Rows{"40|1,2"});
  // Stack 70 runs 1, 3, 2, but medium 3 isn't in album 40. The remaining two are numbered 1 and 2
  // without a gap. Album 41 holds only medium 3, too few for a stack.
  EXPECT_EQ(c.rows("SELECT id_local, collection, stack, image, position, collapsed FROM KxLibraryCollectionStackImage "
                   "ORDER BY id_local"),
            (Rows{"9101|40|9100|1|1|1", "9102|40|9100|2|2|1"}));
}

// The first pass has album links but no collection rows; the second adds the collections while the
// source has no stack rows.
TEST(MigrateCollectionStacks, NoCollectionsOrNoStacksWriteNothing) {
  for (bool withCollections : {false, true}) {
    TagCatalogs c(std::string(kMedia) + kAlbumLinks);
    if (withCollections) addCollections(c);
    copy::migrateCollectionStacks(c.source(), c.destination(), countingFrom(9100), kAllImages);
    EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryCollectionStack"), Rows{"0"});
  }
}

}  // namespace
}  // namespace varnholt::test
