/*
 * Runs whole conversions of sample catalogs and checks the record they leave in the new catalog:
 * one category for each medium, the counts per category, and the size and digest of the source.
 * The fixture first changes the sample until every category occurs, then convert() runs the
 * regular upgrade steps with one more in front that makes the catalog refuse a chosen image. The
 * tests read the result back with plain SQL and compare it with the sample's own summary and with
 * what the report command prints. Another test removes an image midway and expects the run to fail
 * without leaving a catalog.
 */
#include "modules/source/QVLUpgradeConversionLedger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

#include "host/catalog/KxCatalogFile.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/files/KxFileDigest.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "tests/PerImageFixtures.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
namespace CU = client::KxCatalogUpgrade;
namespace ledger = QVLUpgradeConversionLedger;
using host::KxSQLiteDatabase;
using host::OpenMode;
using host::Value;

// Every category by its stored name: a category dropped from the ledger fails below.
const char* const kEveryCategory[] = {"image",       "video",         "fileMissing",   "fileUnreadable",
                                      "removableVolume", "otherVolume", "unconvertibleKind", "duplicatePath",
                                      "noPath",      "refused",       "perImageStep"};

// No row gives "", which differs from any number or text expected below, so a missing record fails
// the comparison instead of crashing.
std::string firstText(KxSQLiteDatabase& db, const std::string& sql) {
  auto row = db.firstRow(sql);
  return row ? row->at(0).toString() : "";
}

// A sample with files in which every category occurs: the sample itself brings offline
// and optical volumes, audio, duplicates, rows without a path, and missing and broken
// files; the fixture adds a readable video, a file with XMP that cannot be applied, and
// a record the catalog refuses.
class EveryCategory : public testing::Test {
 protected:
  void SetUp() override {
    tools::SampleOptions options;
    // The sample must be large enough for its rarer kinds of media to occur; with too few, the
    // check that each category is above 0 fails.
    options.media = 400;
    options.filesDir = dir.file("files");
    summary = tools::makeSampleCatalog(source, options);
    KxSQLiteDatabase db(source, OpenMode::readOnly);
    const std::string root = summary.filesRoot;
    // Finds the lowest media id of the given type that lies on the volume mounted at '/' and below
    // the sample's files folder, so that a file written at that path is one the conversion will
    // look for.
    auto boot = [&](const char* mime) {
      return firstText(db, std::string("SELECT full_filepath FROM media_table JOIN volume_table ON volume_table.id = "
                                       "volume_id WHERE drive_path_if_builtin = '/' AND mime_type = '") +
                               mime + "' AND full_filepath LIKE '" + root + "%' ORDER BY media_table.id");
    };
    const std::string video = boot("video/mp4"), jpeg = boot("image/jpeg");
    // A fatal failure in SetUp keeps the test body from running, so an empty path is not written
    // to below.
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(jpeg.empty());
    fs::create_directories(fs::path(video).parent_path());
    test::writeFile(video, test::makeJpeg());  // read by its content, as a video file would be
    // The XMP breaks off inside its elements while the picture itself is readable, so the image
    // arrives and a later step on it fails; this is the perImageStep case.
    test::writeFile(jpeg, test::makeJpeg(16, 8, 1, "<x:xmpmeta><rdf:RDF><broken"));
    // The id is taken from the source because the copied image keeps it as id_local, which the
    // trigger in convert() compares. The sample has to contain this path, since the row is used
    // unchecked.
    refusedID = *db.firstRow("SELECT id FROM media_table WHERE full_filepath LIKE '%/2012/Summer/IMG_6002.JPG'")
                     ->at(0).integer();
  }

  client::KxCatalogUpgrade::Results convert() {
    host::HostSettings s = host::hostSettings();
    s.configuration["KxQuorvelUpgrade.raiseErrorOnBadXMP"] = true;
    // This object has to live until the upgrade below returns, so that the stricter XMP setting
    // covers the whole run.
    test::ScopedHostSettings settings(s);
    std::vector<CU::CustomUpgrader> steps{
        {[this](const std::string&, const std::string& destination, const CU::StepProgress&) {
           KxSQLiteDatabase db(destination, OpenMode::readWrite);
           // SQLite accepts a trigger only on a table that exists, so the catalog already has
           // Kavro_images when this step runs. The trigger is stored in the file and so acts on
           // whichever connection inserts. ABORT undoes just the failing insert, and its message
           // ends up as the detail in the ledger.
           db.execScript("CREATE TRIGGER refuse BEFORE INSERT ON Kavro_images WHEN NEW.id_local = " +
                         std::to_string(refusedID) + " BEGIN SELECT RAISE( ABORT, 'refused in this test' ); END;");
           return std::optional<bool>(true);
         },
         "refuseOne", "Testing", 0}};
    // The regular steps follow the trigger; after them it would come too late, with the image
    // already copied.
    for (const auto& u : KxQVLCatalogFileUpgrade::upgraderList(test::hostState())) steps.push_back(u);
    return KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, source, destination, steps);
  }

  test::TempDir dir;
  std::string source = dir.file("catalog.qvl14db"), destination = dir.file("new.tncat");
  tools::SampleSummary summary;
  std::int64_t refusedID = 0;
};

TEST_F(EveryCategory, EachMediumIsCountedOnceAndTheCountsAddUp) {
  auto result = convert();
  // The result is a list in the style of a script call: a true first value for success, otherwise
  // the error as the second value, shown here when the check fails.
  ASSERT_TRUE(!result.empty() && result.front().truthy()) << (result.size() > 1 ? result[1].toString() : "");
  ASSERT_TRUE(host::KxCatalogFile::isFinishedCatalog(destination));

  std::vector<std::string> listed;
  for (const auto& c : ledger::categories()) listed.push_back(c.key);
  // The comparison includes the order, so a category that is added, renamed or moved must be
  // changed in kEveryCategory too.
  EXPECT_EQ(listed, std::vector<std::string>(std::begin(kEveryCategory), std::end(kEveryCategory)));

  KxSQLiteDatabase db(destination, OpenMode::readOnly);
  std::map<std::string, std::int64_t> stored, rows;
  // The stored counts and the ledger's rows are read separately, so that a total that drifted from
  // its rows shows up. A category absent from either map reads as 0 in the loop below.
  for (const auto& r : db.gatherArrayOfArray("SELECT category, count FROM KxConversionCount"))
    stored[r.at(0).toString()] = *r.at(1).integer();
  for (const auto& r : db.gatherArrayOfArray("SELECT category, count( * ) FROM KxConversionLedger GROUP BY category"))
    rows[r.at(0).toString()] = *r.at(1).integer();
  std::int64_t total = 0;
  for (const char* key : kEveryCategory) {
    EXPECT_GT(stored[key], 0) << key;
    EXPECT_EQ(stored[key], rows[key]) << key;
    total += stored[key];
  }
  // The sum runs over the known names only, so a row filed under some other name would leave the
  // total short of the sample's media.
  EXPECT_EQ(total, summary.media);
  EXPECT_EQ(stored["duplicatePath"] + stored["noPath"] >= summary.duplicates + summary.nullPaths, true);
  EXPECT_EQ(stored["removableVolume"], summary.offline);
  EXPECT_EQ(firstText(db, "SELECT mediaCount FROM KxConversionSource"), std::to_string(summary.media));
  // Equal numbers mean that no medium has two rows: media 7, 7 and 8 would give 3 against 2. Both
  // counts pass over rows whose medium is NULL.
  EXPECT_EQ(firstText(db, "SELECT count( * ) FROM KxConversionLedger WHERE medium IS NOT NULL"),
            firstText(db, "SELECT count( DISTINCT medium ) FROM KxConversionLedger"));
  // The arrived categories are exactly the images of the catalog.
  EXPECT_EQ(firstText(db, "SELECT count( * ) FROM KxConversionLedger WHERE category IN ( 'image', 'video', "
                          "'fileMissing', 'fileUnreadable' ) AND medium NOT IN ( SELECT id_local FROM Kavro_images )"),
            "0");
  // The expected text is the category "refused", a blank, and then the trigger's own message.
  EXPECT_EQ(firstText(db, "SELECT category || ' ' || detail FROM KxConversionLedger WHERE medium = " +
                              std::to_string(refusedID)),
            "refused refused in this test");
  EXPECT_EQ(firstText(db, "SELECT detail FROM KxConversionLedger WHERE path LIKE '%Broken/IMG_folder.jpg'"),
            "a folder, not a file");

  // The report tells the same counts, in its text and its JSON.
  auto json = test::runCommand({"--log-level", "off", "report", destination, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto report = nlohmann::json::parse(json.out);
  auto text = test::runCommand({"--log-level", "off", "report", destination, source});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* key : kEveryCategory) {
    EXPECT_EQ(report["counts"][key], stored[key]) << key;
    if (std::string(key) == "image" || std::string(key) == "video") continue;
    // The colon and blank in front of the number keep a count of 7 from matching a line that ends
    // in 17. Image and video are compared in the JSON only.
    EXPECT_NE(text.out.find(": " + std::to_string(stored[key]) + "\n"), std::string::npos) << key << text.out;
  }
  EXPECT_EQ(report["arrived"].get<std::int64_t>() + report["notArrived"].get<std::int64_t>(), summary.media);
}

TEST_F(EveryCategory, ARunThatLosesAMediumFails) {
  // A step that drops an image behind the ledger's back.
  std::vector<CU::CustomUpgrader> steps;
  for (const auto& u : KxQVLCatalogFileUpgrade::upgraderList(test::hostState())) {
    // The step goes in directly before the one that closes the ledger, when the images are already
    // in place, so the loss can be noticed only by that step or a later one.
    if (u.funcName == "finishConversionLedger")
      steps.push_back({[](const std::string&, const std::string& destination, const CU::StepProgress&) {
                         KxSQLiteDatabase db(destination, OpenMode::readWrite);
                         db.exec("DELETE FROM Kavro_images WHERE id_local = ( SELECT max( id_local ) FROM Kavro_images )");
                         return std::optional<bool>(true);
                       },
                       "loseOne", "Testing", 0});
    steps.push_back(u);
  }
  // The failure is expected, so its log lines are kept out of the test's output.
  test::LogCapture quiet(host::LogLevel::off);
  EXPECT_THROW(KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, source, destination, steps), host::ScriptError);
  // A failed run must not leave a half-made catalog at the destination, where it could be taken
  // for a finished one.
  EXPECT_FALSE(fs::exists(destination));
}

// A Windows catalog's path, read on a machine whose separator is '/', keeps its spelling in
// the record; its size, time and digest are still those of the file it names.
TEST(ConversionSource, ASourceSpelledWithBackslashesIsRecordedWithItsDigest) {
  test::TempDir dir;
  const std::string source = dir.file("catalog.qvl14db"), destination = dir.file("new.tncat");
  tools::SampleOptions options;
  options.media = 20;
  tools::makeSampleCatalog(source, options);
  host::HostSettings s = host::hostSettings();
  // The settings make the code treat paths as on Windows, while the files still lie on the machine
  // that runs the test.
  s.winEnv = true;
  s.macEnv = false;
  test::ScopedHostSettings settings(s);
  std::string spelled = source;
  // Every separator is changed, so "/tmp/x" becomes "\tmp\x", which a POSIX system reads as one
  // odd file name. Opening the spelled path as it stands would find nothing.
  std::replace(spelled.begin(), spelled.end(), '/', '\\');
  auto result = KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, spelled, destination, KxQVLCatalogFileUpgrade::upgraderList(test::hostState()));
  ASSERT_TRUE(!result.empty() && result.front().truthy()) << (result.size() > 1 ? result[1].toString() : "");
  KxSQLiteDatabase db(destination, OpenMode::readOnly);
  // The digest is taken after the conversion, so the match also shows that the source's bytes are
  // the same as when they were recorded.
  EXPECT_EQ(firstText(db, "SELECT contentHash FROM KxConversionSource"), host::KxFileDigest::sha256OfFile(source));
  EXPECT_EQ(firstText(db, "SELECT size FROM KxConversionSource"), std::to_string(fs::file_size(source)));
}

}  // namespace
}  // namespace varnholt
