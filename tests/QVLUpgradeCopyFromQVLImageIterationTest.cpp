/*
 * Runs the folder and image steps of the copy on small catalogs built on the fly, then reads the
 * destination with plain SQL to check what arrived. Each medium should give one image row under
 * its own id and one file row under a counter id, joined by the image's rootFile. The folder step
 * has to run first, because the image step looks up each file's folder in the map it returns.
 * Other tests cover skipped media through ledger and log, rollback after an error or a cancel, and
 * video durations, which are written in a separate step after the images.
 */
#include "modules/copy/QVLUpgradeCopyFromQVLImageIteration.h"

#include <gtest/gtest.h>

#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"

#include <atomic>
#include <memory>

#include "host/db/KxSourceSnapshot.h"
#include "host/files/KxDate.h"
#include "tests/OrganizerFixture.h"

namespace varnholt {
namespace {

using client::KxSQLiteDatabase;
using client::OpenMode;
using host::Value;
using namespace QVLUpgradeCopyFromQVLImageIteration;
namespace folders = QVLUpgradeCopyFromQVLFolderIteration;

// The count lives behind a shared pointer, so copies of the returned callable go on from one
// another instead of restarting. counterFrom(8000) gives 8000, then 8001, and so on.
NextID counterFrom(std::int64_t start) {
  auto next = std::make_shared<std::int64_t>(start);
  return [next] { return (*next)++; };
}

// Folders, then images, as the copy runs them; the destination stays open for checks.
struct Migrated {
  // Source is declared first and so is initialised first: its initialiser closes the fixture's own
  // connection through the comma expression before the path is opened read-only. Swapping the two
  // members would open the destination while the fixture still holds the source.
  KxSQLiteDatabase source, destination;
  Migrated(test::CopyCatalogs& c, const NextID& nextID = counterFrom(8000))
      : source(test::hostState(), (c.source.close(), c.source.path()), OpenMode::readOnly),
        destination(test::hostState(), c.destination, OpenMode::readWrite) {
    // Both steps draw from the same counter, so folder ids and file ids come from one sequence and
    // tests can tell which id a given image gets.
    auto [ok, map] = folders::migrateLibraryFolders(source, destination, nextID);
    migrateImageRecords(source, destination, nextID, map);
  }
  // Looks up by the source medium's id, which works because an image row keeps that id as its
  // id_local.
  std::optional<host::Row> image(std::int64_t id) {
    return destination.firstRow("SELECT * FROM Kavro_images WHERE id_local = ?", {id});
  }
  // The file row's own id comes from the counter and can't be known from the medium, so the lookup
  // goes through the image's rootFile.
  std::optional<host::Row> fileOf(std::int64_t imageID) {
    return destination.firstRow(
        "SELECT f.* FROM KxLibraryFile f JOIN Kavro_images i ON i.rootFile = f.id_local WHERE i.id_local = ?", {imageID});
  }
  // A table name can't be a bound parameter in SQL, so it is joined into the text; pass literals
  // only.
  std::int64_t count(const char* table) {
    return *destination.firstRow(std::string("SELECT count(*) FROM ") + table)->at(0).integer();
  }
  // The ledger's category and detail of a medium, "category detail".
  std::string ledger(std::int64_t id) {
    auto row = destination.firstRow("SELECT category, detail FROM KxConversionLedger WHERE medium = ?", {id});
    return row ? row->at(0).toString() + " " + row->at(1).toString() : "<none>";
  }
};

// The full set of source values for one JPEG, with the columns derived from them. Nothing is given
// for orientation, pick or sidecar, so those expectations show the values written when the source
// is silent.
TEST(MigrateImageRecords, AJpegWithItsMetadata) {
  test::CopyCatalogs c;
  c.source.media(5, "C:/Photos/IMG_0001.JPG")
      .integer(5, "xmp:Rating", 4)
      .integer(5, "qvl:FileSize", 2048)
      .integer(5, "tiff:ImageWidth", 4000)
      .integer(5, "tiff:ImageHeight", 3000)
      .date(5, "xmp:CreateDate", "20100315T142530")
      .date(5, "qvl:FileDate", "20100316T080000");
  Migrated m(c);
  auto image = m.image(5);
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)["fileFormat"], Value("JPG"));
  EXPECT_EQ((*image)["rating"], Value(4));
  EXPECT_EQ((*image)["fileWidth"], Value(4000));
  EXPECT_EQ((*image)["fileHeight"], Value(3000));
  EXPECT_EQ((*image)["captureTime"], Value("2010-03-15T14:25:30"));
  EXPECT_EQ((*image)["orientation"], Value("AB"));
  EXPECT_EQ((*image)["pick"], Value(0));
  EXPECT_EQ((*image)["positionInFolder"], Value("z"));
  EXPECT_EQ((*image)["sidecarStatus"], Value(0));
  EXPECT_EQ((*image)["copyCreationTime"].real(), host::KxDate::kDateNotSet);
  // 36 characters is the length of a UUID in its usual text form with hyphens; the value itself
  // differs per run, so only the length is checked.
  EXPECT_EQ((*image)["id_global"].text()->size(), 36u);

  auto file = m.fileOf(5);
  ASSERT_TRUE(file);
  // The file id comes from the counter started at 8000, while the image above kept the medium's id
  // 5.
  EXPECT_GE(*(*file)["id_local"].integer(), 8000);
  EXPECT_EQ((*file)["idx_filename"], Value("IMG_0001.JPG"));
  EXPECT_EQ((*file)["originalFilename"], Value("IMG_0001.JPG"));
  EXPECT_EQ((*file)["baseName"], Value("IMG_0001"));
  EXPECT_EQ((*file)["extension"], Value("JPG"));
  EXPECT_EQ((*file)["lc_idx_filename"], Value("img_0001.jpg"));
  EXPECT_EQ((*file)["lc_idx_filenameExtension"], Value("jpg"));
  // Dates are stored as seconds since 2001-01-01. For 2010-03-16T08:00:00 that is 3361 days of
  // 86400 seconds plus 28800, which gives 290419200.
  EXPECT_EQ((*file)["modTime"].real(), 290419200.0);
  EXPECT_EQ((*file)["externalModTime"].real(), 290419200.0);
  // The hash joins capture time, file name and size with colons. The capture time
  // 2010-03-15T14:25:30 is 3360 days plus 51930 seconds after 2001-01-01, so 290355930.
  EXPECT_EQ((*file)["importHash"], Value("290355930:IMG_0001.JPG:2048"));
  EXPECT_EQ((*file)["sidecarExtensions"], Value(""));
  // An empty pathFromRoot means that C:/Photos/, the one folder with media, became a root folder
  // itself.
  auto folder = m.destination.firstRow("SELECT pathFromRoot FROM KxLibraryFolder WHERE id_local = ?", {(*file)["folder"]});
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->at(0), Value(""));
}

// One medium per case. A null wantFormat marks a medium that must leave no image and no file row,
// and wantLedger is the expected "category detail" text in either event.
struct KindCase {
  const char* name;
  const char* path;
  const char* mime;
  std::optional<std::int64_t> rating;  // organizer value
  const char* wantFormat;              // null: no records
  Value wantRating;
  const char* wantLedger;
};
// JPG is given only for the lower-case type image/jpeg: IMAGE/JPEG is still converted, but its
// format stays "unset". A rating of 7 is cut to 5, 0 is kept as a real rating, and a missing one
// stays NULL. The two refused cases have an image type, so it is the file extension that rules
// them out.
const KindCase kKinds[] = {
    {"Jpeg", "C:/P/a.jpg", "image/jpeg", 7, "JPG", Value(5), "image nil"},
    {"Png", "C:/P/b.png", "image/png", std::nullopt, "unset", Value(), "image nil"},
    {"LayeredFile", "C:/P/c.dsm", "application/vnd.kavro.dessmar", 0, "unset", Value(0), "image nil"},
    {"UpperCaseMimeIsConvertedButNotJpg", "C:/P/d.jpg", "IMAGE/JPEG", std::nullopt, "unset", Value(), "image nil"},
    {"Video", "C:/P/e.MP4", "video/mp4", std::nullopt, "VIDEO", Value(), "video nil"},
    {"NoExtension", "C:/P/README", "image/jpeg", std::nullopt, nullptr, Value(), "unconvertibleKind no extension"},
    {"UnsupportedExtension", "C:/P/f.xyz", "image/jpeg", std::nullopt, nullptr, Value(), "unconvertibleKind .xyz"},
};
class ImageKinds : public testing::TestWithParam<KindCase> {};
TEST_P(ImageKinds, FormatRatingOrSkipped) {
  const auto& k = GetParam();
  test::CopyCatalogs c;
  c.source.media(1, k.path, k.mime);
  if (k.rating) c.source.integer(1, "xmp:Rating", *k.rating);
  // The capture has to exist before Migrated, whose constructor does the whole copy and writes the
  // messages checked below.
  test::LogCapture log;
  Migrated m(c);
  auto image = m.image(1);
  // A refused medium must leave no file row either, or the destination would hold a file that no
  // image points to. It is logged as info, not as a warning.
  if (!k.wantFormat) {
    EXPECT_FALSE(image);
    EXPECT_EQ(m.count("KxLibraryFile"), 0);
    EXPECT_EQ(m.ledger(1), k.wantLedger);
    EXPECT_EQ(log.count(host::LogLevel::info, "not converted, a type Tolvane does not take: " + std::string(k.path)), 1u);
    return;
  }
  ASSERT_TRUE(image);
  EXPECT_EQ(m.ledger(1), k.wantLedger);
  EXPECT_EQ((*image)["fileFormat"], Value(k.wantFormat));
  EXPECT_EQ((*image)["rating"], k.wantRating);
}
// The case name becomes part of the test name, and GoogleTest takes only letters, digits and
// underscores there; hence names such as BeforeReferenceDate.
INSTANTIATE_TEST_SUITE_P(Cases, ImageKinds, testing::ValuesIn(kKinds),
                         [](const auto& tp) { return std::string(tp.param.name); });

struct NameCase {
  const char* path;
  std::optional<std::array<const char*, 4>> want;  // name, base, extension, lower-case name
};
// The extension starts after the last dot of the last path component, so archive.tar.gz splits
// into archive.tar and gz, and .jpg has an empty base name. A path that ends in a slash has no
// file name, and one without any slash has no folder; both give no result.
TEST(FileNameFields, SplitTheLastComponent) {
  const NameCase cases[] = {
      {"C:/P/IMG_0001.JPG", {{"IMG_0001.JPG", "IMG_0001", "JPG", "img_0001.jpg"}}},
      {"C:/P/archive.tar.gz", {{"archive.tar.gz", "archive.tar", "gz", "archive.tar.gz"}}},
      {"C:/P/photo.", {{"photo.", "photo", "", "photo."}}},
      {"C:/P/README", {{"README", "README", "", "readme"}}},
      {"C:/P/.jpg", {{".jpg", "", "jpg", ".jpg"}}},
      {"C:/P/", std::nullopt},
      {"nofolder.jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = fileNameFields(c.path);
    // Stops the test on a mismatch, because the lines below read both optionals.
    ASSERT_EQ(f.has_value(), c.want.has_value()) << c.path;
    if (!f) continue;
    EXPECT_EQ(f->idx_filename, (*c.want)[0]);
    EXPECT_EQ(f->originalFilename, (*c.want)[0]);
    EXPECT_EQ(f->baseName, (*c.want)[1]);
    EXPECT_EQ(f->extension, (*c.want)[2]);
    EXPECT_EQ(f->lc_idx_filename, (*c.want)[3]);
  }
}

// Capture and size are optional so that a case can leave the source row out altogether, which
// differs from storing an unusable value.
struct DateHashCase {
  const char* name;
  std::optional<const char*> capture;
  std::optional<std::int64_t> size;
  Value wantCaptureTime, wantHash;
};
// The hash needs both a valid time and a size; lacking one, it is NULL. Times before 2001 are
// negative: 1999-12-31 lies 367 days earlier, so -31708800. Sizes are printed with 14 significant
// digits, which turns 123456789012345678 into 1.2345678901235e+17. Only the compact form without
// trailing text is read as a date. Month 13 passes as text, since its digits are only rearranged,
// but gives no time and therefore no hash.
const DateHashCase kDateHash[] = {
    {"Compact", "20100315T142530", 2048, Value("2010-03-15T14:25:30"), Value("290355930:a.jpg:2048")},
    {"BeforeReferenceDate", "19991231T000000", 10, Value("1999-12-31T00:00:00"), Value("-31708800:a.jpg:10")},
    {"LargeSizeAsG14", "20010101T000001", 123456789012345678, Value("2001-01-01T00:00:01"),
     Value("1:a.jpg:1.2345678901235e+17")},
    {"ExifForm", "2010:03:15 14:25:30", 2048, Value(), Value()},
    {"TrailingText", "20100315T142530Z", 2048, Value(), Value()},
    {"NoCaptureDate", std::nullopt, 2048, Value(), Value()},
    {"NoSize", "20100315T142530", std::nullopt, Value("2010-03-15T14:25:30"), Value()},
    {"Month13HasTextButNoTime", "20101315T142530", 2048, Value("2010-13-15T14:25:30"), Value()},
};
class CaptureDateAndHash : public testing::TestWithParam<DateHashCase> {};
TEST_P(CaptureDateAndHash, FromTheOrganizerValues) {
  const auto& k = GetParam();
  test::CopyCatalogs c;
  c.source.media(1, "C:/P/a.jpg");
  if (k.capture) c.source.date(1, "xmp:CreateDate", *k.capture);
  if (k.size) c.source.integer(1, "qvl:FileSize", *k.size);
  Migrated m(c);
  EXPECT_EQ((*m.image(1))["captureTime"], k.wantCaptureTime);
  EXPECT_EQ((*m.fileOf(1))["importHash"], k.wantHash);
  // No file date is given in these cases; modTime stays NULL and isn't filled from the capture
  // date.
  EXPECT_EQ((*m.fileOf(1))["modTime"], Value());
}
INSTANTIATE_TEST_SUITE_P(Cases, CaptureDateAndHash, testing::ValuesIn(kDateHash),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Paths are compared without regard to letter case: media 1 and 2 share a file, and so do 3 and 4.
// With medium 5 that leaves three files and three images.
TEST(MigrateImageRecords, LetterCaseVariantsOfOnePathGiveOneFile) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/A/x.jpg").media(2, "C:/A/X.JPG").media(3, "C:/A/B/y.jpg").media(4, "C:/A/b/Y.jpg");
  c.source.media(5, "C:/A/b/z.jpg");  // a different file in a variant folder still arrives
  Migrated m(c);
  EXPECT_EQ(m.count("KxLibraryFile"), 3);
  EXPECT_EQ(m.count("Kavro_images"), 3);
  // Which of the two variants survives is left open, so either id will do.
  EXPECT_TRUE(m.image(2) || m.image(1));
  EXPECT_TRUE(m.image(5));
  // Folders C:/A/B/ and C:/A/b/ must end up as one row, so medium 5 shares its folder with
  // whichever of 3 and 4 was kept.
  EXPECT_EQ(*m.fileOf(5)->operator[]("folder").integer(), *m.fileOf(m.image(3) ? 3 : 4)->operator[]("folder").integer());
}

// Runs the two steps by hand instead of through Migrated, because the folder map has to be changed
// between them.
TEST(MigrateImageRecords, MediumWithoutFolderIsWarnedAndSkipped) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/A/x.jpg").media(2, "C:/B/y.jpg");
  c.source.close();
  KxSQLiteDatabase source(test::hostState(), c.source.path(), OpenMode::readOnly);
  KxSQLiteDatabase destination(test::hostState(), c.destination, OpenMode::readWrite);
  auto nextID = counterFrom(8000);
  auto [ok, map] = folders::migrateLibraryFolders(source, destination, nextID);
  // The map is keyed by the folder's path with its trailing slash. Removing C:/B/ leaves medium 2
  // without a folder, while medium 1 must still be converted.
  map.erase("C:/B/");
  test::LogCapture log;
  EXPECT_TRUE(migrateImageRecords(source, destination, nextID, map));
  EXPECT_EQ(log.count(host::LogLevel::warn, "not converted, no usable file path or id: C:/B/y.jpg (no folder for its path)"), 1u);
  EXPECT_EQ(destination.firstRow("SELECT category FROM KxConversionLedger WHERE medium = 2")->at(0), Value("noPath"));
  EXPECT_EQ(destination.firstRow("SELECT count(*) FROM Kavro_images")->at(0), Value(1));
}

TEST(MigrateImageRecords, AFailureInTheWalkLeavesNoFileOrImageRow) {
  test::CopyCatalogs c;
  for (int i = 1; i <= 6; ++i) c.source.media(i, "C:/A/" + std::to_string(i) + ".jpg");
  auto next = std::make_shared<std::int64_t>(8000);
  // Folders take two ids; the fourth image's file id breaks.
  NextID failing = [next]() -> std::int64_t {
    // Ids 8000 and 8001 go to folders and 8002 to 8004 to the first three files, so the throw
    // comes when three images are already written and there is something to roll back.
    if (*next == 8005) throw host::ScriptError("counter broke");
    return (*next)++;
  };
  test::LogCapture log;
  EXPECT_THROW(Migrated m(c, failing), host::ScriptError);
  // The constructor threw, so the connections it had opened are closed again and the checks need a
  // new one.
  KxSQLiteDatabase db(test::hostState(), c.destination, OpenMode::readOnly);
  EXPECT_EQ(db.firstRow("SELECT count(*) FROM KxLibraryFile")->at(0), Value(0));
  EXPECT_EQ(db.firstRow("SELECT count(*) FROM Kavro_images")->at(0), Value(0));
  EXPECT_EQ(db.firstRow("SELECT count(*) FROM KxLibraryFolder")->at(0), Value(1));  // its own transaction
  EXPECT_EQ(log.count(host::LogLevel::error, "counter broke"), 1u);
}

// Ctrl-C interrupts the walk's reads of the source: the walk's rows go, and the log tells
// the cancel without calling it an error.
TEST(MigrateImageRecords, ACancelInTheWalkLeavesNoRowsAndLogsNoError) {
  test::CopyCatalogs c;
  // Enough media that the walk still has source rows to read once the flag is set; with only a
  // handful it could finish before noticing the cancel.
  for (int i = 1; i <= 300; ++i) c.source.media(i, "C:/A/" + std::to_string(i) + ".jpg");
  c.source.close();
  host::KxSourceSnapshot snapshot(c.source.path());
  std::atomic<bool> cancelled{false};
  snapshot.setCancelFlag(&cancelled);
  auto next = std::make_shared<std::int64_t>(8000);
  NextID cancelling = [&cancelled, next] {
    if (*next == 8010) cancelled.store(true);  // a few images in
    return (*next)++;
  };
  test::LogCapture log;
  // The cancel surfaces as a database error from the interrupted read, not as an error thrown by
  // the counter callback.
  EXPECT_THROW(Migrated m(c, cancelling), client::DatabaseError);
  KxSQLiteDatabase db(test::hostState(), c.destination, OpenMode::readOnly);
  EXPECT_EQ(db.firstRow("SELECT count(*) FROM Kavro_images")->at(0), Value(0));
  EXPECT_EQ(log.count(host::LogLevel::error, ""), 0u);
  EXPECT_EQ(log.count(host::LogLevel::info, "the run was canceled"), 1u);
}

TEST(MigrateImageRecords, AFailedImageRecordTakesItsFileRecordAway) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/A/1.jpg").media(2, "C:/A/2.jpg").media(3, "C:/A/3.jpg");
  {
    KxSQLiteDatabase db(test::hostState(), c.destination, OpenMode::readWrite);
    // Occupies image id 2, so the insert for medium 2 fails after its file row was written.
    // rootFile is 0 and not NULL on purpose of the query below: with a NULL in the subquery, NOT
    // IN is never true and would find no orphaned file at all.
    db.exec("INSERT INTO Kavro_images ( id_local, id_global, rootFile ) VALUES ( 2, 'taken', 0 )");
  }
  test::LogCapture log;
  Migrated m(c);
  EXPECT_EQ(m.count("KxLibraryFile"), 2);
  EXPECT_EQ(m.destination.firstRow("SELECT count(*) FROM KxLibraryFile WHERE id_local NOT IN ( SELECT rootFile FROM "
                                   "Kavro_images )")->at(0),
            Value(0));
  EXPECT_EQ(log.count(host::LogLevel::warn, "not converted, the catalog refused its record: C:/A/2.jpg"), 1u);
  // Only the category is compared, because the detail after it carries text that depends on the
  // refusal.
  EXPECT_EQ(m.ledger(2).substr(0, 8), "refused ");
}

// Each value is read from its own table only, the last row of an identifier wins, and
// no value of one medium reaches another.
TEST(MigrateImageRecords, MetadataComesFromItsOwnTableAndTheLastRowWins) {
  test::CopyCatalogs c;
  c.source.media(5, "C:/Photos/a.jpg")
      .integer(5, "xmp:Rating", 2)
      .integer(5, "xmp:Rating", 5)
      .date(5, "xmp:CreateDate", "20100315T142530")
      .date(5, "qvl:FileSize", "123");
  c.source.media(6, "C:/Photos/b.jpg").integer(6, "tiff:ImageWidth", 640);
  Migrated m(c);
  auto a = m.image(5), b = m.image(6);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["rating"], Value(5));
  EXPECT_EQ((*a)["captureTime"], Value("2010-03-15T14:25:30"));
  EXPECT_EQ((*a)["fileWidth"], Value());
  EXPECT_EQ((*m.fileOf(5))["importHash"], Value());  // a size in the date table is no size
  EXPECT_EQ((*b)["fileWidth"], Value(640));
  EXPECT_EQ((*b)["rating"], Value());
  EXPECT_EQ((*b)["captureTime"], Value());
}

// Only medium 1 gets a row: 750 milliseconds become 0.75 seconds. Medium 2 is a video without a
// duration, and medium 3 has a duration but is an image.
TEST(SetVideoDurations, MillisecondsBecomeSeconds) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/V/a.mov", "video/quicktime").integer(1, "xmpDM:Duration", 750);
  c.source.media(2, "C:/V/b.mov", "video/quicktime");
  c.source.media(3, "C:/V/c.jpg").integer(3, "xmpDM:Duration", 999);
  Migrated m(c);
  // A separate counter makes the id of the new row 9000, however many ids the copy has used.
  auto nextID = counterFrom(9000);
  EXPECT_TRUE(setVideoDurations(m.source, m.destination, nextID));
  auto rows = m.destination.gatherArrayOfArray("SELECT id_local, image, duration FROM KxVideoInfo");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<Value>{9000, 1, 0.75}));
}

// With only an image in the catalog the step reports false and writes nothing, so a caller can
// tell that there were no videos.
TEST(SetVideoDurations, NoVideosGivesFalse) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/V/c.jpg");
  Migrated m(c);
  EXPECT_FALSE(setVideoDurations(m.source, m.destination, counterFrom(9000)));
  EXPECT_EQ(m.count("KxVideoInfo"), 0);
}

// Only the part after the last slash counts, so the dot in C:/P.jpg/ belongs to a folder and is
// ignored. Unlike fileNameFields, a bare a.jpg without a folder is accepted.
TEST(PathHasSupportedTNExtension, LowerCaseExtensionOfTheFileName) {
  const std::pair<const char*, bool> cases[] = {
      {"C:/P/a.JPG", true}, {"C:/P/a.nef", true}, {"C:/P/a.MOV", true}, {"a.jpg", true},  {"C:/P/a.doc", false},
      {"C:/P/README", false}, {"C:/P.jpg/", false}, {"C:/P/a.", false},  {"", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(pathHasSupportedTNExtension(test::hostState(), path), want) << path;
}

}  // namespace
}  // namespace varnholt
