/*
 * Runs the whole copy from an organizer catalog file to a new catalog file and checks what holds
 * across its steps. Each test fills a source catalog, closes it, calls copyFromQVLImp with a
 * progress function, then opens the destination again to look at the result. The tests cover the
 * first id the copy may hand out, the order of the steps, stopping through the progress function,
 * and the two ways a source can be refused. The id counter stored in the destination ties them
 * together, as it must end up above every id drawn from it.
 */
#include "modules/copy/QVLUpgradeCopyFromQVL.h"

#include <gtest/gtest.h>

#include "host/db/KxCatalogFile_worker.h"
#include "tests/OrganizerFixture.h"

namespace varnholt {
namespace {

using host::KxSQLiteDatabase;
using host::OpenMode;
using host::Value;
using QVLUpgradeCopyFromQVL::copyFromQVLImp;

// Opens the catalog afresh and read-only, so it sees what was really stored. The counter table
// must hold a row with an integer, since the result is read unchecked.
std::int64_t storedCounter(const std::string& catalog) {
  KxSQLiteDatabase db(catalog, OpenMode::readOnly);
  return *db.firstRow("SELECT value FROM KxEntityCounter")->at(0).integer();
}

void setCounter(const std::string& catalog, std::int64_t value) {
  ASSERT_TRUE(host::KxCatalogFile_worker::getLocalIDIterAndUpdater(catalog).setCounter(value));
}

// Smallest and largest id_local drawn from the counter during the copy.
std::pair<std::int64_t, std::int64_t> freshIDRange(const std::string& catalog) {
  // The four tables are those whose rows take new ids during the copy. At least one of them must
  // have a row, because min and max of nothing are NULL.
  KxSQLiteDatabase db(catalog, OpenMode::readOnly);
  auto row = db.firstRow(
      "SELECT min( id ), max( id ) FROM ( SELECT id_local AS id FROM KxLibraryRootFolder UNION ALL SELECT id_local FROM "
      "KxLibraryFolder UNION ALL SELECT id_local FROM KxLibraryFile UNION ALL SELECT id_local FROM KxVideoInfo )");
  return {*row->at(0).integer(), *row->at(1).integer()};
}

struct FloorCase {
  const char* name;
  std::int64_t largestMedia;
  std::optional<std::int64_t> largestTag;
  std::int64_t counter;
  std::int64_t wantFirstFresh;
};
// The floor is the larger of the highest media and tag ids plus 1000, and a missing tag counts as
// 0. With 5000 and 7000 it is 8000, and with 10 and no tag 1010. A counter already above the
// floor, such as 9000, is used as it stands.
const FloorCase kFloors[] = {
    {"TagIdSetsTheFloor", 5000, 7000, 120, 8000},
    {"MediaIdSetsTheFloor", 7000, 5000, 120, 8000},
    {"CounterAboveTheFloorIsKept", 5000, 7000, 9000, 9000},
    {"NoTagsCountsAsZero", 10, std::nullopt, 120, 1010},
};
class IdentifierFloor : public testing::TestWithParam<FloorCase> {};
TEST_P(IdentifierFloor, FreshIdsStartAtTheFloorOrTheCounter) {
  const auto& k = GetParam();
  test::CopyCatalogs c;
  c.source.media(1, "C:/P/a.jpg").media(k.largestMedia, "C:/P/Q/b.mov", "video/quicktime");
  c.source.integer(k.largestMedia, "xmpDM:Duration", 2000);
  if (k.largestTag) c.source.tag(*k.largestTag);
  c.source.close();
  setCounter(c.destination, k.counter);

  EXPECT_TRUE(copyFromQVLImp(test::hostState(), c.source.path(), c.destination, [](double) { return true; }));
  auto [first, last] = freshIDRange(c.destination);
  // Images keep their media ids, so new ids have to start above all of those or two kinds of row
  // could share one.
  EXPECT_EQ(first, k.wantFirstFresh);
  // Root, its folder, Q/, two files, one video record.
  EXPECT_EQ(last, k.wantFirstFresh + 5);
  EXPECT_GT(storedCounter(c.destination), last);
  KxSQLiteDatabase db(c.destination, OpenMode::readOnly);
  EXPECT_EQ(db.gatherArray("SELECT id_local FROM Kavro_images ORDER BY id_local"),
            (std::vector<Value>{1, k.largestMedia}));
}
INSTANTIATE_TEST_SUITE_P(Cases, IdentifierFloor, testing::ValuesIn(kFloors),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(CopyFromQVLImp, ProgressAnsweringFalseFromHalfWayStopsTheLaterStepsOnly) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/P/a.jpg").media(2, "C:/P/b.mov", "video/quicktime").integer(2, "xmpDM:Duration", 1500);
  c.source.tag(3);
  c.source.close();
  std::vector<double> asked;
  test::LogCapture log;
  bool result = copyFromQVLImp(test::hostState(), c.source.path(), c.destination, [&](double f) {
    asked.push_back(f);
    // Answers false from 0.5 on, so the folders, images and video durations are done and the
    // keyword step is the first one skipped.
    return f < 0.5;
  });
  EXPECT_FALSE(result);
  // The function is still asked for every remaining step after the first false, up to 1. Only the
  // work is left out.
  EXPECT_EQ(asked, (std::vector<double>{0.1, 0.45, 0.45, 0.5, 0.55, 0.6, 0.7, 0.8, 0.9, 1}));
  KxSQLiteDatabase db(c.destination, OpenMode::readOnly);
  EXPECT_EQ(db.firstRow("SELECT count(*) FROM Kavro_images")->at(0), Value(2));
  // The duration of 1500 is stored as 1.5, a thousandth of the source value.
  EXPECT_EQ(db.firstRow("SELECT duration FROM KxVideoInfo")->at(0), Value(1.5));
  // The largest id in the source is tag 3, so the counter is 3 plus 1000.
  EXPECT_EQ(storedCounter(c.destination), 1003);  // raised before the copy, not stored after the cancel
  EXPECT_EQ(log.count(host::LogLevel::trace, "about to set video durations"), 1u);
  EXPECT_EQ(log.count(host::LogLevel::trace, "about to migrateKeywords"), 0u);
  EXPECT_EQ(log.count(host::LogLevel::trace, "about to fixCollectionIDs"), 0u);
}

TEST(CopyFromQVLImp, ACompleteRunTracesEveryStepInOrder) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/P/a.jpg");
  c.source.close();
  test::LogCapture log;
  EXPECT_TRUE(copyFromQVLImp(test::hostState(), c.source.path(), c.destination, [](double) { return true; }));
  std::vector<std::string> traces;
  for (const auto& r : log.records())
    if (r.channel == "KxQuorvelUpgrade" && r.level == host::LogLevel::trace) traces.push_back(r.message);
  // The order matters at the end: faces and collections are written with the old ids, and the two
  // renumbering steps then rewrite them. A writer placed after them would leave old ids behind.
  EXPECT_EQ(traces, (std::vector<std::string>{"about to add folders", "about to migrate images",
                                              "about to set video durations", "about to migrateKeywords",
                                              "about to migrateFaces", "about to migrateCollections",
                                              "about to migrateFolderStacks", "about to migrateCollectionStacks",
                                              "about to fixKeywordIDs", "about to fixCollectionIDs"}));
}

TEST(CopyFromQVLImp, NoSupportedMediaFailsWithNoImagesMigrated) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/P/a.xyz").media(2, "C:/P/README");
  c.source.close();
  test::LogCapture log;
  // Caught by hand and not with EXPECT_THROW, because the exact message is checked too. An unknown
  // extension and a name without one both count as unsupported.
  try {
    copyFromQVLImp(test::hostState(), c.source.path(), c.destination, [](double) { return true; });
    ADD_FAILURE() << "no error";
  } catch (const host::ScriptError& e) {
    EXPECT_STREQ(e.what(), "no images migrated");
  }
  EXPECT_EQ(log.count(host::LogLevel::trace, "about to check has images"), 1u);
}

TEST(CopyFromQVLImp, LeavesTheOrganizerCatalogByteForByte) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/P/a.jpg").integer(1, "xmp:Rating", 3).date(1, "xmp:CreateDate", "20100315T142530");
  c.source.close();
  std::string before = test::readFile(c.source.path());
  EXPECT_TRUE(copyFromQVLImp(test::hostState(), c.source.path(), c.destination, [](double) { return true; }));
  EXPECT_EQ(test::readFile(c.source.path()), before);
  // Only the two catalogs may be in the folder afterwards, so no journal or other side file is
  // left next to them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(CopyFromQVLImp, ASourceThatIsNoDatabaseRaises) {
  test::TempDir dir;
  test::writeFile(dir.file("bad.qvl14db"), std::string(4096, 'x'));
  std::string destination = dir.file("d.tncat");
  // The destination is a proper new catalog, so the error can only come from the source, whose
  // 4096 bytes lack the SQLite header. That file must stay as it was.
  ASSERT_TRUE(host::KxCatalogFile::createAtPath(destination));
  EXPECT_THROW(copyFromQVLImp(test::hostState(), dir.file("bad.qvl14db"), destination, [](double) { return true; }), host::ScriptError);
  EXPECT_EQ(test::readFile(dir.file("bad.qvl14db")), std::string(4096, 'x'));
}

}  // namespace
}  // namespace varnholt
