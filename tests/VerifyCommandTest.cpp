// End to end: varnholt verify on converted sample catalogs, whole and damaged.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "host/db/KxSQLiteDatabase.h"
#include "tools/OrganizerSchema.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

// Runs the command line tool on generated catalogs: the tests make an organizer catalog, convert
// it with upgrade and judge what verify says of the pair by its exit status, its text or its JSON.
// The damage tests share one converted catalog, made once per test suite, and change only copies
// of it, so that a case never sees the damage of another. The counts that verify gave for the
// whole catalog are kept as the baseline from which the expected lines for a damaged copy are
// worked out. The signal tests spawn the tool themselves and pass environ on with one variable
// added.
extern char** environ;

namespace varnholt {
namespace {

namespace fs = std::filesystem;

// Puts the log option in front of the command, so that log lines do not mix with the messages on
// stderr; MistakesGiveOneLine counts the lines there.
test::CommandResult run(std::vector<std::string> args) {
  args.insert(args.begin(), {"--log-level", "off"});
  return test::runCommand(args);
}

// One generated catalog: `media` and `seed` shape its content, `files` also gives it a pictures
// folder, `wal` makes it in write-ahead mode, and `platform` goes to both commands. `name` becomes
// part of the test's name, where googletest takes only letters, digits and underscores.
struct SampleCase {
  const char* name;
  std::int64_t media;
  std::uint64_t seed;
  bool files, wal;
  const char* platform;
};
const SampleCase kSamples[] = {
    {"Default", 200, 1, false, false, "windows"},       {"WithFiles", 300, 1, true, false, "windows"},
    {"Larger", 3000, 5, false, false, "windows"},       {"WriteAheadLog", 200, 2, false, true, "windows"},
    {"OtherPlatform", 400, 3, true, false, "mac"},
};
class VerifySample : public testing::TestWithParam<SampleCase> {};
// Converts an undamaged sample and expects verify to find each fact again. The platform must be
// the same for upgrade and verify, since both are told which one to assume.
TEST_P(VerifySample, EveryFactIsKept) {
  const auto& c = GetParam();
  test::TempDir dir;
  tools::SampleOptions options;
  options.media = c.media;
  options.seed = c.seed;
  options.walMode = c.wal;
  if (c.files) options.filesDir = dir.file("Pictures");
  const std::string source = dir.file("Catalog.qvl14db"), catalog = dir.file("New.tncat");
  tools::makeSampleCatalog(source, options);
  ASSERT_EQ(run({"--platform", c.platform, "upgrade", source, catalog}).status, 0);
  auto r = run({"--platform", c.platform, "verify", source, catalog, "--json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["schema"], 1);
  EXPECT_TRUE(out["allKept"].get<bool>()) << out["differences"].dump(1);
  // The total in allKept is not enough: a kind of which the sample has nothing would pass as 0 of
  // 0. The second check makes such a sample fail, so that each kind reported is really exercised.
  for (const auto& f : out["facts"]) {
    EXPECT_EQ(f["kept"], f["expected"]) << f["kind"];
    EXPECT_GT(f["expected"].get<int>(), 0) << f["kind"];
  }
}
INSTANTIATE_TEST_SUITE_P(Samples, VerifySample, testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

// A catalog converted once, damaged in one fact per case.
class VerifyDamage : public testing::Test {
 protected:
  // googletest calls this once for each suite built on the fixture, so VerifyDamage, VerifyDamages
  // and VerifySignal each convert a catalog of their own. The folder has to be made first, because
  // source() and catalog() build their paths from it.
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    tools::SampleOptions options;
    options.media = 400;
    options.filesDir = dir->file("Pictures");
    tools::makeSampleCatalog(source(), options);
    ASSERT_EQ(run({"upgrade", source(), catalog()}).status, 0);
    // The undamaged pair must verify with status 0 before its counts can serve as the baseline for
    // the damaged copies.
    auto r = run({"verify", source(), catalog(), "--json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto out = nlohmann::json::parse(r.out);
    for (const auto& f : out["facts"])
      expected[f["kind"].get<std::string>()] = f["expected"].get<std::int64_t>();
  }
  static void TearDownTestSuite() { delete dir; }
  // This and catalog() dereference `dir`, so they can be called only between the set-up and the
  // tear-down of the suite.
  static std::string source() { return dir->file("Catalog.qvl14db"); }
  static std::string catalog() { return dir->file("New.tncat"); }
  static inline test::TempDir* dir = nullptr;
  // Fact kind, as verify names it in its JSON, to the number the organizer catalog holds. The
  // tests only read it after the set-up.
  static inline std::map<std::string, std::int64_t> expected;
};

// A fact lost, changed or added; `lost` and `added` are the facts that then differ (-1:
// some, as many as the sample has). The SQL runs on the copy of the catalog with a copy
// of the organizer catalog attached as `src`, so that a case can pick a medium by what
// the organizer says of it.
struct Damage {
  const char* name;
  // Must be spelled as verify prints it: it is the key into `expected` and is also searched for in
  // the text output.
  const char* kind;
  int lost, added;
  bool namesFile;  // the line names the medium by its path
  const char* sql;
};
// Media of the sample with no value of an identifier in the organizer catalog.
#define WITHOUT(identifier)                                                                                      \
  "id_local NOT IN ( SELECT m.media_id FROM src.media_to_metadata_table AS m JOIN src.metadata_description_table " \
  "AS d ON d.identifier = '" identifier "' JOIN ( SELECT id, description_id FROM src.metadata_integer_table UNION " \
  "ALL SELECT id, description_id FROM src.metadata_string_table UNION ALL SELECT id, description_id FROM "        \
  "src.metadata_decimal_table ) AS v ON v.id = m.metadata_id AND v.description_id = d.id )"
// The counts in a row hold only if its SQL touches exactly that many facts, hence the min(
// id_local ) and LIMIT 1 picks; rows that touch several facts use -1. A changed value counts as
// one lost and none added: a rating turned from 3 to 2 gives 1, 0. An added fact leaves the kept
// count whole: one more face gives 0, 1.
const Damage kDamages[] = {
    // lost
    {"Rating", "ratings", 1, 0, true,
     "UPDATE Kavro_images SET rating = NULL WHERE id_local = ( SELECT min( id_local ) FROM Kavro_images WHERE rating > 0 )"},
    {"KeywordLink", "keyword links", 1, 0, true,
     "DELETE FROM KxLibraryKeywordImage WHERE id_local = ( SELECT min( id_local ) FROM KxLibraryKeywordImage )"},
    {"AlbumMember", "album members", 1, 0, true,
     "DELETE FROM KxLibraryCollectionImage WHERE id_local = ( SELECT min( id_local ) FROM KxLibraryCollectionImage )"},
    {"Face", "faces", 1, 0, true, "DELETE FROM KxLibraryFace WHERE id_local = ( SELECT min( id_local ) FROM KxLibraryFace )"},
    {"GPSPosition", "GPS positions", 1, 0, true,
     "UPDATE Kavro_AdditionalMetadata SET xmp = '' WHERE image = ( SELECT min( image ) FROM Kavro_AdditionalMetadata "
     "WHERE xmp LIKE '%GPSLatitude%' )"},
    {"StackMember", "stack members", 1, 0, true,
     "DELETE FROM KxLibraryFolderStackImage WHERE id_local = ( SELECT max( id_local ) FROM KxLibraryFolderStackImage )"},
    {"CaptionRow", "captions", 1, 0, true,
     "DELETE FROM KxLibraryIPTC WHERE image = ( SELECT min( image ) FROM KxLibraryIPTC WHERE caption != '' )"},
    // changed
    {"Captions", "captions", -1, 0, true,
     "UPDATE KxLibraryIPTC SET caption = 'changed' WHERE caption IS NOT NULL AND caption != ''"},
    {"RejectedMarks", "rejected marks", -1, 0, true, "UPDATE Kavro_images SET pick = 0 WHERE pick = -1"},
    {"RatingThreeToTwo", "ratings", 1, 0, true,
     "UPDATE Kavro_images SET rating = 2 WHERE id_local = ( SELECT min( m.media_id ) FROM src.media_to_metadata_table "
     "AS m JOIN src.metadata_integer_table AS v ON v.id = m.metadata_id JOIN src.metadata_description_table AS d ON "
     "d.id = v.description_id AND d.identifier = 'xmp:Rating' GROUP BY m.media_id HAVING count( * ) = 1 AND "
     "max( v.value ) = 3 LIMIT 1 )"},
    {"LongitudeSign", "GPS positions", 1, 0, true,
     "UPDATE Kavro_AdditionalMetadata SET xmp = replace( xmp, 'E\"', 'W\"' ) WHERE image = ( SELECT min( image ) FROM "
     "Kavro_AdditionalMetadata WHERE xmp LIKE '%GPSLongitude=\"%E\"%' )"},
    {"Date", "dates", 1, 0, true,
     "UPDATE Kavro_images SET captureTime = '1999-01-01T00:00:00' WHERE id_local = ( SELECT min( id_local ) FROM "
     "Kavro_images WHERE captureTime > '2000' )"},
    {"Orientation", "orientations", 1, 0, true,
     "UPDATE Kavro_images SET orientation = 'AB' WHERE id_local = ( SELECT min( id_local ) FROM Kavro_images WHERE "
     "orientation != 'AB' )"},
    {"DevelopSettings", "develop settings", 1, 0, true,
     "UPDATE Kavro_developSettings SET exposure = 1 WHERE id_local = ( SELECT min( id_local ) FROM Kavro_developSettings )"},
    {"VideoDuration", "video durations", 1, 0, true,
     "UPDATE KxVideoInfo SET duration = duration + 1 WHERE id_local = ( SELECT min( id_local ) FROM KxVideoInfo )"},
    {"StackOrder", "stack members", -1, -1, true,
     "UPDATE KxLibraryFolderStackImage SET position = -position WHERE stack = ( SELECT min( stack ) FROM "
     "KxLibraryFolderStackImage )"},
    {"SourceRecord", "source record", 1, 0, true, "UPDATE KxConversionSource SET mediaCount = mediaCount + 1"},
    // added
    {"AddedRating", "ratings", 0, 1, true,
     "UPDATE Kavro_images SET rating = 4 WHERE id_local = ( SELECT min( id_local ) FROM Kavro_images WHERE "
     WITHOUT("xmp:Rating") " )"},
    {"AddedRejectMark", "rejected marks", 0, 1, true,
     "UPDATE Kavro_images SET pick = -1 WHERE id_local = ( SELECT min( id_local ) FROM Kavro_images WHERE pick = 0 )"},
    {"AddedKeywordLink", "keyword links", 0, 1, true,
     "INSERT INTO KxLibraryKeywordImage ( image, tag ) SELECT i.id_local, k.id_local FROM Kavro_images AS i, "
     "KxLibraryKeyword AS k WHERE k.name IS NOT NULL AND NOT EXISTS ( SELECT 1 FROM KxLibraryKeywordImage AS l WHERE "
     "l.image = i.id_local AND l.tag = k.id_local ) ORDER BY i.id_local, k.id_local LIMIT 1"},
    {"AddedAlbumMember", "album members", 0, 1, true,
     "INSERT INTO KxLibraryCollectionImage ( collection, image, positionInCollection ) SELECT c.id_local, i.id_local, "
     "'z' FROM Kavro_images AS i, KxLibraryCollection AS c WHERE c.name IS NOT NULL AND NOT EXISTS ( SELECT 1 FROM "
     "KxLibraryCollectionImage AS l WHERE l.image = i.id_local AND l.collection = c.id_local ) ORDER BY i.id_local, "
     "c.id_local LIMIT 1"},
    {"AddedFace", "faces", 0, 1, true,
     "INSERT INTO KxLibraryFace ( image, tl_x, tl_y, br_x, br_y ) SELECT min( id_local ), 0.1, 0.1, 0.2, 0.2 FROM "
     "Kavro_images"},
    {"AddedKeyword", "keywords", 0, 1, false,
     "INSERT INTO KxLibraryKeyword ( id_global, genealogy, parent, name, lc_name ) SELECT 'added', '', id_local, "
     "'Added', 'added' FROM KxLibraryKeyword WHERE name IS NULL"},
    {"AddedCaption", "captions", 0, 1, true,
     "UPDATE KxLibraryIPTC SET caption = 'added' WHERE image = ( SELECT min( id_local ) FROM Kavro_images WHERE "
     WITHOUT("tiff:ImageDescription") " )"},
    {"AddedGPSPosition", "GPS positions", 0, 1, true,
     "UPDATE Kavro_AdditionalMetadata SET xmp = ( SELECT xmp FROM Kavro_AdditionalMetadata WHERE xmp LIKE "
     "'%GPSLatitude%' LIMIT 1 ) WHERE image = ( SELECT min( id_local ) FROM Kavro_images WHERE "
     WITHOUT("exif:GPSLatitude") " )"},
    {"AddedStackMember", "stack members", 0, 1, true,
     "INSERT INTO KxLibraryFolderStackImage ( stack, image, position ) SELECT ( SELECT min( stack ) FROM "
     "KxLibraryFolderStackImage ), min( id_local ), 99 FROM Kavro_images WHERE id_local NOT IN ( SELECT image FROM "
     "KxLibraryFolderStackImage )"},
    {"AddedVideoDuration", "video durations", 0, 1, true,
     "INSERT INTO KxVideoInfo ( image, duration ) SELECT min( id_local ), 5 FROM Kavro_images WHERE fileFormat != "
     "'VIDEO'"},
    {"AddedDevelopSettings", "develop settings", 0, 1, false,
     "INSERT INTO Kavro_developSettings ( image ) VALUES ( 987654321 )"},
};
#undef WITHOUT
// Joins the shared catalog to the table of damages; the set-up runs once for the whole table, not
// once for each row.
class VerifyDamages : public VerifyDamage, public testing::WithParamInterface<Damage> {};
// Damages a copy, then checks three things in the text output: the exit status, the count line of
// the damaged kind, and a "differs:" line for that kind.
TEST_P(VerifyDamages, TellTheFactThatDiffers) {
  const auto& d = GetParam();
  test::TempDir work;
  const std::string damaged = work.file("Damaged.tncat");
  fs::copy_file(catalog(), damaged);
  // The organizer catalog is copied as well, because the connection that attaches it is a writing
  // one; verify below still reads the shared original.
  fs::copy_file(source(), work.file("Source.qvl14db"));
  {
    // The block ends the connection before verify opens the damaged file.
    host::KxSQLiteDatabase db(damaged, host::OpenMode::readWrite);
    db.exec("ATTACH DATABASE ? AS src", work.file("Source.qvl14db"));
    db.exec(d.sql);
    // A subquery that finds no row makes the statement succeed without changing anything. This
    // tells such a case, where the sample lacks the fact to damage, from a verify that overlooks
    // damage.
    ASSERT_GT(sqlite3_changes(db.handle()), 0) << "nothing to damage";
  }
  auto r = run({"verify", source(), damaged});
  EXPECT_EQ(r.status, 1) << r.out;
  const std::int64_t n = expected[d.kind];
  // The newline searched for before the kind and the space after it tie the match to the start of
  // a line and to the full name, so "keywords" does not find the line of "keyword links".
  const std::string line = std::string(d.kind) + " ";
  const auto at = r.out.find("\n" + line);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string got = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
  // With 50 ratings in the sample, a lost one must give "ratings 49 of 50 kept", and an added one
  // "ratings 50 of 50 kept, 1 added". The whole line is compared, so an unexpected "added" part
  // fails too.
  if (d.lost >= 0 && d.added >= 0) {
    std::string want = line + std::to_string(n - d.lost) + " of " + std::to_string(n) + " kept";
    if (d.added > 0) want += ", " + std::to_string(d.added) + " added";
    EXPECT_EQ(got, want) << r.out;
  } else {
    // The number of differences is not fixed here, so it is only required that the line is not the
    // one for a whole catalog.
    EXPECT_NE(got, line + std::to_string(n) + " of " + std::to_string(n) + " kept") << r.out;
  }
  const auto differs = r.out.find("differs: " + std::string(d.kind) + ": ");
  ASSERT_NE(differs, std::string::npos) << r.out;
  if (d.namesFile) {
    // A path is recognized by a slash, looked for only up to the end of the first "differs:" line
    // of this kind.
    EXPECT_NE(r.out.substr(differs, r.out.find('\n', differs) - differs).find('/'), std::string::npos) << r.out;
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, VerifyDamages, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Below 64 levels the conversion hangs deeper keywords under their ancestor at the limit;
// the check expects them there, and nowhere else.
TEST(VerifyCommand, FollowsAKeywordChainDeeperThanTheTreeIsKept) {
  test::TempDir dir;
  const std::string source = dir.file("Catalog.qvl14db"), catalog = dir.file("New.tncat");
  tools::makeSampleCatalog(source, {});
  {
    host::KxSQLiteDatabase db(source, host::OpenMode::readWrite);
    for (int i = 0; i < 100; ++i) {
      // Level n gets the id 100000 + n - 1 and the level before it as parent, while level 1 hangs
      // under tag 1. Level 80 is thus tag 100079 under tag 100078.
      db.exec("INSERT INTO tag_table ( id, parent_id, name, type_name ) VALUES ( ?, ?, ?, 'user' )", 100000 + i,
              i == 0 ? std::int64_t(1) : std::int64_t(100000 + i - 1), "level " + std::to_string(i + 1));
      // The medium with the lowest id carries all 100 levels, so keyword links to the deepest
      // levels are converted and checked as well.
      db.exec("INSERT INTO tag_to_media_table ( media_id, tag_id ) SELECT min( id ), ? FROM media_table", 100000 + i);
    }
  }
  ASSERT_EQ(run({"upgrade", source, catalog}).status, 0);
  auto whole = run({"verify", source, catalog});
  EXPECT_EQ(whole.status, 0) << whole.out;
  // Level 80 put back under level 79, where the organizer has it: now it is not where the conversion keeps it.
  {
    host::KxSQLiteDatabase db(catalog, host::OpenMode::readWrite);
    db.exec("UPDATE KxLibraryKeyword SET parent = ( SELECT id_local FROM KxLibraryKeyword WHERE name = 'level 79' ) "
            "WHERE name = 'level 80'");
    // Exactly one row proves that the name was found and is unique, so what verify reports next
    // comes from this one move.
    ASSERT_EQ(sqlite3_changes(db.handle()), 1);
  }
  auto moved = run({"verify", source, catalog});
  EXPECT_EQ(moved.status, 1) << moved.out;
  // One move shows up from both sides: the keyword is missing from its expected place directly
  // under level 64, and the one now under level 79 counts as added.
  EXPECT_NE(moved.out.find("> level 63 > level 64 > level 80: no such keyword"), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find(", 1 added"), std::string::npos) << moved.out;
}

// Differences beyond the first of each kind are counted, and --paths or --json gives them all.
TEST_F(VerifyDamage, ManyDifferencesAreCountedBeyondTheFirstOfEachKind) {
  test::TempDir work;
  const std::string damaged = work.file("Damaged.tncat");
  fs::copy_file(catalog(), damaged);
  {
    host::KxSQLiteDatabase db(damaged, host::OpenMode::readWrite);
    // Removes all links at once, so that the number of differences equals the baseline count n.
    db.exec("DELETE FROM KxLibraryKeywordImage");
  }
  const std::int64_t n = expected["keyword links"];
  // The short list stops at 20 differences of a kind; a sample with fewer links would never print
  // the line that counts the rest.
  ASSERT_GT(n, 25);
  auto lines = [](const std::string& out) {
    return std::count_if(out.begin(), out.end(), [](char c) { return c == '\n'; });
  };
  auto shortList = run({"verify", source(), damaged});
  auto full = run({"verify", source(), damaged, "--paths"});
  EXPECT_EQ(shortList.status, 1);
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(shortList.out.find("… and " + std::to_string(n - 20) + " more keyword links differ"), std::string::npos)
      << shortList.out;
  // The full output has n difference lines where the short one has 20 and one line for the rest.
  // With n = 500 that is 500 - 21 = 479 lines more.
  EXPECT_EQ(lines(full.out) - lines(shortList.out), n - 20 - 1) << full.out;
  EXPECT_NE(full.out.find(std::to_string(n) + " facts differ"), std::string::npos);
  auto json = nlohmann::json::parse(run({"verify", source(), damaged, "--json"}).out);
  EXPECT_EQ(json["differences"].size(), static_cast<size_t>(n));
}

// Ctrl-C, a closed terminal and a polite kill stop the check at once, with the signal's status.
class VerifySignal : public VerifyDamage, public testing::WithParamInterface<int> {};
// Spawns the tool directly instead of through run(), because the process id is needed to signal it
// while it works. The variable VARNHOLT_HOLD_AT names a point in the check and a gate file; once
// that file exists the check is known to be under way, and the signal cannot come too early.
TEST_P(VerifySignal, StopsTheCheck) {
  test::TempDir work;
  const std::string gate = work.file("held"), out = work.file("out"), err = work.file("err");
  const std::string hold = "VARNHOLT_HOLD_AT=verify-tags:" + gate;
  std::vector<std::string> args = {VARNHOLT_CLI, "--log-level", "off", "verify", source(), catalog()};
  // posix_spawn wants null-terminated arrays of char pointers. They point into `args`, `hold` and
  // the environment of this process, so none of these may change or go away before the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(hold.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files rather than pipes, so the child cannot block on a full pipe and the text
  // can be read after it has ended.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Deadlines of their own, so that a check that ignores the signal fails here, soon.
  auto waitUntil = [&](auto done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts. The condition can therefore be called again after it was true.
    return done();
  };
  if (!waitUntil([&] { return fs::exists(gate); }, std::chrono::seconds(60))) {
    // Ends and reaps the child before failing, so that no held process outlives the test.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the check never held: " << test::readFile(err);
  }
  kill(pid, GetParam());
  int status = 0;
  bool ended = false;
  // `ended` remembers the success: once waitpid has reaped the child, a second call would return
  // -1 and the wait would look like a failure. WNOHANG keeps the poll from blocking past the
  // limit.
  if (!waitUntil([&] { return ended = ended || waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the check went on after the signal";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the check stops cleanly, not by the signal";
  // The shell's convention for signals: 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
  EXPECT_EQ(test::readFile(err), "varnholt: the check was canceled\n");
  // A canceled check prints no part of its report.
  EXPECT_EQ(test::readFile(out), "");
}
// sigabbrev_np gives INT, TERM and HUP, which are valid as test names.
INSTANTIATE_TEST_SUITE_P(Signals, VerifySignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Gives verify wrong arguments and expects status 1 with a single line on stderr and nothing on
// stdout, then repeats each case with --json.
TEST(VerifyCommand, MistakesGiveOneLine) {
  test::TempDir dir;
  const std::string source = dir.file("Catalog.qvl14db"), catalog = dir.file("New.tncat");
  const std::string other = dir.file("Other.qvl14db");
  tools::makeSampleCatalog(source, {});
  tools::SampleOptions otherOptions;
  // A different seed makes a valid organizer catalog that is not the one the conversion started
  // from, for the last case.
  otherOptions.seed = 9;
  tools::makeSampleCatalog(other, otherOptions);
  ASSERT_EQ(run({"upgrade", source, catalog}).status, 0);
  test::writeFile(dir.file("notes.txt"), "text");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"verify", catalog, source}, "is a Tolvane catalog; the organizer catalog comes first"},
      {{"verify", source, dir.file("notes.txt")}, "is not a finished Tolvane catalog"},
      {{"verify", dir.file("missing"), catalog}, "does not exist"},
      {{"verify", other, catalog}, "is not the organizer catalog " + catalog + " was made from"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    // With --json stdout holds the error document.
    auto args = c.args;
    // The same message must then be found in the "error" field, and the document must repeat the
    // exit status.
    args.push_back("--json");
    auto j = run(args);
    EXPECT_EQ(j.status, 1);
    auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["status"], 1);
    EXPECT_NE(doc["error"].get<std::string>().find(c.says), std::string::npos) << j.out;
  }
}

}  // namespace
}  // namespace varnholt

namespace varnholt {
namespace {

// Paths and labels need not be UTF-8; every JSON document still is, and no command fails on them.
TEST(JsonOfEveryCommand, ReplacesBytesThatAreNotUTF8) {
  test::TempDir dir;
  const std::string source = dir.file("Caf\xE9.qvl14db"), catalog = dir.file("Caf\xE9.tncat");
  host::KxSQLiteDatabase db(source);
  db.execScript(tools::kOrganizerSchema);
  // CAST of a blob to TEXT stores the bytes as they are, since SQLite does not check them for
  // valid UTF-8.
  db.execScript("INSERT INTO volume_table VALUES ( 1, 'builtin_drive', 'c:', NULL, NULL ),"
                            "( 2, 'removable_drive', NULL, NULL, CAST( X'436CE9' AS TEXT ) );"
                            "INSERT INTO media_table VALUES ( 1, 1, CAST( X'2F436166E92F612E6A7067' AS TEXT ), 'image/jpeg' ),"
                            "( 2, 2, CAST( X'2F62E92E6A7067' AS TEXT ), 'image/jpeg' ), ( 3, 1, '/x/b.jpg', 'image/jpeg' );");
  // The connection has to be closed before the commands open the file.
  db.close();
  const std::vector<std::vector<std::string>> commands = {
      {"upgrade", source, catalog, "--json"},
      {"report", catalog, "--json", "--paths"},
      {"probe", source, "--json"},
      {"verify", source, catalog, "--json"},
  };
  for (const auto& c : commands) {
    auto r = run(c);
    EXPECT_EQ(r.status, 0) << c[0] << r.err;
    nlohmann::json out;
    // The parser throws on invalid UTF-8, so parsing alone proves that the document is well
    // formed.
    EXPECT_NO_THROW(out = nlohmann::json::parse(r.out)) << c[0] << r.out;
    EXPECT_EQ(out["schema"], 1) << c[0];
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    EXPECT_NE(r.out.find("\xEF\xBF\xBD"), std::string::npos) << c[0] << ": the byte is replaced, not dropped";
  }
}

}  // namespace
}  // namespace varnholt
