/*
 * Checks the helpers that read the source catalog and the small value conversions around them. The
 * main one is the walk, which joins media to their volumes, builds full paths and hands them to a
 * callback in ascending order, builtin volumes before network ones. Each test writes a catalog
 * with raw SQL, opens it and compares what the callback or the counting functions report. Path
 * building depends on the platform flags in the host settings, so tests that rely on them set
 * these before walking. The rest covers volume labels, ratings, parent folders and the reuse and
 * release of prepared statements.
 */
#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"

#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"
#include <gtest/gtest.h>

#include "host/app/KxHostSettings.h"
#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace su = QVLUpgradeCopyFromQVLSharedUtils;
using host::Value;

// A copy of what the walk hands to its callback, kept so that rows can be compared after the walk
// has ended.
struct Walked {
  std::int64_t id;
  std::string mime, path;
  bool operator==(const Walked&) const = default;
};
// Lets GoogleTest print a row as readable text when a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Walked& w) { return os << w.id << " " << w.mime << " " << w.path; }

// Collects the walk's rows in the order they arrive, without asking for skipped media. Errors pass
// through to the caller.
std::vector<Walked> walk(client::KxSQLiteDatabase& db) {
  std::vector<Walked> out;
  su::iterateQVLImageAndVideos(db, [&](const su::MediaRow& m) { out.push_back({m.media_id, m.mime_type, m.path}); });
  return out;
}

// Starts from the current settings and changes only the two platform flags, which are kept
// opposite to each other. The result has no effect until a ScopedHostSettings installs it.
host::HostSettings platform(bool win) {
  host::HostSettings s = host::hostSettings();
  s.winEnv = win;
  s.macEnv = !win;
  return s;
}

class SourceWalk : public testing::Test {
 protected:
  // Must stay above path, whose initialiser calls dir.file.
  test::TempDir dir;
  std::string path = dir.file("catalog.qvl14db");
};

// Of the ten media, the audio file, those on the removable and cloud volumes, and the one whose
// type merely begins with the layered type's name are left out. Type matching ignores letter case,
// so VIDEO/quicktime counts.
TEST_F(SourceWalk, BuiltinBeforeNetworkAscendingAndDeduplicated) {
  test::makeCatalog(path, R"(
    INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, 'Disk'), (2, 'network_drive', NULL, '//server', NULL),
                                    (3, 'removable_drive', 'e:', 'R1', NULL), (4, 'cloud_drive', 'f:', NULL, NULL);
    INSERT INTO media_table VALUES (10, 1, '/z/x.jpg', 'image/jpeg'), (11, 2, '/a/y.jpg', 'image/jpeg'),
      (12, 1, '/b/dup.jpg', 'image/jpeg'), (13, 1, '/b/dup.jpg', 'image/png'), (14, 1, '/b/clip.mov', 'VIDEO/quicktime'),
      (15, 1, '/b/song.mp3', 'audio/mpeg'), (16, 3, '/r.jpg', 'image/jpeg'), (17, 4, '/cloud.jpg', 'image/jpeg'),
      (18, 1, '/b/layers.dsm', 'application/vnd.kavro.dessmar'), (19, 1, '/b/x.dsmx', 'application/vnd.kavro.dessmarx');
  )");
  test::ScopedHostSettings win(platform(true));
  client::KxSQLiteDatabase db(test::hostState(), path, client::OpenMode::readOnly);
  auto rows = walk(db);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (Walked{14, "VIDEO/quicktime", "C:/b/clip.mov"}));
  EXPECT_EQ(rows[1].path, "C:/b/dup.jpg");  // one of the two rows sharing the path
  EXPECT_EQ(rows[2], (Walked{18, "application/vnd.kavro.dessmar", "C:/b/layers.dsm"}));
  EXPECT_EQ(rows[3], (Walked{10, "image/jpeg", "C:/z/x.jpg"}));
  // "//server" sorts before "C:/" in bytes, so an order check carried over from the builtin
  // volumes would reject this row.
  EXPECT_EQ(rows[4], (Walked{11, "image/jpeg", "//server/a/y.jpg"}));  // network after builtin, order check restarted
  // Media 10 to 14 and 18 make six; the walk gives five rows because 12 and 13 share a path.
  EXPECT_EQ(su::photoCount(db), 6);  // media rows, not distinct paths
  EXPECT_TRUE(su::hasAtLeastOnUpgradeablePhoto(db));
}

// drivePathSql is pasted into the INSERT as it stands, so text values carry their own SQL quotes
// and NULL can be written without them.
struct PrefixCase {
  const char* name;
  bool win;
  const char* drivePathSql;
  const char* want;
};
// Only Windows drives are put in upper case. The boot volume "/" must become an empty prefix, or
// the stored /Photos/a.JPG would turn into //Photos/a.JPG. A NULL drive likewise leaves the stored
// path alone.
const PrefixCase kPrefixes[] = {
    {"WindowsDriveUpperCased", true, "'c:'", "C:/Photos/a.JPG"},
    {"WindowsNullDrive", true, "NULL", "/Photos/a.JPG"},
    {"OtherPlatformKeepsCase", false, "'c:'", "c:/Photos/a.JPG"},
    {"BootVolumeSlashIsEmpty", false, "'/'", "/Photos/a.JPG"},
    {"MountedVolume", false, "'/Volumes/Disk'", "/Volumes/Disk/Photos/a.JPG"},
};
class PathAssembly : public testing::TestWithParam<PrefixCase> {};
TEST_P(PathAssembly, PrefixesTheStoredPath) {
  test::TempDir dir;
  test::makeCatalog(dir.file("c.db"), std::string("INSERT INTO volume_table VALUES (1, 'builtin_drive', ") +
                                          GetParam().drivePathSql +
                                          ", NULL, NULL); INSERT INTO media_table VALUES (1, 1, '/Photos/a.JPG', 'image/jpeg');");
  test::ScopedHostSettings settings(platform(GetParam().win));
  client::KxSQLiteDatabase db(test::hostState(), dir.file("c.db"), client::OpenMode::readOnly);
  auto rows = walk(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Cases, PathAssembly, testing::ValuesIn(kPrefixes),
                         [](const auto& info) { return std::string(info.param.name); });

// A medium without a stored path is passed to the skip callback and the walk goes on. A missing
// volume prefix alone is no reason to skip.
TEST_F(SourceWalk, SkipsMediaWithoutAFilePath) {
  test::makeCatalog(path, R"(
    INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, NULL), (2, 'network_drive', NULL, NULL, NULL);
    INSERT INTO media_table VALUES (1, 1, NULL, 'image/jpeg'), (2, 1, '/a.jpg', 'image/jpeg'), (3, 2, '/n.jpg', 'image/jpeg');
  )");
  test::ScopedHostSettings win(platform(true));
  client::KxSQLiteDatabase db(test::hostState(), path, client::OpenMode::readOnly);
  std::vector<std::string> skipped;
  su::WalkSkips skips;
  // The path is optional here because it may be the very thing that is missing; "-" stands for
  // that, so medium 1 is recorded as "1 -".
  skips.withoutPathOrID = [&](const host::Value& id, const std::optional<std::string>& p) {
    skipped.push_back(id.toString() + " " + (p ? *p : "-"));
  };
  std::vector<Walked> rows;
  su::iterateQVLImageAndVideos(db, [&](const su::MediaRow& m) { rows.push_back({m.media_id, m.mime_type, m.path}); },
                               &skips);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, "C:/a.jpg");
  EXPECT_EQ(rows[1].path, "/n.jpg");  // a network volume without serial: the stored path alone
  EXPECT_EQ(skipped, std::vector<std::string>{"1 -"});
}

// In a UTF-16 catalog SQLite orders text by UTF-16 bytes, which is not UTF-8 byte order:
// the walk refuses rather than hand on paths out of order.
TEST_F(SourceWalk, RowsOutOfByteOrderStopTheWalk) {
  {
    client::KxSQLiteDatabase db(test::hostState(), path);
    // SQLite fixes the encoding when the database is first written, so this has to run before the
    // schema is created. That is why makeCatalog isn't used here.
    db.execScript("PRAGMA encoding = 'UTF-16le';");
    db.execScript(test::kSourceSchema);
    // The second name starts with U+0100. In UTF-16le its bytes are 00 01, below the 61 00 of "a",
    // so SQLite returns it first; in UTF-8 its C4 80 is above 61, so "/a.jpg" then arrives as a
    // step backwards.
    db.execScript("INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, NULL);"
                  "INSERT INTO media_table VALUES (1, 1, '/a.jpg', 'image/jpeg'), (2, 1, '/\xC4\x80.jpg', 'image/jpeg');");
  }
  client::KxSQLiteDatabase db(test::hostState(), path, client::OpenMode::readOnly);
  // The inner handler compares the message and rethrows, because EXPECT_THROW sees only the type
  // and would otherwise find nothing thrown.
  EXPECT_THROW(
      try { walk(db); } catch (const host::ScriptError& e) {
        EXPECT_STREQ(e.what(), "image iteration is broken: paths aren't being iterated in ascending order");
        throw;
      },
      host::ScriptError);
}

TEST_F(SourceWalk, CallbackErrorLeavesTheWalkAndTheStatementIsFinalised) {
  // Two media, so that one call in total proves the walk stopped at the first error and didn't go
  // on to the next row.
  test::makeCatalog(path, "INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, NULL);"
                          "INSERT INTO media_table VALUES (1, 1, '/a.jpg', 'image/jpeg'), (2, 1, '/b.jpg', 'image/jpeg');");
  client::KxSQLiteDatabase db(test::hostState(), path, client::OpenMode::readOnly);
  int calls = 0;
  EXPECT_THROW(su::iterateQVLImageAndVideos(db,
                                            [&](const su::MediaRow&) {
                                              ++calls;
                                              throw host::ScriptError("stop");
                                            }),
               host::ScriptError);
  EXPECT_EQ(calls, 1);
  // sqlite3_next_stmt with a null statement returns the connection's first prepared statement;
  // null means that none is left. An unfinalised one would keep sqlite3_close from closing the
  // connection.
  EXPECT_EQ(sqlite3_next_stmt(test::sqliteHandleOf(db), nullptr), nullptr);
}

// Media on removable volumes aren't convertible, but they are reported as offline with one label
// per volume that holds any. Volume 5 has no media and so gives no label, although it has a
// description.
TEST(SourceCounts, RemovableOnlyCatalogHasNothingToConvertButOfflineMedia) {
  test::TempDir dir;
  test::makeCatalog(dir.file("c.db"), R"(
    INSERT INTO volume_table VALUES (1, 'removable_drive', NULL, '1234-ABCD', ''), (2, 'removable_drive', 'E:', '', NULL),
      (3, 'removable_drive', '', NULL, NULL), (4, 'removable_drive', NULL, NULL, 'Holiday DVD'), (5, 'removable_drive', 'G:', 'S5', 'Empty');
    INSERT INTO media_table VALUES (1, 1, '/a.jpg', 'image/jpeg'), (2, 1, '/b.mp3', 'audio/mpeg'), (3, 2, '/c.jpg', 'image/jpeg'),
      (4, 3, '/d.jpg', 'image/jpeg'), (5, 4, '/e.jpg', 'image/jpeg');
  )");
  client::KxSQLiteDatabase db(test::hostState(), dir.file("c.db"), client::OpenMode::readOnly);
  EXPECT_EQ(su::photoCount(db), 0);
  EXPECT_FALSE(su::hasAtLeastOnUpgradeablePhoto(db));
  auto info = su::offlinePhotoInfo(db);
  EXPECT_EQ(info.count, 5);  // every medium on a removable volume, whatever its type
  EXPECT_EQ(info.labels, (std::vector<std::string>{"1234-ABCD", "E:", "Unknown Volume", "Holiday DVD"}));
}

// The volume without media adds no label, and the medium on the builtin volume doesn't count as
// offline.
TEST(SourceCounts, RemovableVolumesWithoutMediaGiveNothing) {
  test::TempDir dir;
  test::makeCatalog(dir.file("c.db"), "INSERT INTO volume_table VALUES (1, 'removable_drive', NULL, 'S', 'D');"
                                      "INSERT INTO volume_table VALUES (2, 'builtin_drive', 'c:', NULL, NULL);"
                                      "INSERT INTO media_table VALUES (1, 2, '/a.jpg', 'image/jpeg');");
  client::KxSQLiteDatabase db(test::hostState(), dir.file("c.db"), client::OpenMode::readOnly);
  auto info = su::offlinePhotoInfo(db);
  EXPECT_EQ(info.count, 0);
  EXPECT_TRUE(info.labels.empty());
}

// The in-memory database has no tables, so each query fails. The failure must not be mistaken for
// an empty catalog with a count of zero.
TEST(SourceCounts, DatabaseErrorsReachTheCaller) {
  client::KxSQLiteDatabase db(test::hostState(), ":memory:");
  EXPECT_THROW(su::photoCount(db), host::ScriptError);
  EXPECT_THROW(su::offlinePhotoInfo(db), host::ScriptError);
  EXPECT_THROW(walk(db), host::ScriptError);
}

// The four inputs are Values and not strings, so that NULL and numbers can be passed as a database
// column might deliver them.
struct LabelCase {
  const char* name;
  Value description, serial, drive, type;
  const char* want;
};
// The order is description, then serial, then drive path, then "Unknown Volume". An empty string,
// NULL or a number is passed over at each step, and the serial is used for removable drives only:
// with builtin_drive the same serial gives way to "E:".
const LabelCase kLabels[] = {
    {"Description", "My Disk", "S", "E:", "removable_drive", "My Disk"},
    {"SerialOfRemovable", "", "1234-ABCD", "E:", "removable_drive", "1234-ABCD"},
    {"SerialOnlyForRemovable", Value(), "1234-ABCD", "E:", "builtin_drive", "E:"},
    {"DrivePath", "", "", "E:", "removable_drive", "E:"},
    {"NumbersAreNoText", 7, 8, 9, "removable_drive", "Unknown Volume"},
    {"AllEmpty", "", "", "", "removable_drive", "Unknown Volume"},
    {"AllNull", Value(), Value(), Value(), Value(), "Unknown Volume"},
};
class VolumeLabel : public testing::TestWithParam<LabelCase> {};
TEST_P(VolumeLabel, FirstThatApplies) {
  const auto& c = GetParam();
  EXPECT_EQ(su::volumeLabel(test::hostState(), c.description, c.serial, c.drive, c.type), c.want);
}
INSTANTIATE_TEST_SUITE_P(Cases, VolumeLabel, testing::ValuesIn(kLabels),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty want means that the value is no rating at all, which is not the same as a rating of 0.
struct RatingCase {
  const char* name;
  Value in;
  std::optional<double> want;
};
// Positive values are rounded with halves going up and kept within 1 to 5: 2.5 gives 3, 4.49 gives
// 4, 7 gives 5. 0.2 would round to 0 but is raised to 1, while an exact 0 and -1 pass unchanged.
// Text is accepted if it reads as a number, except for "nan".
const RatingCase kRatings[] = {
    {"TextNumber", "3", 3},       {"HalfRoundsUp", 2.5, 3},      {"JustBelowHalf", 4.49, 4},
    {"TinyBecomesOne", 0.2, 1},   {"AboveFiveIsFive", 7, 5},     {"ZeroStays", 0, 0},
    {"NegativeStays", -1, -1},    {"TextX", "x", std::nullopt},  {"Null", Value(), std::nullopt},
    {"NanIsNoRating", "nan", std::nullopt},
};
class StandardizeRating : public testing::TestWithParam<RatingCase> {};
TEST_P(StandardizeRating, Normalises) { EXPECT_EQ(su::standardizeXMPRating(GetParam().in), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Cases, StandardizeRating, testing::ValuesIn(kRatings),
                         [](const auto& info) { return std::string(info.param.name); });

// The result runs up to and including the last slash, the same form as the keys of the folder map.
// A path that already ends in a slash names no file and so has no parent here.
TEST(FileParentFolder, Cases) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"C:/Pictures/2010/a.jpg", "C:/Pictures/2010/"}, {"/a/b", "/a/"}, {"C:/", std::nullopt},
      {"C:/Pictures/", std::nullopt},                   {"abc", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(su::FILE_PARENT_FLDR(in), want) << in.value_or("(none)");
}

TEST(StatementHelpers, InserterReusesTheStatementAndRunWithStatementFinalises) {
  client::KxSQLiteDatabase db(test::hostState(), ":memory:");
  db.execScript("CREATE TABLE t (a, b);");
  // One statement serves all the calls in the body, so each call has to leave it reset and ready
  // for new values.
  su::runWithStatement(db, "INSERT INTO t VALUES (?, ?)", [](client::Statement& s) {
    su::runInserter(s, {1, "x"});
    su::runUpdater(s, {2, Value()});
    EXPECT_THROW(su::runInserter(s, {3, 4, 5}), host::ScriptError);  // too many values
    // sqlite3_reset alone keeps earlier bindings, so b being NULL here shows that no value of a
    // previous call stays behind.
    su::runInserter(s, {4});  // a failed call left the statement ready; unbound b is NULL
    return 0;
  });
  EXPECT_EQ(db.gatherArrayOfArray("SELECT a, b FROM t ORDER BY a"),
            (std::vector<std::vector<Value>>{{1, "x"}, {2, Value()}, {4, Value()}}));

  // A failed prepare is reported with the SQL text in the message, which tells the caller which
  // statement was wrong.
  EXPECT_THROW(
      try { su::runWithStatement(db, "SELEC nonsense", [](client::Statement&) { return 0; }); } catch (
          const host::ScriptError& e) {
        EXPECT_STREQ(e.what(), "failed to prepare a statement for SELEC nonsense");
        throw;
      },
      host::ScriptError);
  // A body that only throws would be deduced to return void; the explicit int gives it the same
  // result type as the others. Its error must come out unchanged.
  EXPECT_THROW(su::runWithStatement(db, "SELECT 1", [](client::Statement&) -> int { throw host::ScriptError("inner"); }),
               host::ScriptError);
  // Covers all the runs above, including the one whose body threw: no statement may outlive its
  // call.
  EXPECT_EQ(sqlite3_next_stmt(test::sqliteHandleOf(db), nullptr), nullptr);
}

}  // namespace
}  // namespace varnholt
