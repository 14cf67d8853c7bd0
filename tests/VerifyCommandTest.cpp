// End to end: varnholt verify on converted sample catalogs, whole and damaged.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "host/db/KxSQLiteDatabase.h"
#include "tools/OrganizerSchema.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;

// The options go in front because they come before the command name. With logging off, the
// captured streams hold what the command itself prints, which the tests below parse as JSON and
// count lines in.
test::CommandResult run(std::vector<std::string> args) {
  args.insert(args.begin(), {"--log-level", "off"});
  return test::runCommand(args);
}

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
// The upgrade and the verify get the same --platform value, so both read the source catalog under
// the same setting. The JSON answer is parsed after the status check, with both streams shown if
// that check fails.
TEST_P(VerifySample, EveryFactIsKept) {
  const auto& c = GetParam();
  test::TempDir dir;
  tools::SampleOptions options;
  options.media = c.media;
  options.seed = c.seed;
  options.walMode = c.wal;
  // Without this branch filesDir keeps its default, so the two cases with files set are the ones
  // that name a Pictures folder.
  if (c.files) options.filesDir = dir.file("Pictures");
  const std::string source = dir.file("Catalog.qvl14db"), catalog = dir.file("New.tncat");
  tools::makeSampleCatalog(source, options);
  ASSERT_EQ(run({"--platform", c.platform, "upgrade", source, catalog}).status, 0);
  auto r = run({"--platform", c.platform, "verify", source, catalog, "--json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["schema"], 1);
  EXPECT_TRUE(out["allKept"].get<bool>()) << out["differences"].dump(1);
  for (const auto& f : out["facts"]) {
    EXPECT_EQ(f["kept"], f["expected"]) << f["kind"];
    // Zero kept of zero expected would pass the line above without testing anything, so each
    // sample must contain at least one fact of each listed kind.
    EXPECT_GT(f["expected"].get<int>(), 0) << f["kind"];
  }
}
// The lambda's result becomes the last part of the test name, as in
// Samples/VerifySample.EveryFactIsKept/Larger. GoogleTest takes letters, digits and underscores
// there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Samples, VerifySample, testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

// A catalog converted once, damaged in one fact per case.
class VerifyDamage : public testing::Test {
 protected:
  // Runs once before the first damage case, since converting 400 media for each case would repeat
  // the same work. The verify of the undamaged pair must succeed; its expected counts, keyed by
  // kind, are what the cases compute their text from.
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    tools::SampleOptions options;
    options.media = 400;
    options.filesDir = dir->file("Pictures");
    tools::makeSampleCatalog(source(), options);
    ASSERT_EQ(run({"upgrade", source(), catalog()}).status, 0);
    auto r = run({"verify", source(), catalog(), "--json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto out = nlohmann::json::parse(r.out);
    for (const auto& f : out["facts"])
      expected[f["kind"].get<std::string>()] = f["expected"].get<std::int64_t>();
  }
  static void TearDownTestSuite() { delete dir; }
  static std::string source() { return dir->file("Catalog.qvl14db"); }
  static std::string catalog() { return dir->file("New.tncat"); }
  // Static because the folder must outlive the single test objects. TearDownTestSuite deletes it,
  // so source() and catalog() are valid just between the two suite hooks.
  static inline test::TempDir* dir = nullptr;
  static inline std::map<std::string, std::int64_t> expected;
};

// The kind must be spelled as verify prints it: it is the key into the expected counts and part of
// the text searched for in the output.
struct Damage {
  const char* name;
  const char* kind;
  const char* sql;
};
// The statements with a min or max subquery pick out one fact, so the kept count falls by one. The
// Caption and RejectedMark statements change each matching row, and the test below treats those
// two by name.
const Damage kDamages[] = {
    {"Rating", "ratings",
     "UPDATE Kavro_images SET rating = NULL WHERE id_local = ( SELECT min( id_local ) FROM Kavro_images WHERE rating > 0 )"},
    {"KeywordLink", "keyword links",
     "DELETE FROM KxLibraryKeywordImage WHERE id_local = ( SELECT min( id_local ) FROM KxLibraryKeywordImage )"},
    {"AlbumMember", "album members",
     "DELETE FROM KxLibraryCollectionImage WHERE id_local = ( SELECT min( id_local ) FROM KxLibraryCollectionImage )"},
    {"Face", "faces", "DELETE FROM KxLibraryFace WHERE id_local = ( SELECT min( id_local ) FROM KxLibraryFace )"},
    {"GPSPosition", "GPS positions",
     "UPDATE Kavro_AdditionalMetadata SET xmp = '' WHERE image = ( SELECT min( image ) FROM Kavro_AdditionalMetadata "
     "WHERE xmp LIKE '%GPSLatitude%' )"},
    {"StackMember", "stack members",
     "DELETE FROM KxLibraryFolderStackImage WHERE id_local = ( SELECT max( id_local ) FROM KxLibraryFolderStackImage )"},
    {"Caption", "captions", "UPDATE KxLibraryIPTC SET caption = 'changed' WHERE caption IS NOT NULL AND caption != ''"},
    {"RejectedMark", "rejected marks", "UPDATE Kavro_images SET pick = 0 WHERE pick = -1"},
};
class VerifyDamages : public VerifyDamage, public testing::WithParamInterface<Damage> {};
TEST_P(VerifyDamages, TellTheFactThatDiffersWithItsPath) {
  const auto& d = GetParam();
  // Each case damages a copy, because the converted catalog is shared and a change to it would
  // leak into the cases that run later.
  test::TempDir work;
  const std::string damaged = work.file("Damaged.tncat");
  fs::copy_file(catalog(), damaged);
  {
    // The inner block ends the database object's life before verify opens the same file.
    host::KxSQLiteDatabase db(damaged, host::OpenMode::readWrite);
    db.exec(d.sql);
    // sqlite3_changes counts the rows of the last statement. If the sample had no matching row,
    // verify would find no difference and the failure would point at the wrong place.
    ASSERT_GT(sqlite3_changes(db.handle()), 0) << "nothing to damage";
  }
  auto r = run({"verify", source(), damaged});
  EXPECT_EQ(r.status, 1) << r.out;
  // A kind that verify did not report is inserted here with 0, and the search below would then be
  // for "-1 of 0", which fails.
  const std::int64_t n = expected[d.kind];
  const bool allOfThem = std::string(d.name) == "Caption" || std::string(d.name) == "RejectedMark";
  if (!allOfThem) {
    // With 12 ratings in the sample, the line looked for is "ratings 11 of 12 kept".
    const std::string line = std::string(d.kind) + " " + std::to_string(n - 1) + " of " + std::to_string(n) + " kept\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  } else {
    // How many rows were changed is not tracked here, so the check is merely that the full count,
    // such as "captions 12 of", is not printed.
    EXPECT_EQ(r.out.find(std::string(d.kind) + " " + std::to_string(n) + " of"), std::string::npos) << r.out;
  }
  // The line names the medium by its path.
  const auto at = r.out.find("differs: " + std::string(d.kind) + ": ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The search covers the text from "differs:" to the end of that line. Without a newline, find
  // gives npos and substr stops at the end of the output, so the last line works too.
  EXPECT_NE(r.out.substr(at, r.out.find('\n', at) - at).find('/'), std::string::npos) << r.out;
}
INSTANTIATE_TEST_SUITE_P(Cases, VerifyDamages, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyCommand, MistakesGiveOneLine) {
  test::TempDir dir;
  const std::string source = dir.file("Catalog.qvl14db"), catalog = dir.file("New.tncat");
  tools::makeSampleCatalog(source, {});
  ASSERT_EQ(run({"upgrade", source, catalog}).status, 0);
  // This file exists but holds plain text, so its case differs from the missing file further down.
  test::writeFile(dir.file("notes.txt"), "text");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The first case passes two good catalogs in swapped order, and the message must say which one
  // comes first.
  const Case cases[] = {
      {{"verify", catalog, source}, "is a Tolvane catalog; the organizer catalog comes first"},
      {{"verify", source, dir.file("notes.txt")}, "is not a finished Tolvane catalog"},
      {{"verify", dir.file("missing"), catalog}, "does not exist"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // One newline means one line of message, with no usage text or second error after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace varnholt

namespace varnholt {
namespace {

// Paths and labels need not be UTF-8; every JSON document still is, and no command fails on them.
TEST(JsonOfEveryCommand, ReplacesBytesThatAreNotUTF8) {
  test::TempDir dir;
  // The byte E9 starts a three-byte sequence in UTF-8, but a dot follows it here, so the file
  // names themselves are not valid UTF-8.
  const std::string source = dir.file("Caf\xE9.qvl14db"), catalog = dir.file("Caf\xE9.tncat");
  host::KxSQLiteDatabase db(source);
  db.execScript(tools::kOrganizerSchema);
  // A cast from a blob to TEXT keeps the bytes as they are, so the lone E9 gets into a volume row
  // and two media paths. The third medium is plain ASCII.
  db.execScript("INSERT INTO volume_table VALUES ( 1, 'builtin_drive', 'c:', NULL, NULL ),"
                            "( 2, 'removable_drive', NULL, NULL, CAST( X'436CE9' AS TEXT ) );"
                            "INSERT INTO media_table VALUES ( 1, 1, CAST( X'2F436166E92F612E6A7067' AS TEXT ), 'image/jpeg' ),"
                            "( 2, 2, CAST( X'2F62E92E6A7067' AS TEXT ), 'image/jpeg' ), ( 3, 1, '/x/b.jpg', 'image/jpeg' );");
  // Closed here because the commands open the same file themselves.
  db.close();
  // The order matters: upgrade creates the catalog that report and verify read.
  const std::vector<std::vector<std::string>> commands = {
      {"upgrade", source, catalog, "--json"},
      {"report", catalog, "--json", "--paths"},
      {"probe", source, "--json"},
      {"verify", source, catalog, "--json"},
  };
  for (const auto& c : commands) {
    auto r = run(c);
    EXPECT_EQ(r.status, 0) << c[0] << r.err;
    // If parsing throws, this stays null, and the schema check then fails instead of ending the
    // test.
    nlohmann::json out;
    EXPECT_NO_THROW(out = nlohmann::json::parse(r.out)) << c[0] << r.out;
    EXPECT_EQ(out["schema"], 1) << c[0];
    // EF BF BD is U+FFFD, the replacement character, in UTF-8.
    EXPECT_NE(r.out.find("\xEF\xBF\xBD"), std::string::npos) << c[0] << ": the byte is replaced, not dropped";
  }
}

}  // namespace
}  // namespace varnholt
