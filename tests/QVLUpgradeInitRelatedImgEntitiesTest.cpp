/*
 * Runs the per-image metadata step, and the harvest that follows it, on catalogs built for one
 * test, then checks the rows and log lines they leave. A test puts JPEG files and image rows in
 * place, calls a step with the host's Lua state, and reads the catalog back by SQL. The first step
 * stores an XMP packet, develop settings and an IPTC row for an image; the harvest reads those
 * packets, so it has to run second. The bad-XMP switch and the number of read threads come from
 * the host settings, which a test replaces for the length of a scope. The closing tests start from
 * a generated source catalog and compare whole results.
 */
#include "modules/steps/QVLUpgradeInitRelatedImgEntities.h"

#include <gtest/gtest.h>

#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"

#include <filesystem>

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxHarvestedMetadata.h"
#include "host/files/KxFileUtils.h"
#include "host/catalog/KxLibraryImage.h"
#include "host/media/KxImageIO.h"
#include "host/media/KxMetadata.h"
#include "modules/copy/QVLUpgradeCopyFromQVL.h"
#include "modules/steps/QVLUpgradeHarvestMetadata.h"
#include "modules/steps/QVLUpgradeMigrateLatLonData.h"
#include "tools/SampleCatalog.h"
#include "tests/PerImageFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

using host::LogLevel;
using QVLUpgradeInitRelatedImgEntities::initRelatedImgEntities;

// The order of the members matters: the photo folder's path is made from the temporary directory,
// and the catalog takes both, so each has to be declared after what it uses. The constructor then
// creates the folder that addFile writes into.
struct InitTest : testing::Test {
  test::TempDir dir;
  std::string photos = dir.path().string() + "/photos/";
  test::HostCatalogFixture catalog{dir.file("c.tncat"), photos};
  InitTest() { std::filesystem::create_directories(photos); }

  // The file name is derived from the id, so id 4 gives img4.jpg both on disk and in the catalog.
  // Tests that want a row without a usable file call addImage themselves.
  void addFile(std::int64_t id, const std::string& bytes) {
    const std::string name = "img" + std::to_string(id) + ".jpg";
    test::writeFile(photos + name, bytes);
    catalog.addImage(id, name);
  }
  // A missing row comes back as a text of its own, so a failed check can tell it from a packet
  // that is stored but empty.
  std::string xmpOf(std::int64_t id) {
    auto r = catalog.row("SELECT xmp FROM Kavro_AdditionalMetadata WHERE image = ?", {id});
    return r ? r->at(0).toString() : "<no row>";
  }
  bool hasImage(std::int64_t id) { return catalog.count("SELECT 1 FROM Kavro_images WHERE id_local = ?", {id}) == 1; }
  // The table name is joined into the statement because SQLite binds values, not identifiers; the
  // id is bound as usual.
  std::int64_t rowsOf(const char* table, std::int64_t id) {
    return catalog.count(std::string("SELECT 1 FROM ") + table + " WHERE image = ?", {id});
  }
  // Changes a copy of the current settings. Nothing takes effect until a ScopedHostSettings is
  // built from the result.
  host::HostSettings withSwitch(bool on) {
    host::HostSettings s = host::hostSettings();
    s.configuration["KxQuorvelUpgrade.raiseErrorOnBadXMP"] = on;
    return s;
  }
};

// The elements are left open, so this is not well-formed XML and cannot be parsed as a packet.
const std::string kBadXMP = "<x:xmpmeta><rdf:RDF><broken";

// Six images take different ways through the step: 1 has a packet of its own, 2 is made without
// one, 3 is cut off after 40 bytes, 4 is empty, 5 is a directory and 6 has no file. None of them
// may lose its image row.
TEST_F(InitTest, RealFilesGiveTheirMetadataAndEveryOddFileTakesTheDefaults) {
  const std::string xmp = test::xmpPacketWith("exif:GPSLatitude=\"37,46,29N\" exif:GPSLongitude=\"122,25,9W\"",
                                              "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Pier"
                                              "</rdf:li></rdf:Alt></dc:description>");
  addFile(1, test::makeJpeg(40, 24, 6, xmp));
  addFile(2, test::makeJpeg(16, 32, 3));
  addFile(3, test::makeJpeg(40, 24, 6).substr(0, 40));  // damaged
  addFile(4, "");                                       // zero bytes
  std::filesystem::create_directory(photos + "img5.jpg");  // a folder where the file was
  catalog.addImage(5, "img5.jpg");
  catalog.addImage(6, "img6.jpg");                         // moved away
  test::LogCapture log;

  // The source path names nothing this test creates, and the empty progress function stands for a
  // run without a callback; the step has to manage with both.
  EXPECT_TRUE(initRelatedImgEntities(test::hostState(), "unused", catalog.path(), {}));

  for (std::int64_t id = 1; id <= 6; ++id) {
    EXPECT_TRUE(hasImage(id)) << id;
    EXPECT_EQ(rowsOf("Kavro_developSettings", id), 1) << id;
    EXPECT_EQ(rowsOf("KxLibraryIPTC", id), 1) << id;
  }
  auto one = host::KxMetadata::fromXMP(xmpOf(1));
  // Orientation and size are those given to makeJpeg, while position and caption come from the
  // packet, so the stored packet joins both origins.
  EXPECT_EQ(one.property("Xmp.tiff.Orientation"), "6");
  EXPECT_EQ(one.property("Xmp.tiff.ImageWidth"), "40");
  EXPECT_EQ(one.property("Xmp.tiff.ImageLength"), "24");
  EXPECT_EQ(one.GPSLatitude(), "37,46,29N");
  // The image row holds orientation as a two-letter code: EXIF 6 is DA here, and images left with
  // the defaults get AB.
  EXPECT_EQ(catalog.row("SELECT orientation FROM Kavro_images WHERE id_local = 1")->at(0), host::Value("DA"));
  EXPECT_EQ(catalog.row("SELECT caption FROM KxLibraryIPTC WHERE image = 1")->at(0), host::Value("Pier"));
  auto two = host::KxMetadata::fromXMP(xmpOf(2));
  EXPECT_EQ(two.property("Xmp.tiff.Orientation"), "3");
  EXPECT_EQ(two.property("Xmp.tiff.ImageLength"), "32");
  // The damaged file was made with orientation 6 too, yet it ends with an empty packet and AB:
  // nothing is kept from a file that could not be read.
  for (std::int64_t id = 3; id <= 6; ++id) {
    EXPECT_TRUE(host::KxMetadata::fromXMP(xmpOf(id)).isEmpty()) << id;
    EXPECT_EQ(catalog.row("SELECT orientation FROM Kavro_images WHERE id_local = ?", {id})->at(0), host::Value("AB"));
  }
  // The two warnings are for images 3 and 4, whose files exist but cannot be read. The directory
  // and the missing file are told apart from these and logged as info.
  EXPECT_EQ(log.count(LogLevel::warn, "getMetadataAtPath failed"), 2u);
  EXPECT_EQ(log.count(LogLevel::info, "path not available, using default metadata " + photos + "img5.jpg"), 1u);
  EXPECT_EQ(log.count(LogLevel::info, "path not available, using default metadata " + photos + "img6.jpg"), 1u);

  // The harvest agrees with what the files said.
  EXPECT_TRUE(QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(test::hostState(), "unused", catalog.path(), {}));
  auto h1 = catalog.row("SELECT fileWidth, fileHeight, caption, gpsLatitude, gpsLongitude, captureTime, rating "
                        "FROM Kavro_harvestedMetadata WHERE image = 1");
  ASSERT_TRUE(h1);
  EXPECT_EQ((*h1)["fileWidth"], host::Value(40));
  EXPECT_EQ((*h1)["fileHeight"], host::Value(24));
  EXPECT_EQ((*h1)["caption"], host::Value("Pier"));
  // Degrees, minutes and seconds become decimal degrees: 37 + 46/60 + 29/3600 = 37.774722. The
  // western longitude 122 + 25/60 + 9/3600 turns negative.
  EXPECT_NEAR(*(*h1)["gpsLatitude"].real(), 37.774722, 1e-6);
  EXPECT_NEAR(*(*h1)["gpsLongitude"].real(), -122.419167, 1e-6);
  EXPECT_EQ((*h1)["captureTime"], host::Value("2009-06-01T12:30:00"));
  // Images that fell back to the defaults are harvested as well, so the count is six and not two.
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_harvestedMetadata"), 6);
}

// The step returns true and logs one warning in either position of the switch. Off, the image
// keeps its row and gets default metadata; on, it is deleted together with its dependent rows.
TEST_F(InitTest, MetadataThatCannotBeAppliedFallsBackOrFailsByTheSwitch) {
  for (bool on : {false, true}) {
    // Each round needs a new catalog, because the file and image 7 are set up again; the fixture's
    // own catalog stays out of this test.
    test::TempDir d;
    std::string folder = d.path().string() + "/";
    test::HostCatalogFixture c(d.file("c.tncat"), folder);
    test::writeFile(folder + "bad.jpg", test::makeJpeg(16, 8, 6, kBadXMP));
    c.addImage(7, "bad.jpg");
    test::ScopedHostSettings settings(withSwitch(on));
    test::LogCapture log;

    EXPECT_TRUE(initRelatedImgEntities(test::hostState(), "unused", c.path(), {}));
    EXPECT_EQ(log.count(LogLevel::warn, "doInit metadata failed for extracted medatata 7 reason:"), 1u) << on;
    EXPECT_EQ(c.count("SELECT 1 FROM Kavro_images WHERE id_local = 7"), on ? 0 : 1) << on;
    EXPECT_EQ(c.count("SELECT 1 FROM Kavro_AdditionalMetadata WHERE image = 7"), on ? 0 : 1) << on;
    EXPECT_EQ(c.count("SELECT 1 FROM Kavro_developSettings WHERE image = 7"), on ? 0 : 1) << on;
  }
}

TEST_F(InitTest, FailuresAreDeletedInOneClosingTransactionInTheOrderTheyFailed) {
  for (std::int64_t id = 1; id <= 10; ++id) {
    bool bad = id == 3 || id == 6 || id == 9;
    addFile(id, test::makeJpeg(16, 8, 1, bad ? kBadXMP : ""));
  }
  test::ScopedHostSettings settings(withSwitch(true));
  test::LogCapture log;
  int calls = 0;
  // The callback agrees to go on at each call and serves to count: ten images give ten calls, the
  // three failing ones included.
  EXPECT_TRUE(initRelatedImgEntities(test::hostState(), "unused", catalog.path(), [&](double) { return ++calls > 0; }));
  EXPECT_EQ(calls, 10);

  std::vector<std::string> deletions;
  for (const auto& r : log.records()) {
    if (r.channel == "KxLibraryImage" && r.message.rfind("deleted image", 0) == 0) deletions.push_back(r.message);
  }
  ASSERT_EQ(deletions.size(), 3u);
  // The text from the last blank on is the transaction's serial as logged. Requiring the first
  // message's serial in the other two shows that images 3, 6 and 9 went in the same transaction,
  // not one by one.
  const std::string serial = deletions[0].substr(deletions[0].rfind(' '));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(deletions[i], "deleted image " + std::to_string(3 * (i + 1)) + " in transaction remove failedImages" +
                                serial);
  }
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_images"), 7);
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_developSettings"), 7);
}

TEST_F(InitTest, CancellingHalfWayLeavesTheRestUntouchedAndStillDeletesEarlierFailures) {
  for (std::int64_t id = 1; id <= 10; ++id) addFile(id, test::makeJpeg(16, 8, 1, id == 2 ? kBadXMP : ""));
  test::ScopedHostSettings settings(withSwitch(true));
  int calls = 0;
  // Calls 1 to 5 return true and the sixth returns false. Progress is asked before an image is
  // worked on, so image 6 already gets no rows. Cancelling still counts as success for the step.
  EXPECT_TRUE(initRelatedImgEntities(test::hostState(), "unused", catalog.path(), [&](double) { return ++calls < 6; }));
  EXPECT_FALSE(hasImage(2));
  // Five images were worked on and image 2 failed, which leaves four. Its deletion shows that the
  // closing transaction runs after a cancel too.
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_developSettings"), 4);  // 1, 3, 4, 5
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_AdditionalMetadata WHERE image >= 6"), 0);
  EXPECT_EQ(catalog.count("SELECT 1 FROM KxLibraryIPTC WHERE image >= 6"), 0);
}

TEST_F(InitTest, HarvestFailuresAreLoggedAndDeletedWhileTheStepSucceeds) {
  catalog.addImages(4);
  EXPECT_TRUE(initRelatedImgEntities(test::hostState(), "unused", catalog.path(), {}));
  {
    // Spoils two packets behind the step's back. The block closes this connection before the
    // harvest opens the catalog.
    host::KxSQLiteDatabase db(catalog.path(), host::OpenMode::readWrite);
    db.exec("UPDATE Kavro_AdditionalMetadata SET xmp = ? WHERE image IN ( 2, 4 )", kBadXMP);
  }
  test::LogCapture log;
  EXPECT_TRUE(QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(test::hostState(), "unused", catalog.path(), {}));
  EXPECT_EQ(log.count(LogLevel::warn, "Image 2 failed when harvesting metadata:"), 1u);
  EXPECT_EQ(log.count(LogLevel::warn, "Image 4 failed when harvesting metadata:"), 1u);
  EXPECT_FALSE(hasImage(2));
  EXPECT_FALSE(hasImage(4));
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_harvestedMetadata"), 2);
  // Deleting images 2 and 4 takes their metadata rows along, so two of the four remain.
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_AdditionalMetadata"), 2);
}

// The harvest may take a packet's values from what this process wrote it from, but only
// while the image still holds that packet.
TEST_F(InitTest, TheHarvestReadsAPacketChangedSinceItWasWrittenAfresh) {
  const std::string xmp = test::xmpPacketWith("tiff:Make=\"Kodak\" exif:GPSLatitude=\"10,30,0N\" "
                                              "exif:GPSLongitude=\"20,15,0E\"",
                                              "");
  for (std::int64_t id = 1; id <= 3; ++id) addFile(id, test::makeJpeg(40, 24, 1, xmp));
  // Has to be alive across both steps, since what the first one notes about its packets is there
  // for the harvest to use. It is therefore declared before the first step and lasts to the end of
  // the test.
  host::KxHarvestedMetadata::WrittenPacketsScope packets;  // as in a run
  ASSERT_TRUE(initRelatedImgEntities(test::hostState(), "unused", catalog.path(), {}));
  {
    host::KxSQLiteDatabase db(catalog.path(), host::OpenMode::readWrite);
    // The new packet has another make and no position. Values taken from the old notes would show
    // up below as Kodak and 10.5 instead of Leica and null.
    db.exec("UPDATE Kavro_AdditionalMetadata SET xmp = ? WHERE image = 2", test::xmpPacketWith("tiff:Make=\"Leica\"", ""));
    // The noted values of image 3 were good, so its failure below proves that the changed packet
    // was really read.
    db.exec("UPDATE Kavro_AdditionalMetadata SET xmp = ? WHERE image = 3", kBadXMP);
  }
  test::LogCapture log;
  EXPECT_TRUE(QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(test::hostState(), "unused", catalog.path(), {}));
  auto harvested = [&](std::int64_t id) {
    return catalog.row("SELECT cameraMake, gpsLatitude FROM Kavro_harvestedMetadata WHERE image = ?", {id});
  };
  ASSERT_TRUE(harvested(1));
  EXPECT_EQ(harvested(1)->at(0), host::Value("Kodak"));
  // 10 degrees 30 minutes is 10 + 30/60 = 10.5.
  EXPECT_NEAR(*harvested(1)->at(1).real(), 10.5, 1e-9);
  ASSERT_TRUE(harvested(2));
  EXPECT_EQ(harvested(2)->at(0), host::Value("Leica"));
  EXPECT_TRUE(harvested(2)->at(1).isNull());
  EXPECT_FALSE(hasImage(3));
  EXPECT_EQ(log.count(LogLevel::warn, "Image 3 failed when harvesting metadata:"), 1u);
}

TEST_F(InitTest, TheHarvestListsAnImagesKeywordsOnceEachInNameOrder) {
  catalog.addImages(2);
  {
    host::KxSQLiteDatabase db(catalog.path(), host::OpenMode::readWrite);
    // Keywords 901 and 903 are separate entries that share a name, so "sea" is expected twice,
    // while 902 is linked twice and listed once: duplicates are judged by keyword, not by name.
    // Turning 905 into a blob moves "Abc" behind the text names, although its bytes would sort
    // first.
    db.execScript(
        "INSERT INTO KxLibraryKeyword ( id_local, name ) VALUES ( 903, 'sea' ), ( 902, 'Boat' ), ( 901, 'sea' ), "
        "( 904, NULL ), ( 905, 'zz' );"
        "UPDATE KxLibraryKeyword SET name = CAST( 'Abc' AS BLOB ) WHERE id_local = 905;"
        "INSERT INTO KxLibraryKeywordImage ( id_local, image, tag ) VALUES ( 911, 1, 903 ), ( 912, 1, 902 ), "
        "( 913, 1, 901 ), ( 914, 1, 902 ), ( 915, 1, 904 ), ( 916, 1, 905 );");
  }
  ASSERT_TRUE(initRelatedImgEntities(test::hostState(), "unused", catalog.path(), {}));
  ASSERT_TRUE(QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(test::hostState(), "unused", catalog.path(), {}));
  // Text before blobs, each by its bytes (capitals first); a keyword linked twice once;
  // a keyword without a name left out; an image without keywords has none.
  EXPECT_EQ(catalog.row("SELECT keywords FROM Kavro_harvestedMetadata WHERE image = 1")->at(0),
            host::Value("Boat\nsea\nsea\nAbc"));
  EXPECT_TRUE(catalog.row("SELECT keywords FROM Kavro_harvestedMetadata WHERE image = 2")->at(0).isNull());
}

// A database error while one image is worked on is no fault of that image: the step
// fails (so the run does) and no image is deleted as if its file were bad.
struct DatabaseFaultCase {
  // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores and
  // wants no duplicates.
  const char* name;
  const char* table;  // a table the step writes for each image
  // Both steps share this signature, which lets one test body run either of them.
  bool (*step)(lua_State*, const std::string&, const std::string&, const QVLUpgradeMakeRunOnLibImages::Progress&);
};
const DatabaseFaultCase kDatabaseFaults[] = {
    {"InitRelatedImgEntities", "Kavro_developSettings", initRelatedImgEntities},
    {"HarvestMetadata", "Kavro_harvestedMetadata", QVLUpgradeHarvestMetadata::harvestMetadataForAllImages},
};
// InitTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
struct PerImageDatabaseFault : InitTest, testing::WithParamInterface<DatabaseFaultCase> {};

TEST_P(PerImageDatabaseFault, FailsTheStepAndDeletesNoImage) {
  catalog.addImages(5);
  // The harvest works on what the first step stored, so that step runs beforehand, while no fault
  // is in place yet.
  if (GetParam().step != initRelatedImgEntities) {
    ASSERT_TRUE(initRelatedImgEntities(test::hostState(), "unused", catalog.path(), {}));
  }
  {
    // SQLite's own error at run time, for image 3 only.
    host::KxSQLiteDatabase db(catalog.path(), host::OpenMode::readWrite);
    // The trigger is stored in the catalog file, so it also fires on the connection the step opens
    // later. Evaluating json() on malformed text raises an ordinary SQL error, whereas
    // RAISE(ABORT) would report a constraint failure.
    db.execScript(std::string("CREATE TRIGGER fault AFTER INSERT ON ") + GetParam().table +
                  " WHEN NEW.image = 3 BEGIN SELECT json( 'not json' ); END;");
  }
  test::LogCapture log;
  EXPECT_THROW(GetParam().step(test::hostState(), "unused", catalog.path(), {}), client::DatabaseError);
  // Image 3 met the error and still has to be there, as do the images before and after it.
  for (std::int64_t id = 1; id <= 5; ++id) EXPECT_TRUE(hasImage(id)) << id;
}
INSTANTIATE_TEST_SUITE_P(Steps, PerImageDatabaseFault, testing::ValuesIn(kDatabaseFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through the steps in their working order: the copy creates the image rows, the first step
// gives them metadata, positions are migrated, and the harvest reads the outcome.
TEST(InitSample, EveryConvertedImageWithAFileCarriesItsMetadataAndTheHarvestAgrees) {
  test::TempDir dir;
  tools::SampleOptions options;
  options.media = 120;
  options.filesDir = dir.file("files");
  const std::string source = dir.file("catalog.qvl14db"), dest = dir.file("dest.tncat");
  tools::makeSampleCatalog(source, options);
  ASSERT_TRUE(host::KxCatalogFile::createAtPath(dest));
  const auto goOn = [](double) { return true; };
  ASSERT_TRUE(QVLUpgradeCopyFromQVL::copyFromQVLImp(test::hostState(), source, dest, goOn));
  ASSERT_TRUE(initRelatedImgEntities(test::hostState(), source, dest, goOn));
  QVLUpgradeMigrateLatLonData::migrateLatLonData(test::hostState(), source, dest, {});
  ASSERT_TRUE(QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(test::hostState(), source, dest, goOn));

  // What the steps noted of their packets gives the rows that parsing the packets gives.
  const std::string harvestedRows =
      "SELECT image, captureTime, fileWidth, fileHeight, rating, caption, gpsLatitude, gpsLongitude, keywords, "
      "cameraMake, cameraModel, lens, isoSpeed, aperture, shutterSpeed, focalLength FROM Kavro_harvestedMetadata "
      "ORDER BY image";
  // Opens a connection for each call and returns rows in image order, so the results of two
  // harvests can be compared directly.
  auto rowsOf = [&] {
    host::KxSQLiteDatabase db(dest, host::OpenMode::readOnly);
    std::vector<std::vector<host::Value>> rows;
    db.mapSQLQuery([&](const host::Row& row) { rows.push_back(row.values()); }, harvestedRows);
    return rows;
  };
  const auto fromNotes = rowsOf();
  ASSERT_TRUE(QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(test::hostState(), source, dest, goOn));
  EXPECT_EQ(rowsOf(), fromNotes);
  // Picks the column by its first letter: 6 is gpsLatitude and 9 is cameraMake in the SELECT
  // above. Another name would silently count cameraMake, and a change to the column list has to be
  // carried over here.
  const auto withValues = [&](const char* column) {
    return std::count_if(fromNotes.begin(), fromNotes.end(), [&](const auto& row) {
      return !row[column[0] == 'g' ? 6 : 9].isNull();
    });
  };
  // Two results full of nulls would also be equal; these checks make sure the comparison covered
  // real values.
  EXPECT_GT(withValues("gpsLatitude"), 0);
  EXPECT_GT(withValues("cameraMake"), 0);

  int withFiles = 0;
  host::KxStoreProvider store({.path = dest});
  store.doInReadOnlySession([&](host::KxStoreSession& s) {
    for (const auto& id : s.gatherArrayViaSQL("SELECT id_local FROM Kavro_images")) {
      auto image = s.getEntityByID<host::KxLibraryImage>(*id.integer());
      const std::string path = image->rootFile().representationForPath().toNativePath();
      // Reads the file again on its own, so the stored packet and the harvested row are measured
      // against the file and not against each other.
      auto record = host::KxImageIO::readMetadataFromImage(path);
      auto xmp = host::KxMetadata::fromXMP(
          s.firstRow("SELECT xmp FROM Kavro_AdditionalMetadata WHERE image = ?", {id})->at(0).toString());
      auto harvested = s.firstRow("SELECT fileWidth, fileHeight FROM Kavro_harvestedMetadata WHERE image = ?", {id});
      // Inside the lambda a failed ASSERT leaves just the lambda; the test then carries on after
      // the session.
      ASSERT_TRUE(harvested) << path;
      // Images without a readable file or a known width have nothing to compare with. They must
      // still have a harvested row, which is why that check comes first.
      if (!record || record->width == 0) continue;
      ++withFiles;
      EXPECT_EQ(xmp.property("Xmp.tiff.ImageWidth"), std::to_string(record->width)) << path;
      EXPECT_EQ(xmp.property("Xmp.tiff.ImageLength"), std::to_string(record->height)) << path;
      // The file's code is turned into the EXIF number that the packet holds, as DA into 6; a file
      // that names no orientation counts as AB.
      EXPECT_EQ(xmp.property("Xmp.tiff.Orientation"),
                std::to_string(host::KxImageIO::exifOrientationForCode(record->orientation.value_or("AB")).value()))
          << path;
      EXPECT_EQ((*harvested)["fileWidth"], host::Value(record->width)) << path;
      EXPECT_EQ((*harvested)["fileHeight"], host::Value(record->height)) << path;
    }
  });
  // Fails the test if the loop skipped each image and so compared nothing.
  EXPECT_GT(withFiles, 0);
}

// Files read ahead on a pool give the very rows a read of each file on the spot gives.
TEST(InitSample, ReadingAheadChangesNothingOfTheResult) {
  test::TempDir dir;
  tools::SampleOptions options;
  options.media = 150;
  options.filesDir = dir.file("files");
  const std::string source = dir.file("catalog.qvl14db");
  tools::makeSampleCatalog(source, options);
  // Converts the same source into a new catalog named after the thread count, so the two runs do
  // not meet in one file. The settings are put back when the lambda returns. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  auto convert = [&](int threads) {
    host::HostSettings s = host::hostSettings();
    s.configuration["KxQuorvelUpgrade.imageReadThreads"] = threads;
    test::ScopedHostSettings settings(s);
    const std::string dest = dir.file("dest" + std::to_string(threads) + ".tncat");
    EXPECT_TRUE(host::KxCatalogFile::createAtPath(dest));
    const auto goOn = [](double) { return true; };
    EXPECT_TRUE(QVLUpgradeCopyFromQVL::copyFromQVLImp(test::hostState(), source, dest, goOn));
    EXPECT_TRUE(initRelatedImgEntities(test::hostState(), source, dest, goOn));
    host::KxSQLiteDatabase db(dest, host::OpenMode::readOnly);
    // Three tables' worth of rows, each in a fixed order, so the order in which images were
    // finished does not affect the comparison.
    return std::vector{
        db.gatherArrayOfArray("SELECT image, xmp, fileFormat, orientation, dimensions FROM Kavro_AdditionalMetadata "
                              "ORDER BY image"),
        db.gatherArrayOfArray("SELECT * FROM KxLibraryIPTC ORDER BY image"),
        db.gatherArrayOfArray("SELECT id_local, orientation, fileWidth, fileHeight, rating, captureTime FROM "
                              "Kavro_images ORDER BY id_local")};
  };
  // Zero threads is the run without reading ahead and serves as the yardstick for the one with
  // four.
  const auto onTheSpot = convert(0);
  // Stops here if the sample gave too few rows for the comparison to mean much.
  ASSERT_GT(onTheSpot[0].size(), 50u);
  EXPECT_EQ(convert(4), onTheSpot);
}

}  // namespace
}  // namespace varnholt
