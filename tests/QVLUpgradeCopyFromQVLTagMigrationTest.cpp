/*
 * Checks how tags, face rectangles and albums of an organizer catalog become keywords, faces and
 * collections of a new catalog. The tests write tag rows as SQL into a small source catalog, run
 * one migration step against an empty or prepared destination, and compare the resulting rows as
 * text, with columns joined by "|" and NULL shown as nil. The first groups cover the building
 * blocks, genealogy strings and the namespace tree, on which the keyword and collection tests
 * rest. The last group starts from rows already in the destination and gives them new ids, where
 * parents, genealogies and references must all change together. Collection stacks take the id map
 * that the collection step returns, so they come after it.
 */
#include "modules/copy/QVLUpgradeCopyFromQVLTagMigration.h"

#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "modules/source/QVLUpgradePathMappings.h"
#include "tests/TagCatalogFixture.h"
#include "tools/SampleImageFile.h"

namespace varnholt::test {
namespace {

namespace tags = QVLUpgradeCopyFromQVLTagMigration;
using Rows = std::vector<std::string>;

// Namespaces 10 (user_ns), 11 (person_ns), 12 (collection_ns), 13 (rejected_face_ns).
constexpr const char* kNamespaces = R"(
INSERT INTO tag_table VALUES (10, 0, 'user_ns', NULL), (11, 0, 'person_ns', NULL),
  (12, 0, 'collection_ns', NULL), (13, 0, 'rejected_face_ns', NULL);
)";

// The argument is SQL text, whole statements rather than bare rows, and it runs after the
// namespace insert. An empty string gives a catalog that has the four namespaces and no tags. The
// namespaces have parent 0, so tags hang under 10 to 13.
std::string withNamespaces(const std::string& rows) { return std::string(kNamespaces) + rows; }

// ---- genealogy ----

TEST(Genealogy, SegmentCountsEveryDigit) {
  // A segment is a slash, the number of digits in the id, then the id: 42 has two digits and gives
  // "/242". From ten digits on the count itself takes two characters, so 1000000000 gives "/10"
  // followed by the id. The last case is the largest signed 64-bit value, with 19 digits.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "/11"}, {7, "/17"}, {42, "/242"}, {999999999, "/9999999999"},
      {1000000000, "/101000000000"}, {9223372036854775807, "/199223372036854775807"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(tags::genealogySegment(id), want) << id;
}

TEST(Genealogy, RemapRewritesEverySegment) {
  // The keys are old ids and the values new ones. "/11/225/247" splits into ids 1, 25 and 47, and
  // each segment is built again from its new id, giving "/291/292/293".
  const tags::IdMap example{{1, 91}, {25, 92}, {47, 93}};
  // These ids change their digit count in both directions, so the count has to be worked out anew
  // and not copied: 1234567890 becomes 5 and "/10..." shrinks to "/15", while 7 becomes an
  // eleven-digit id and "/17" grows to "/11" plus that id.
  const tags::IdMap longIds{{1234567890, 5}, {7, 12345678901}, {123456789012, 8}};
  // The map is held by reference, so it must be bound to a named map that outlives the table, as
  // both maps above do.
  struct Case { const char* name; const tags::IdMap& map; const char* in; const char* want; };
  const Case cases[] = {
      {"renumbering example", example, "/11/225/247", "/291/292/293"},
      {"root alone", example, "/11", "/291"},
      {"ten digits in", longIds, "/101234567890/17", "/15/1112345678901"},
      {"twelve digits in", longIds, "/12123456789012", "/18"},
      {"unmapped id dropped", example, "/11/299/247", "/291/293"},
      {"count that fits no id dropped", example, "/11/3225", "/291"},
      {"not a segment dropped", example, "/11/x25/", "/291"},
      {"empty", example, "", ""},
  };
  // A segment that cannot be mapped vanishes without a gap: "/11/299/247" keeps the new ids of 1
  // and 47 and closes up to "/291/293". An empty genealogy stays empty.
  for (const auto& c : cases) EXPECT_EQ(tags::remapGenealogy(c.in, c.map), c.want) << c.name;
}

// ---- tree loading ----

TEST(LoadNamespaceTree, PreOrderWithGenealogiesAndQueryOrder) {
  // Siblings 30 then 20, as the table gives them; 21 below 20.
  TagCatalogs c(withNamespaces("INSERT INTO tag_table VALUES (30, 10, 'B', NULL), (20, 10, 'A', NULL), "
                               "(21, 20, 'A1', NULL), (40, 11, 'Ann', NULL);"));
  auto tree = tags::loadNamespaceTree(c.source(), "user_ns");
  ASSERT_TRUE(tree);
  // Pre-order means a tag comes before its children, and siblings keep the order of the table, not
  // of their ids: 30 first, then 20 with 21 directly after it.
  EXPECT_EQ(tags::flattenTagIds(tree), (std::vector<std::int64_t>{30, 20, 21}));
  ASSERT_EQ(tree->topLevel.size(), 2u);
  // The entries of topLevel and children are positions in nodes, whereas parent holds a tag id.
  // Mixing the two would read the wrong node.
  const auto& a = tree->nodes[tree->topLevel[1]];
  EXPECT_EQ(a.id, 20);
  // A tag directly below the namespace has no parent, and its genealogy starts with its own
  // segment. The namespace id 10 appears in neither.
  EXPECT_FALSE(a.parent);
  EXPECT_EQ(a.genealogy, "/220");
  ASSERT_EQ(a.children.size(), 1u);
  const auto& a1 = tree->nodes[a.children[0]];
  EXPECT_EQ(a1.parent, 20);
  EXPECT_EQ(a1.genealogy, "/220/221");
  EXPECT_EQ(a1.name, host::Value("A1"));

  // An unknown namespace gives no tree at all, and flattening that gives an empty list, so callers
  // can pass the result on without testing it first.
  EXPECT_FALSE(tags::loadNamespaceTree(c.source(), "no_such_ns"));
  EXPECT_TRUE(tags::flattenTagIds(std::nullopt).empty());
}

TEST(LoadNamespaceTree, CyclesAndRepeatsAreSkippedWithAWarning) {
  struct Case { const char* name; const char* rows; std::vector<std::int64_t> want; };
  // Each case holds exactly one row that would make the walk meet an id it has already seen, or
  // the id 0. That row is left out, the tags reached before it stay, and one warning is logged. In
  // the second case 20 leads to 21, and the row placing 20 below 21 is the one skipped.
  const Case cases[] = {
      {"own parent", "INSERT INTO tag_table VALUES (20, 10, 'A', NULL), (20, 20, 'A again', NULL);", {20}},
      {"ancestor below itself",
       "INSERT INTO tag_table VALUES (20, 10, 'A', NULL), (21, 20, 'B', NULL), (20, 21, 'A below B', NULL);", {20, 21}},
      {"namespace below a tag", "INSERT INTO tag_table VALUES (20, 10, 'A', NULL), (10, 20, 'user_ns', NULL);", {20}},
      // A tag of id 0 would have every namespace tag as its children.
      {"id zero", "INSERT INTO tag_table VALUES (0, 10, 'zero', NULL), (20, 10, 'A', NULL);", {20}},
  };
  for (const auto& k : cases) {
    TagCatalogs c(withNamespaces(k.rows));
    LogCapture log(host::LogLevel::warn);
    EXPECT_EQ(tags::flattenTagIds(tags::loadNamespaceTree(c.source(), "user_ns")), k.want) << k.name;
    EXPECT_EQ(log.count(host::LogLevel::warn), 1u) << k.name;
  }
}

TEST(LoadNamespaceTree, VeryDeepChainIsFlattenedWithoutRecursion) {
  // 50,000 levels: tag 100 under user_ns, each next tag under the one before.
  TagCatalogs c(withNamespaces(
      "WITH RECURSIVE chain(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM chain WHERE i < 50099) "
      "INSERT INTO tag_table SELECT i, CASE WHEN i = 100 THEN 10 ELSE i - 1 END, 'level ' || i, NULL FROM chain;"));
  // The capture has to exist before the load, since the warning checked at the end is logged while
  // the tree is built.
  LogCapture log(host::LogLevel::warn);
  auto tree = tags::loadNamespaceTree(c.source(), "user_ns");
  ASSERT_TRUE(tree);
  // Every tag is kept; those below the limit hang under the tag at the limit.
  auto ids = tags::flattenTagIds(tree);
  ASSERT_EQ(ids.size(), 50000u);
  EXPECT_EQ(ids.back(), 50099);
  // Tag 100 is on level 1, so level n holds tag 100 + n - 1. The anchor is the tag on the last
  // level allowed, and every tag with a larger id must have it as its direct parent.
  const std::int64_t anchor = 100 + static_cast<std::int64_t>(tags::kMaxTagDepth) - 1;
  size_t longest = 0;
  for (const auto& node : tree->nodes) {
    // Each segment starts with one slash, so counting slashes gives the depth of a node.
    longest = std::max(longest, static_cast<size_t>(std::count(node.genealogy.begin(), node.genealogy.end(), '/')));
    if (node.id > anchor) {
      EXPECT_EQ(node.parent, anchor) << node.id;
    }
  }
  // One level more than the limit, because the tags moved under the anchor add their own segment
  // to its genealogy. They are siblings there, so it grows no further. The warning comes once for
  // the whole tree, not once per moved tag.
  EXPECT_EQ(longest, tags::kMaxTagDepth + 1);
  EXPECT_EQ(log.count(host::LogLevel::warn, "levels deep"), 1u);
}

// ---- keywords ----

TEST(MigrateKeywords, RootRules) {
  struct Case { const char* name; const char* rows; std::int64_t rootID; const char* rootGenealogy; };
  // The root keyword takes id 1 when no tag uses it. Otherwise it takes the largest tag id plus
  // one, counted over the user and person trees together: with 1, 5 and 12 the root is 13, and its
  // genealogy "/213".
  const Case cases[] = {
      {"ids above 1", "INSERT INTO tag_table VALUES (25, 10, 'Beach', NULL), (26, 11, 'Ann', NULL);", 1, "/11"},
      {"id 1 among them", "INSERT INTO tag_table VALUES (1, 10, 'a', NULL), (5, 1, 'b', NULL), (12, 11, 'c', NULL);", 13,
       "/213"},
      {"ids 1, 2, 3", "INSERT INTO tag_table VALUES (1, 10, 'a', NULL), (2, 10, 'b', NULL), (3, 11, 'c', NULL);", 4,
       "/14"},
  };
  for (const auto& k : cases) {
    TagCatalogs c(withNamespaces(k.rows));
    tags::migrateKeywords(c.source(), c.destination());
    EXPECT_EQ(c.rows("SELECT id_local, genealogy, parent, name, lc_name FROM KxLibraryKeyword WHERE parent IS NULL"),
              Rows{std::to_string(k.rootID) + "|" + k.rootGenealogy + "|nil|nil|nil"})
        << k.name;
    // Every row needs a global id, the root included, so both NULL and the empty string count as
    // missing.
    EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryKeyword WHERE id_global IS NULL OR id_global = ''"), Rows{"0"});
  }
}

// The genealogies here begin with the root's segment, unlike those of the loaded tree: Sand is
// "/225/226" below its namespace and "/11/225/226" as a keyword. Top-level tags of both trees get
// the root as parent, and only tags of the person tree carry the type person.
TEST(MigrateKeywords, UserAndPersonTreesUnderOneRoot) {
  TagCatalogs c(withNamespaces("INSERT INTO tag_table VALUES (25, 10, 'Beach', NULL), (30, 11, 'Ann', NULL), "
                               "(26, 25, 'Sand', NULL), (31, 11, 'Bob', NULL);"));
  tags::migrateKeywords(c.source(), c.destination());
  EXPECT_EQ(c.rows("SELECT id_local, genealogy, parent, name, lc_name, keywordType FROM KxLibraryKeyword "
                   "ORDER BY id_local"),
            (Rows{"1|/11|nil|nil|nil|nil", "25|/11/225|1|Beach|beach|nil", "26|/11/225/226|25|Sand|sand|nil",
                  "30|/11/230|1|Ann|ann|person", "31|/11/231|1|Bob|bob|person"}));
}

TEST(MigrateKeywords, WithoutKeywordTagsTheTableIsUntouched) {
  TagCatalogs c(withNamespaces("INSERT INTO tag_table VALUES (40, 12, 'Album', NULL);"));
  const auto before = c.rows("SELECT * FROM KxLibraryKeyword ORDER BY id_local");
  // A new catalog already holds keywords. Without this check the comparison below could pass on
  // two empty results and show nothing. An album is no keyword tag, so neither a root is added nor
  // the existing rows removed.
  ASSERT_FALSE(before.empty());
  tags::migrateKeywords(c.source(), c.destination());
  EXPECT_EQ(c.rows("SELECT * FROM KxLibraryKeyword ORDER BY id_local"), before);
}

TEST(MigrateKeywords, PeopleOnly) {
  // No user_ns tag at all.
  TagCatalogs c("INSERT INTO tag_table VALUES (11, 0, 'person_ns', NULL), (30, 11, 'Ann', NULL), (31, 11, 'Bob', NULL);");
  // A missing user tree counts as an empty one. The root is still written, because the person tags
  // need a parent.
  tags::migrateKeywords(c.source(), c.destination());
  EXPECT_EQ(c.rows("SELECT id_local, parent, keywordType FROM KxLibraryKeyword ORDER BY id_local"),
            (Rows{"1|nil|nil", "30|1|person", "31|1|person"}));
}

TEST(MigrateKeywords, ChainIsWrittenParentFirst) {
  std::string rows = withNamespaces("");
  // Tag 100 hangs under the namespace and each later tag under the one before it, down to 109.
  for (int i = 0; i < 10; ++i)
    rows += "INSERT INTO tag_table VALUES (" + std::to_string(100 + i) + ", " + std::to_string(i ? 99 + i : 10) +
            ", 'k" + std::to_string(i) + "', NULL);";
  TagCatalogs c(rows);
  tags::migrateKeywords(c.source(), c.destination());
  // Rows in insertion order: each parent before its child, each genealogy its parent's plus its own segment.
  auto written = c.destination().gatherArrayOfArray("SELECT id_local, parent, genealogy FROM KxLibraryKeyword ORDER BY rowid");
  ASSERT_EQ(written.size(), 11u);
  // Row 0 is the root and row 1 is tag 100, its child. From row 2 on, each row is compared with
  // the one just before it, which in a single chain must be its parent. The genealogy has to be
  // the parent's with one segment added.
  for (size_t i = 2; i < written.size(); ++i) {
    EXPECT_EQ(written[i][1], written[i - 1][0]);
    EXPECT_EQ(*written[i][2].text(), *written[i - 1][2].text() + tags::genealogySegment(*written[i][0].integer()));
  }
}

TEST(MigrateKeywords, NamesArriveUnchanged) {
  // Quotes, a piece of SQL, characters outside ASCII and format placeholders would each be
  // altered, or break the statement, if a name were pasted into SQL or used as a format string
  // instead of being bound.
  const char* names[] = {"O'Brien \"Junior\"", "x'); DROP TABLE KxLibraryKeyword; --", "Zoë 日本 🙂", "%s %d ?"};
  // Bound into the organizer catalog too, so the fixture pastes none of them.
  TagCatalogs c(withNamespaces(""), [&](host::KxSQLiteDatabase& db) {
    for (int i = 0; i < 4; ++i) db.exec("INSERT INTO tag_table VALUES (?, 10, ?, NULL)", 20 + i, names[i]);
  });
  tags::migrateKeywords(c.source(), c.destination());
  for (int i = 0; i < 4; ++i) {
    auto row = c.destination().firstRow("SELECT name FROM KxLibraryKeyword WHERE id_local = ?", {20 + i});
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["name"], host::Value(names[i]));
  }
}

// Tag 25 is listed under both namespaces, but id_local can stand for one keyword only. The entry
// from the user tree is the one kept, which shows in the empty keywordType.
TEST(MigrateKeywords, TagInBothTreesIsOneKeyword) {
  TagCatalogs c(withNamespaces("INSERT INTO tag_table VALUES (25, 10, 'Ann', NULL), (25, 11, 'Ann', NULL);"));
  tags::migrateKeywords(c.source(), c.destination());
  EXPECT_EQ(c.rows("SELECT id_local, keywordType FROM KxLibraryKeyword WHERE id_local = 25"), Rows{"25|nil"});
}

// ---- faces ----

TEST(NormaliseFaceRect, ClampsAndDivides) {
  struct Case { const char* name; double x1, y1, x2, y2, w, h; std::optional<tags::FaceRect> want; };
  const double nan = std::nan("");
  // Left and top fall back to 0 when they lie outside the image, so 150 of 100 gives 0 and not 1.
  // Right and bottom have no upper limit, so 130 of 100 gives 1.3, but they are raised to left and
  // top when smaller: 50 to 40 becomes 0.5 to 0.5. A zero size or a value that is not a number
  // gives no rectangle.
  const Case cases[] = {
      {"inside", 10, 20, 60, 80, 100, 100, tags::FaceRect{0.1, 0.2, 0.6, 0.8}},
      {"left beyond width", 150, 20, 160, 80, 100, 100, tags::FaceRect{0, 0.2, 1.6, 0.8}},
      {"right beyond width passes", 10, 20, 130, 80, 100, 100, tags::FaceRect{0.1, 0.2, 1.3, 0.8}},
      {"negative top", 10, -5, 60, 80, 100, 200, tags::FaceRect{0.1, 0, 0.6, 0.4}},
      {"right before left", 50, 20, 40, 10, 100, 100, tags::FaceRect{0.5, 0.2, 0.5, 0.2}},
      {"zero width", 10, 20, 60, 80, 0, 100, std::nullopt},
      {"not a number", nan, 20, 60, 80, 100, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = tags::normaliseFaceRect(c.x1, c.y1, c.x2, c.y2, c.w, c.h);
    // Both sides must agree on whether there is a rectangle before either is read. ASSERT ends the
    // test here, as reading an empty optional would be undefined.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->x1, c.want->x1) << c.name;
    EXPECT_DOUBLE_EQ(got->y1, c.want->y1) << c.name;
    EXPECT_DOUBLE_EQ(got->x2, c.want->x2) << c.name;
    EXPECT_DOUBLE_EQ(got->y2, c.want->y2) << c.name;
  }
}

// Media 1 and 2 are 100x100 on a network drive; medium 3 is not an image of the copy.
std::string faceCatalog(const std::string& faceValues) {
  // Tag 40 is a person, 50 a rejected face and 60 an ordinary keyword. Medium 3 has a size like
  // the others, so only its absence from the image ids passed to the migration keeps its faces
  // out. The caller's statements run last and may therefore change or delete any of these rows.
  return withNamespaces(R"(
INSERT INTO tag_table VALUES (40, 11, 'Ann', NULL), (50, 13, 'not a face', NULL), (60, 10, 'Beach', NULL);
INSERT INTO volume_table VALUES (1, 'network_drive', NULL, '//server/share', NULL);
INSERT INTO media_table VALUES (1, 1, '/a.jpg', 'image/jpeg'), (2, 1, '/b.jpg', 'image/jpeg'), (3, 1, '/c.jpg', 'image/jpeg');
INSERT INTO metadata_description_table VALUES (1, 'tiff:ImageWidth'), (2, 'tiff:ImageHeight'), (3, 'qvl:FaceData');
INSERT INTO metadata_integer_table VALUES (1, 1, 100), (2, 2, 100), (3, 1, 100), (4, 2, 100), (5, 1, 100), (6, 2, 100);
INSERT INTO media_to_metadata_table VALUES (1, 1), (1, 2), (2, 3), (2, 4), (3, 5), (3, 6);
)") + faceValues;
}

TEST(MigrateFaces, PersonFaceWithLinkAndHistory) {
  // A face value is the tag id, "#", then left, top, right and bottom in pixels. The second value
  // has a further "#x" behind the rectangle, which is ignored.
  TagCatalogs c(faceCatalog("UPDATE tag_table SET id = 12 WHERE id = 40;"
                            "INSERT INTO metadata_string_table VALUES (100, 3, '12#10,20,60,80'), (101, 3, '12#30,30,40,40#x');"
                            "INSERT INTO media_to_metadata_table VALUES (1, 100), (1, 101);"));
  tags::migrateFaces(c.source(), c.destination(), {1, 2});
  // A face keeps the id of its metadata string, 100 and 101. Links and history rows draw their ids
  // from one shared sequence: link 1, history row 2, link 3.
  EXPECT_EQ(c.rows("SELECT id_local, face, tag, userPick, userReject FROM KxLibraryKeywordFace ORDER BY id_local"),
            (Rows{"1|100|12|1|0", "3|101|12|1|0"}));
  EXPECT_EQ(c.rows("SELECT id_local, tl_x, tl_y, tr_x, tr_y, bl_x, bl_y, br_x, br_y, ignored, image, imageOrientation, "
                   "orientation, origination, regionType, touchCount, touchTime, version FROM KxLibraryFace ORDER BY id_local"),
            (Rows{"100|0.1|0.2|0.6|0.2|0.1|0.8|0.6|0.8|nil|1|AB|0|3|1|0|0|1",
                  "101|0.3|0.3|0.4|0.3|0.3|0.4|0.4|0.4|nil|1|AB|0|3|1|0|0|1"}));
  // One history row for the image, numbered after the first link; none for the second face.
  EXPECT_EQ(c.rows("SELECT id_local, image, lastFaceDetector, lastImageOrientation, lastTryStatus, userTouched "
                   "FROM Kavro_libraryImageFaceProcessHistory"),
            Rows{"2|1|1.0|AB|1|1"});
}

TEST(MigrateFaces, WhatIsWrittenPerValue) {
  struct Case { const char* name; const char* value; std::int64_t media; Rows faces; size_t links; };
  // A face is written for tag 0, a rejected face and a person. Only the person gets a link to a
  // keyword, and only the rejected face is marked ignored. A tag of any other kind, a malformed
  // value or a medium outside the copy writes nothing.
  const Case cases[] = {
      {"tag 0", "0#10,20,60,80", 1, {"1|nil"}, 0},
      {"rejected face", "50#10,20,60,80", 1, {"1|1"}, 0},
      {"ordinary keyword", "60#10,20,60,80", 1, {}, 0},
      {"unknown tag", "77#10,20,60,80", 1, {}, 0},
      {"three coordinates", "40#10,20,60", 1, {}, 0},
      {"five coordinates", "40#10,20,60,80,90", 1, {}, 0},
      {"no rectangle", "40", 1, {}, 0},
      {"coordinate not a number", "40#10,twenty,60,80", 1, {}, 0},
      {"tag not a number", "Ann#10,20,60,80", 1, {}, 0},
      {"not an image of the copy", "40#10,20,60,80", 3, {}, 0},
      {"person", "40#10,20,60,80", 2, {"2|nil"}, 1},
  };
  for (const auto& k : cases) {
    TagCatalogs c(faceCatalog("INSERT INTO metadata_string_table VALUES (100, 3, '" + std::string(k.value) +
                              "'); INSERT INTO media_to_metadata_table VALUES (" + std::to_string(k.media) + ", 100);"));
    tags::migrateFaces(c.source(), c.destination(), {1, 2});
    EXPECT_EQ(c.rows("SELECT image, ignored FROM KxLibraryFace"), k.faces) << k.name;
    EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryKeywordFace"), Rows{std::to_string(k.links)}) << k.name;
    // The history row depends on a face being written, not on a link, so tag 0 and the rejected
    // face get one too.
    EXPECT_EQ(c.rows("SELECT count(*) FROM Kavro_libraryImageFaceProcessHistory"),
              Rows{k.faces.empty() ? "0" : "1"}) << k.name;
  }
}

TEST(MigrateFaces, ClampedCoordinates) {
  TagCatalogs c(faceCatalog("INSERT INTO metadata_string_table VALUES (100, 3, '0#150,20,130,80');"
                            "INSERT INTO media_to_metadata_table VALUES (1, 100);"));
  // Left 150 exceeds the width of 100 and becomes 0, while right 130 is stored as 1.3. Tag 0 keeps
  // the keyword table out of this test.
  tags::migrateFaces(c.source(), c.destination(), {1});
  EXPECT_EQ(c.rows("SELECT tl_x, tr_x FROM KxLibraryFace"), Rows{"0|1.3"});
}

// The face takes its id from the string row, so a second medium linked to string 100 would need
// the same id again. The first link wins and the second is dropped with a warning.
TEST(MigrateFaces, ValueLinkedTwiceGivesOneFace) {
  TagCatalogs c(faceCatalog("INSERT INTO metadata_string_table VALUES (100, 3, '40#10,20,60,80');"
                            "INSERT INTO media_to_metadata_table VALUES (1, 100), (2, 100);"));
  LogCapture log(host::LogLevel::warn);
  tags::migrateFaces(c.source(), c.destination(), {1, 2});
  EXPECT_EQ(c.rows("SELECT id_local, image FROM KxLibraryFace"), Rows{"100|1"});
  EXPECT_EQ(c.rows("SELECT face FROM KxLibraryKeywordFace"), Rows{"100"});
  EXPECT_EQ(log.count(host::LogLevel::warn), 1u);
}

// Without a description for the height no pixel rectangle can be turned into fractions. The step
// then ends quietly with no faces instead of raising an error.
TEST(MigrateFaces, MissingDescriptionWritesNothing) {
  TagCatalogs c(faceCatalog("INSERT INTO metadata_string_table VALUES (100, 3, '40#10,20,60,80');"
                            "INSERT INTO media_to_metadata_table VALUES (1, 100);"
                            "DELETE FROM metadata_description_table WHERE identifier = 'tiff:ImageHeight';"));
  tags::migrateFaces(c.source(), c.destination(), {1});
  EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryFace"), Rows{"0"});
}

// The face's orientation comes from the medium's own file: found by its builtin path, or
// by the folder its removable volume is mapped to; a network medium has no file here.
TEST(MigrateFaces, OrientationFromTheFileOfTheMedium) {
  TempDir pictures;
  std::filesystem::create_directory(pictures.path() / "card");
  tools::SampleJpeg picture;
  picture.orientation = 6;
  const auto turned = tools::makeSampleJpeg(picture);
  // The stream is a temporary, closed at the end of its statement, so both pictures are complete
  // on disk before the migration reads them.
  for (const char* name : {"turned.jpg", "card/turned.jpg"})
    std::ofstream(pictures.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(turned.data()), static_cast<std::streamsize>(turned.size()));
  const std::string root = pictures.path().generic_string();
  // All three media share the size rows 1 and 2, but each has its own face string, because one
  // string gives one face only. Media 1 and 3 even have the same path and differ just in their
  // volume.
  TagCatalogs c(withNamespaces(R"(
INSERT INTO tag_table VALUES (40, 11, 'Ann', NULL);
INSERT INTO volume_table VALUES (1, 'network_drive', NULL, '//server/share', NULL), (2, 'builtin_drive', '/', NULL, NULL),
  (3, 'removable_drive', 'E:', NULL, 'Card');
INSERT INTO media_table VALUES (1, 1, '/turned.jpg', 'image/jpeg'), (2, 2, ')" + root + R"(/turned.jpg', 'image/jpeg'),
  (3, 3, '/turned.jpg', 'image/jpeg');
INSERT INTO metadata_description_table VALUES (1, 'tiff:ImageWidth'), (2, 'tiff:ImageHeight'), (3, 'qvl:FaceData');
INSERT INTO metadata_integer_table VALUES (1, 1, 100), (2, 2, 100);
INSERT INTO metadata_string_table VALUES (100, 3, '40#10,20,60,80'), (101, 3, '40#10,20,60,80'), (102, 3, '40#10,20,60,80');
INSERT INTO media_to_metadata_table VALUES (1, 1), (1, 2), (2, 1), (2, 2), (3, 1), (3, 2), (1, 100), (2, 101), (3, 102);
)"));
  QVLUpgradePathMappings::PathMappings mappings;
  QVLUpgradePathMappings::addVolume(mappings, {"Card", root + "/card"});
  {
    // The mappings are in effect only while this object lives, so the migration must run inside
    // the block. The volume named Card then resolves to the card folder.
    QVLUpgradePathMappings::ScopedPathMappings inEffect(test::hostState(), mappings);
    tags::migrateFaces(c.source(), c.destination(), {1, 2, 3});
  }
  // Orientation 6 in the file is stored as DA. The network medium has no file to read and gets AB,
  // the normal orientation. Face and history row must agree.
  EXPECT_EQ(c.rows("SELECT image, imageOrientation FROM KxLibraryFace ORDER BY image"), (Rows{"1|AB", "2|DA", "3|DA"}));
  EXPECT_EQ(c.rows("SELECT image, lastImageOrientation FROM Kavro_libraryImageFaceProcessHistory ORDER BY image"),
            (Rows{"1|AB", "2|DA", "3|DA"}));
}

TEST(OrientationForImage, ReadsEachFileOnceAndFallsBackToNormal) {
  TempDir dir;
  tools::SampleJpeg picture;
  picture.orientation = 6;
  const auto turned = tools::makeSampleJpeg(picture);
  std::ofstream(dir.file("turned.jpg"), std::ios::binary).write(reinterpret_cast<const char*>(turned.data()),
                                                               static_cast<std::streamsize>(turned.size()));
  std::ofstream(dir.file("garbage.jpg")) << "not an image";
  const std::map<std::int64_t, std::string> files{
      {1, dir.file("turned.jpg")}, {2, dir.file("garbage.jpg")}, {3, dir.file("missing.jpg")}};
  int lookups = 0;
  // Counts how often a path is asked for, which shows whether an answer came from the cache. It
  // captures by reference, so files and lookups must outlive it.
  const tags::PathOf paths = [&](std::int64_t media) -> std::optional<std::string> {
    ++lookups;
    auto file = files.find(media);
    return file == files.end() ? std::nullopt : std::optional<std::string>(file->second);
  };
  tags::OrientationCache cache;
  EXPECT_EQ(tags::orientationForImage(test::hostState(), 1, paths, cache), "DA");
  // An unreadable picture, a missing file and a medium without a path all count as normal and
  // raise nothing.
  EXPECT_EQ(tags::orientationForImage(test::hostState(), 2, paths, cache), "AB");
  EXPECT_EQ(tags::orientationForImage(test::hostState(), 3, paths, cache), "AB");
  EXPECT_EQ(tags::orientationForImage(test::hostState(), 4, paths, cache), "AB");  // no path: not on a built-in drive
  // With the file gone, DA can only come from the cache. Four media were asked about, so four
  // lookups remain the total after the fifth call.
  std::filesystem::remove(dir.file("turned.jpg"));
  EXPECT_EQ(tags::orientationForImage(test::hostState(), 1, paths, cache), "DA");
  EXPECT_EQ(lookups, 4);
}

// ---- collections ----

constexpr const char* kAlbums = R"(
INSERT INTO tag_table VALUES (20, 12, 'Trips', NULL), (21, 20, 'Rome', NULL), (22, 20, 'Oslo', NULL), (30, 12, 'Empty', NULL);
)";

TEST(MigrateCollections, GroupsCollectionsAndPositions) {
  TagCatalogs c(withNamespaces(std::string(kAlbums) + R"(
INSERT INTO tag_to_media_table VALUES (1, 21, 0), (2, 21, 1), (3, 21, 2), (4, 21, NULL), (5, 21, -1), (9, 21, 3),
  (1, 22, 5), (1, 22, 7);
)"));
  // Album entries are kept only for images already in the destination, so these rows must exist
  // before the migration runs. Medium 9 is left out on purpose.
  c.destination().execScript("INSERT INTO Kavro_images (id_local, id_global) VALUES (1, 'a'), (2, 'b'), (3, 'c'), "
                             "(4, 'd'), (5, 'e');");
  tags::migrateCollections(c.source(), c.destination());
  // An album with children becomes a group, one without becomes a collection, even if it holds no
  // media like Empty.
  EXPECT_EQ(c.rows("SELECT id_local, creationId, genealogy, parent, name FROM KxLibraryCollection ORDER BY id_local"),
            (Rows{"20|com.kavro.kx.library.group|/220|nil|Trips", "21|com.kavro.kx.library.collection|/220/221|20|Rome",
                  "22|com.kavro.kx.library.collection|/220/222|20|Oslo",
                  "30|com.kavro.kx.library.collection|/230|nil|Empty"}));
  // Medium 9 was not copied and takes no number; medium 1 is in Oslo once.
  EXPECT_EQ(c.rows("SELECT id_local, collection, image, positionInCollection FROM KxLibraryCollectionImage ORDER BY id_local"),
            (Rows{"1|21|1|1", "2|21|2|2", "3|21|3|3", "4|21|4|z", "5|21|5|z", "6|22|1|6"}));
}

// Rome and Oslo lose the segment of Trips and become top-level: "/220/221" turns into "/221" with
// no parent. The medium placed directly in the special album is dropped, while its entry in Rome
// stays.
TEST(MigrateCollections, SpecialAlbumLeavesNoRowAndItsChildrenMoveUp) {
  TagCatalogs c(withNamespaces(std::string(kAlbums) + R"(
UPDATE tag_table SET type_name = 'collection_intel_viiv' WHERE id = 20;
INSERT INTO tag_to_media_table VALUES (1, 20, 0), (1, 21, 0);
)"));
  c.destination().execScript("INSERT INTO Kavro_images (id_local, id_global) VALUES (1, 'a');");
  tags::migrateCollections(c.source(), c.destination());
  EXPECT_EQ(c.rows("SELECT id_local, genealogy, parent FROM KxLibraryCollection ORDER BY id_local"),
            (Rows{"21|/221|nil", "22|/222|nil", "30|/230|nil"}));
  EXPECT_EQ(c.rows("SELECT collection, image FROM KxLibraryCollectionImage"), Rows{"21|1"});
}

// The tag has the special album type but sits under user_ns. Only the namespace makes a tag an
// album, so neither it nor its medium is taken.
TEST(MigrateCollections, WithoutAlbumNamespaceNothingIsWritten) {
  TagCatalogs c("INSERT INTO tag_table VALUES (10, 0, 'user_ns', NULL), (20, 10, 'Beach', 'collection_intel_viiv');"
                "INSERT INTO tag_to_media_table VALUES (1, 20, 0);");
  c.destination().execScript("INSERT INTO Kavro_images (id_local, id_global) VALUES (1, 'a');");
  tags::migrateCollections(c.source(), c.destination());
  EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryCollection"), Rows{"0"});
  EXPECT_EQ(c.rows("SELECT count(*) FROM KxLibraryCollectionImage"), Rows{"0"});
}

// ---- renumbering ----

TEST(FixKeywordIDs, RenumbersRowsReferencesAndRecordsTheMap) {
  TagCatalogs c("");
  auto& d = c.destination();
  // The keywords of a new catalog are removed first, since they already use id 1 and would also
  // take numbers from the sequence starting at 91.
  d.execScript(R"(
DELETE FROM KxLibraryKeyword;
INSERT INTO KxLibraryKeyword (id_local, genealogy, parent, name) VALUES (1, '/11', NULL, NULL), (25, '/11/225', 1, 'a'),
  (47, '/11/225/247', 25, 'b');
INSERT INTO KxLibraryKeywordFace (id_local, face, tag) VALUES (1, 500, 25);
INSERT INTO KxLibraryKeywordImage (id_local, image, tag) VALUES (1, 7, 47);
)");
  // New ids are handed out in ascending order of the old ones: 1, 25 and 47 become 91, 92 and 93.
  // The returned map and the table qvlKwdToTNKwd must hold the same pairs, and the face and image
  // links follow them.
  auto map = tags::fixKeywordIDs(d, countingFrom(91));
  EXPECT_EQ(map, (tags::IdMap{{1, 91}, {25, 92}, {47, 93}}));
  EXPECT_EQ(c.rows("SELECT id_local, parent, genealogy FROM KxLibraryKeyword ORDER BY id_local"),
            (Rows{"91|nil|/291", "92|91|/291/292", "93|92|/291/292/293"}));
  EXPECT_EQ(c.rows("SELECT tag FROM KxLibraryKeywordFace"), Rows{"92"});
  EXPECT_EQ(c.rows("SELECT tag FROM KxLibraryKeywordImage"), Rows{"93"});
  EXPECT_EQ(c.rows("SELECT qvlID, tnID FROM qvlKwdToTNKwd ORDER BY qvlID"), (Rows{"1|91", "25|92", "47|93"}));
}

TEST(FixKeywordIDs, TenDigitIdsKeepTheirGenealogy) {
  TagCatalogs c("");
  auto& d = c.destination();
  d.execScript("DELETE FROM KxLibraryKeyword;"
               "INSERT INTO KxLibraryKeyword (id_local, genealogy, parent) VALUES (1, '/11', NULL), "
               "(1234567890, '/11/101234567890', 1);");
  tags::fixKeywordIDs(d, countingFrom(99999999999));
  // The first new id has 11 digits and the next one, 100000000000, has 12, so the two segments of
  // one genealogy carry different counts, "/11" and "/12".
  EXPECT_EQ(c.rows("SELECT id_local, parent, genealogy FROM KxLibraryKeyword ORDER BY id_local"),
            (Rows{"99999999999|nil|/1199999999999", "100000000000|99999999999|/1199999999999/12100000000000"}));
}

TEST(FixKeywordIDs, EmptyTableStillMakesTheMapTable) {
  TagCatalogs c("");
  c.destination().exec("DELETE FROM KxLibraryKeyword");
  // The map table is created even when there is nothing to renumber, so a later query on it finds
  // no rows instead of failing.
  EXPECT_TRUE(tags::fixKeywordIDs(c.destination(), countingFrom(500)).empty());
  EXPECT_EQ(c.rows("SELECT count(*) FROM qvlKwdToTNKwd"), Rows{"0"});
}

TEST(FixKeywordIDs, IdAlreadyInUseIsRefusedAndNothingChanges) {
  TagCatalogs c("");
  const auto before = c.rows("SELECT * FROM KxLibraryKeyword ORDER BY id_local");
  // The new catalog's keywords are 1 to 4: a source starting at 3 would merge references.
  EXPECT_THROW(tags::fixKeywordIDs(c.destination(), countingFrom(3)), host::ScriptError);
  EXPECT_EQ(c.rows("SELECT * FROM KxLibraryKeyword ORDER BY id_local"), before);
}

// Collections 20 and 21 become 1000 and 1001, four digits each, hence "/41000/41001". The stack
// tables refer to collections by the old ids until the second call.
TEST(FixCollectionIDs, MapRewritesCollectionsImagesAndAllStackTables) {
  TagCatalogs c("");
  auto& d = c.destination();
  d.execScript(R"(
INSERT INTO KxLibraryCollection (id_local, genealogy, parent, name) VALUES (20, '/220', NULL, 'Trips'), (21, '/220/221', 20, 'Rome');
INSERT INTO KxLibraryCollectionImage (id_local, collection, image) VALUES (1, 21, 7);
INSERT INTO KxLibraryCollectionStack (id_local, collection) VALUES (300, 21);
INSERT INTO KxLibraryCollectionStackImage (id_local, collection, stack, image) VALUES (301, 21, 300, 7);
INSERT INTO KxLibraryCollectionStackData (id_local, collection, stack) VALUES (302, 20, 300);
)");
  auto map = tags::fixCollectionIDs(d, countingFrom(1000));
  // Uses the map returned by the call before it. By then the old ids are gone from the collection
  // table, so the map is what ties the stack rows to the new ids.
  tags::fixCollectionStackIDs(d, map);
  EXPECT_EQ(c.rows("SELECT id_local, parent, genealogy FROM KxLibraryCollection ORDER BY id_local"),
            (Rows{"1000|nil|/41000", "1001|1000|/41000/41001"}));
  EXPECT_EQ(c.rows("SELECT collection FROM KxLibraryCollectionImage"), Rows{"1001"});
  EXPECT_EQ(c.rows("SELECT collection FROM KxLibraryCollectionStack"), Rows{"1001"});
  EXPECT_EQ(c.rows("SELECT collection FROM KxLibraryCollectionStackImage"), Rows{"1001"});
  EXPECT_EQ(c.rows("SELECT collection FROM KxLibraryCollectionStackData"), Rows{"1000"});
  // The map table belongs to keywords alone. Renumbering collections must not create it.
  EXPECT_EQ(c.rows("SELECT count(*) FROM sqlite_master WHERE name = 'qvlKwdToTNKwd'"), Rows{"0"});
}

}  // namespace
}  // namespace varnholt::test
