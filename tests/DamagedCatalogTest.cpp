// The whole conversion on damaged organizer catalogs, odd image files and a destination
// that changes under the run: it either converts with the bad items skipped or fails
// with one line and no destination, never crashes or hangs, and never changes a byte of
// the organizer's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxCatalogUpgrade.h"
#include "host/db/KxSQLiteDatabase.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"
#include "tools/OrganizerSchema.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
namespace CU = client::KxCatalogUpgrade;
namespace KxCatalogFile = host::KxCatalogFile;

// Kills a run that hangs instead of hanging the test program.
constexpr const char* kNoHang = "timeout -s KILL 120";

// The first volume and medium; each case adds its own rows.
constexpr const char* kFirstMedium = R"(
INSERT INTO volume_table VALUES ( 1, 'builtin_drive', 'c:', NULL, 'C' );
INSERT INTO media_table VALUES ( 1, 1, '/p/a.jpg', 'image/jpeg' );
)";

// The schema must run first, as the rows need its tables. Volume 1 and medium 1 are in place
// before the caller's rows run, so those rows can link to medium 1 and give their own media other
// ids. Odd bytes are built inside SQL, with char(0), X'..' or zeroblob, so the script text itself
// holds no NUL.
void makeSmallCatalog(const std::string& path, const std::string& rows) {
  host::KxSQLiteDatabase db(path);
  db.execScript(tools::kOrganizerSchema);
  db.execScript(std::string(kFirstMedium) + rows);
}

// A sound catalog of 80 media. The cases that damage a file start from it, so whatever goes wrong
// afterwards comes from the one change they make.
void makeSample(const std::string& path) {
  tools::SampleOptions options;
  options.media = 80;
  tools::makeSampleCatalog(path, options);
}

// The bytes of each regular file of a folder (links and other kinds are not followed).
std::map<std::string, std::string> regularFiles(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // symlink_status describes the entry itself, so a link to a regular file is left out too.
  // Reading a fifo here would block the test with no writer at the other end.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.symlink_status().type() == fs::file_type::regular) out[entry.path().string()] = test::readFile(entry.path());
  return out;
}

// The connection is a temporary that ends with the statement, so nothing of the test holds the
// file open when the caller goes on to read or convert it.
void sql(const std::string& path, const std::string& script) { host::KxSQLiteDatabase(path).execScript(script); }

// A sample whose b-tree page (the root of `table`, or of its first child when the root is
// an interior page) has `count` bytes zeroed from `offset` within the page.
void zeroBytesOfTable(const std::string& path, const char* table, size_t offset, size_t count = 4) {
  // `table` must name a table of the sample, because its row and root page number are used below
  // without a test for absence.
  makeSample(path);
  std::int64_t pageSize = 0, root = 0;
  {
    // The inner block ends this connection before the file's bytes are read and rewritten
    // underneath it.
    host::KxSQLiteDatabase db(path);
    pageSize = *db.firstRow("PRAGMA page_size")->at(0).integer();
    root = *db.firstRow("SELECT rootpage FROM sqlite_master WHERE name = ?", {host::Value(table)})->at(0).integer();
  }
  std::string bytes = test::readFile(path);
  // SQLite numbers pages from 1, so page 1 starts at byte 0. With a page size of 4096 and root
  // page 5, the page starts at (5 - 1) * 4096 = 16384.
  const size_t page = static_cast<size_t>((root - 1) * pageSize);
  // The range is half open: offset 3 with the default count of 4 clears bytes 3 to 6 of the page,
  // which takes in the two-byte cell count of its b-tree header. The file keeps its length.
  for (size_t i = page + offset; i < page + offset + count; ++i) bytes[i] = 0;
  test::writeFile(path, bytes);
}

// Values of the wrong kind, out of range or malformed in the columns the steps read.
constexpr const char* kWrongKinds = R"(
INSERT INTO volume_table VALUES ( 2, 'network_drive', NULL, NULL, NULL );
INSERT INTO media_table VALUES ( 2, 1, X'2F702F622E6A7067', 'image/jpeg' );
INSERT INTO media_table VALUES ( 3, 1, '/p/c.jpg', 42 );
INSERT INTO media_table VALUES ( 4, '1', '/p/d.jpg', 'IMAGE/JPEG' );
INSERT INTO media_table VALUES ( 0, 1, '/p/zero.jpg', 'image/jpeg' );
INSERT INTO media_table VALUES ( -7, 1, '/p/negative.jpg', 'image/jpeg' );
INSERT INTO media_table VALUES ( 5, 2, 'x.jpg', 'video/mp4' );
INSERT INTO media_table VALUES ( 6, 1, NULL, 'image/jpeg' );
INSERT INTO metadata_description_table VALUES ( 1, 'qvl:FileSize' ), ( 2, 'tiff:ImageWidth' ), ( 3, 'xmp:Rating' ),
  ( 4, 'xmpDM:Duration' ), ( 5, 'xmp:CreateDate' ), ( 6, 'qvl:FileDate' ), ( 7, 'qvl:FaceData' ),
  ( 8, 'tiff:ImageDescription' ), ( 9, 'exif:GPSLatitude' ), ( 10, 'exif:GPSLongitude' ), ( 11, 'tiff:ImageHeight' );
INSERT INTO metadata_integer_table VALUES ( 1, 1, 'big' ), ( 2, 2, -100 ), ( 3, 3, 9223372036854775807 ),
  ( 4, 4, -9223372036854775808 ), ( 5, 3, 9e999 ), ( 6, 1, 1e300 ), ( 7, 2, X'0001' ), ( 8, 11, 0 );
INSERT INTO metadata_date_time_table VALUES ( 11, 5, '2010-03-15T14:25:30' ), ( 12, 6, '99999999T999999' ),
  ( 13, 5, 20100315 ), ( 14, 6, '' ), ( 15, 5, '20100230T000000' );
INSERT INTO metadata_string_table VALUES ( 21, 7, '2#10#10#20#20#extra#more' ), ( 22, 7, '####' ),
  ( 23, 7, '' ), ( 24, 8, X'FFFEC328' ), ( 25, 8, 'a' || char(0) || 'b' ), ( 26, 7, 12 );
INSERT INTO metadata_decimal_table VALUES ( 31, 9, -9e999 ), ( 32, 10, 'north' ), ( 33, 9, 1e308 ), ( 34, 10, X'01' );
INSERT INTO media_to_metadata_table SELECT m.id, d.id FROM media_table AS m, (
  SELECT id FROM metadata_integer_table UNION ALL SELECT id FROM metadata_date_time_table UNION ALL
  SELECT id FROM metadata_string_table UNION ALL SELECT id FROM metadata_decimal_table ) AS d;
INSERT INTO tag_table VALUES ( 100, 0, 'person_ns', NULL ), ( 101, 100, NULL, NULL ), ( 102, 100, X'FFFE', NULL );
INSERT INTO tag_to_media_table VALUES ( 1, 101, 'x' ), ( NULL, NULL, NULL ), ( 999, 102, -5 );
)";

// Cycles and self-parents in every namespace the tag steps walk.
constexpr const char* kTagLoops = R"(
INSERT INTO tag_table VALUES ( 1, 0, 'user_ns', NULL ), ( 2, 3, 'a', NULL ), ( 3, 2, 'b', NULL ), ( 4, 4, 'self', NULL ),
  ( 5, 1, 'ok', NULL ), ( 10, 11, 'collection_ns', NULL ), ( 11, 10, 'album', 'collection_intel_viiv' ),
  ( 20, 21, 'person_ns', NULL ), ( 21, 20, 'Bob', NULL ), ( 30, 31, 'hidden_ns', NULL ), ( 31, 30, 'h', NULL );
INSERT INTO tag_to_media_table VALUES ( 1, 2, 0 ), ( 1, 4, 0 ), ( 1, 5, 0 ), ( 1, 11, 0 ), ( 1, 21, 0 ), ( 1, 31, 0 );
)";

// Stacks whose members are missing, repeated or of odd kinds.
constexpr const char* kOddStacks = R"(
INSERT INTO media_table VALUES ( 2, 1, '/p/b.jpg', 'image/jpeg' );
INSERT INTO media_stack_to_media_table VALUES ( 999, 50, 0 ), ( 1, 50, 1 ), ( 1, NULL, 0 ), ( 'a', 5, 1 ),
  ( 2, 5, NULL ), ( 2, 5, NULL ), ( 1, 1, 0 ), ( 2, 1, 1 );
INSERT INTO version_stack_to_media_table VALUES ( 998, 51, 0 ), ( 997, 51, 1 ), ( 1, 50, 0 ), ( 2, 50, 1 );
)";

// Paths that cannot name a file, or name one oddly.
constexpr const char* kOddPaths = R"(
INSERT INTO volume_table VALUES ( 2, 'builtin_drive', '/', NULL, 'root' ), ( 3, 'network_drive', NULL, '', NULL );
INSERT INTO media_table VALUES ( 2, 2, '', 'image/jpeg' ), ( 3, 2, '/', 'image/jpeg' ), ( 4, 1, '', 'image/jpeg' ),
  ( 5, 1, '/p/dir/', 'image/jpeg' ), ( 6, 1, '/p/../../x.jpg', 'image/jpeg' ), ( 7, 1, '\p\x.jpg', 'image/jpeg' ),
  ( 8, 1, '/p/.', 'image/jpeg' ), ( 9, 1, '.', 'image/jpeg' ), ( 10, 1, '/Bilder/Ärger/日本/x.jpg', 'image/jpeg' ),
  ( 11, 1, '/p/a' || char(0) || 'b.jpg', 'image/jpeg' ), ( 12, 3, 'x.jpg', 'image/jpeg' ),
  ( 13, 1, '/p/' || replace(hex(zeroblob(2000)), '00', 'd/') || 'x.jpg', 'image/jpeg' );
)";

// An index whose pages are sound but whose entries are not its table's: SQLite's quick
// check passes it, and a read through it finds fewer rows.
void replaceIndexEntries(const std::string& path, const char* index, const char* table, const char* column,
                         const char* otherColumn) {
  makeSample(path);
  // The shared beginning keeps the statement that builds the index and the text stored for it
  // identical except for the column.
  const std::string create = std::string("CREATE INDEX ") + index + " ON " + table + "( ";
  // The order matters. The index is first built on otherColumn, which fills its pages with that
  // column's values, and then only its stored definition is changed to name `column`. For
  // tag_table_parent_id_index the entries hold names while the schema says parent_id. SQLite
  // refuses the UPDATE of sqlite_master unless writable_schema is on.
  sql(path, std::string("DROP INDEX ") + index + "; " + create + otherColumn + " ); PRAGMA writable_schema = ON; " +
                "UPDATE sqlite_master SET sql = '" + create + column + " )' WHERE name = '" + index +
                "'; PRAGMA writable_schema = OFF;");
  // A fresh connection parses the schema from the file and so sees the changed definition. The one
  // that made the change had already loaded the earlier one.
  host::KxSQLiteDatabase db(path, host::OpenMode::readOnly);
  EXPECT_EQ(db.gatherArray("PRAGMA quick_check").front().toString(), "ok") << "the damage is one the quick check misses";
  // The full check compares index entries with table rows, which the quick one leaves out. This
  // line proves the damage is really there, so the case can't pass on a sound catalog.
  EXPECT_NE(db.gatherArray("PRAGMA integrity_check").front().toString(), "ok");
}

struct DamageCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  // Writes the catalog at the given path, whose folder already exists. It runs inside the test,
  // before the folder's state is recorded, so its own changes don't count as changes by the run.
  std::function<void(const std::string& catalog)> make;
  // Picks which set of expectations applies. When true, `message` is not looked at.
  bool converts;
  const char* message;  // part of the one error line when the run fails
};

// The first four cases hold bad rows in a sound database and must convert. The rest must fail, and
// their messages tell apart a file that isn't a catalog, one whose pages are damaged and one that
// lacks a table or column.
const DamageCase kDamage[] = {
    {"WrongKindsEverywhere", [](const std::string& c) { makeSmallCatalog(c, kWrongKinds); }, true, ""},
    {"TagCyclesAndSelfParents", [](const std::string& c) { makeSmallCatalog(c, kTagLoops); }, true, ""},
    {"StacksNamingMissingMedia", [](const std::string& c) { makeSmallCatalog(c, kOddStacks); }, true, ""},
    {"OddPaths", [](const std::string& c) { makeSmallCatalog(c, kOddPaths); }, true, ""},
    {"OnlyUnplaceablePaths",
     [](const std::string& c) { makeSmallCatalog(c, "UPDATE media_table SET full_filepath = '/p/';"); }, false,
     "no images migrated"},
    {"MediaAndVolumesOnly", [](const std::string& c) { test::makeCatalog(c, "INSERT INTO volume_table VALUES (1,'builtin_drive','c:',NULL,NULL); INSERT INTO media_table VALUES (1,1,'/a.jpg','image/jpeg');"); },
     false, "no such table"},
    {"NoVolumeTable", [](const std::string& c) { makeSample(c); sql(c, "DROP TABLE volume_table;"); }, false,
     "is not a Quorvel Organizer catalog"},
    {"NoTagTable", [](const std::string& c) { makeSample(c); sql(c, "DROP TABLE tag_table;"); }, false,
     "no such table: tag_table"},
    {"NoStackTables",
     [](const std::string& c) {
       makeSample(c);
       // Both tables go, so the expected message names neither and the case doesn't depend on
       // which one is read first.
       sql(c, "DROP TABLE media_stack_to_media_table; DROP TABLE version_stack_to_media_table;");
     },
     false, "no such table"},
    {"NoMetadataLinks", [](const std::string& c) { makeSample(c); sql(c, "DROP TABLE media_to_metadata_table;"); },
     false, "no such table: media_to_metadata_table"},
    {"TagTableWithoutParents",
     [](const std::string& c) {
       makeSample(c);
       // The table and its rows stay, so a check for the table's presence still passes and the
       // failure has to come from a query that names the column.
       sql(c, "ALTER TABLE tag_table RENAME COLUMN parent_id TO parent;");
     },
     false, "no such column: parent_id"},
    {"CutInHalf",
     [](const std::string& c) {
       makeSample(c);
       // The first half keeps the database header, so the file still looks like SQLite but lacks
       // pages its header and b-trees refer to. That is why the message is about damage and not
       // about the wrong kind of file.
       fs::resize_file(c, fs::file_size(c) / 2);
     },
     false, "is damaged"},
    {"BytesFlippedInTheMiddle",
     [](const std::string& c) {
       makeSample(c);
       std::string bytes = test::readFile(c);
       // XOR with a nonzero value changes each of the 64 bytes whatever it held, where writing a
       // fixed value could match what was already there.
       for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
       test::writeFile(c, bytes);
     },
     false, "is damaged"},
    // Damage that reads as fewer rows, not as an error, unless the catalog is checked first.
    {"MediaPageCellCountZeroed", [](const std::string& c) { zeroBytesOfTable(c, "media_table", 3); }, false,
     "is damaged"},
    {"MediaPageCellPointersZeroed", [](const std::string& c) { zeroBytesOfTable(c, "media_table", 12); }, false,
     "is damaged"},
    {"KeywordLinksPageZeroed", [](const std::string& c) { zeroBytesOfTable(c, "tag_to_media_table", 3); }, false,
     "is damaged"},
    {"TagPageZeroed", [](const std::string& c) { zeroBytesOfTable(c, "tag_table", 3); }, false, "is damaged"},
    {"MetadataLinksPageZeroed", [](const std::string& c) { zeroBytesOfTable(c, "media_to_metadata_table", 8); },
     false, "is damaged"},
    {"TagParentIndexOfOtherEntries",
     [](const std::string& c) { replaceIndexEntries(c, "tag_table_parent_id_index", "tag_table", "parent_id", "name"); },
     false, "is damaged"},
    {"KeywordLinkIndexOfOtherEntries",
     [](const std::string& c) {
       // The index claims tag_id but holds media_index values, so looking up a tag's links through
       // it would match the wrong numbers.
       replaceIndexEntries(c, "tag_to_media_tag_id_index", "tag_to_media_table", "tag_id", "media_index");
     },
     false, "is damaged"},
    {"HeaderPageSizeZeroed",
     [](const std::string& c) {
       makeSample(c);
       std::string bytes = test::readFile(c);
       // These two header bytes hold the page size, and zero is no valid size. SQLite then doesn't
       // accept the file as a database at all, hence the different message from the other page
       // damage.
       bytes[16] = bytes[17] = 0;
       test::writeFile(c, bytes);
     },
     false, "is not a Quorvel Organizer catalog"},
    {"MetadataTableIsARecursiveView",
     [](const std::string& c) {
       makeSample(c);
       // The view offers the columns id, description_id and value, so queries on it would compile,
       // but its recursion has no end and a full scan would never return. The run has to reject it
       // by its kind in the schema before reading from it.
       sql(c, "DROP TABLE metadata_string_table; CREATE VIEW metadata_string_table AS WITH RECURSIVE r(id, "
              "description_id, value) AS (SELECT 1, 1, 'x' UNION ALL SELECT id + 1, 1, value FROM r) SELECT * FROM r;");
     },
     false, "its metadata_string_table is not a table"},
    {"NoDatabase", [](const std::string& c) { test::writeFile(c, std::string(4096, 'x')); }, false,
     "is not a Quorvel Organizer catalog"},
};

class DamagedCatalog : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCatalog, ConvertsOrFailsCleanly) {
  const DamageCase& c = GetParam();
  test::TempDir dir;
  // Source and destination get separate folders, so one can be compared as a whole and the other
  // tested for being empty.
  fs::create_directory(dir.file("organizer"));
  fs::create_directory(dir.file("out"));
  const std::string source = dir.file("organizer/catalog.qvl14db");
  const std::string destination = dir.file("out/new.tncat");
  c.make(source);
  const auto before = test::folderSnapshot(dir.file("organizer"));

  auto r = test::runCommand({"--log-level", "off", "upgrade", source, destination}, kNoHang);

  EXPECT_EQ(test::folderSnapshot(dir.file("organizer")), before) << "the organizer's folder changed";
  if (c.converts) {
    EXPECT_EQ(r.status, 0) << r.err;
    // Exit status 0 alone would not show that the run got as far as marking its catalog finished.
    EXPECT_TRUE(KxCatalogFile::isFinishedCatalog(destination));
  } else {
    // A clean failure is exactly status 1, so any other nonzero status fails the test here.
    EXPECT_EQ(r.status, 1) << r.err;
    // Exactly one newline: a silent failure gives 0 and a message spread over lines gives 2 or
    // more, and both fail.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Searching backwards from position 0 can only match at the very start, so the result is 0
    // when the line begins with the prefix and npos otherwise.
    EXPECT_EQ(r.err.rfind("varnholt: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The whole folder must be empty, which also catches a journal or other side file left without
    // its catalog.
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << "a failed run left its destination";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedCatalog, testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedCatalogLocked, HeldByAnotherWriterFailsWithASentence) {
  test::TempDir dir;
  const std::string source = dir.file("catalog.qvl14db");
  makeSample(source);
  const std::string bytes = test::readFile(source);
  {
    // The command runs in its own process, so this connection is the other program.
    host::KxSQLiteDatabase holder(source);
    holder.exec("BEGIN EXCLUSIVE");
    // Sets the column to its own value, so the transaction contains a real write without altering
    // any data.
    holder.exec("UPDATE media_table SET mime_type = mime_type WHERE id = 1");
    auto r = test::runCommand({"--log-level", "off", "upgrade", source, dir.file("new.tncat")}, kNoHang);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is locked by another program"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("new.tncat")));
    // The lock has to last until the command has ended. Rolling back then drops the update, so the
    // bytes compared after the block should equal those read before it.
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(test::readFile(source), bytes);
}

TEST(DamagedImageFiles, PerImageStepsSkipThemWithoutHanging) {
  test::TempDir dir;
  const std::string pictures = dir.file("Pictures");
  fs::create_directory(pictures);
  // Opening a fifo for reading waits until some process opens it for writing, and none does here.
  // A step that simply opened each path would hang until the timeout kills it.
  ASSERT_EQ(mkfifo((pictures + "/fifo.jpg").c_str(), 0600), 0);
  // Each link names the other, so resolving either one never reaches a file. Creating them works
  // because a link's target needn't exist yet.
  fs::create_symlink("loop-b.jpg", pictures + "/loop-a.jpg");
  fs::create_symlink("loop-a.jpg", pictures + "/loop-b.jpg");
  // The explicit length keeps the NUL bytes, and the literal is split because the E of Exif would
  // otherwise be read as another hex digit. The segment length 0x10 counts its own two bytes and
  // so promises 14 more, but only 10 follow.
  test::writeFile(pictures + "/truncated.jpg", std::string("\xFF\xD8\xFF\xE1\x00\x10" "Exif\0\0II*\0", 16));
  // A PNG signature under a .jpg name and an image/jpeg row, so name and stored type both disagree
  // with the content.
  test::writeFile(pictures + "/png.jpg", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\0'));
  // The first directory's offset, read in the little-endian order that II announces, is
  // 0x7FFFFFFF, far beyond this block of 14 + 20 = 34 bytes.
  const std::string exif = std::string("Exif\0\0II*\0\xFF\xFF\xFF\x7F", 14) + std::string(20, '\0');
  // The segment length includes its own two bytes: 34 + 2 = 36. It fits in the low byte, so the
  // high byte can stay a literal zero. Unlike the truncated file, this one has correct framing and
  // only the offset inside is bad.
  test::writeFile(pictures + "/badexif.jpg", std::string("\xFF\xD8\xFF\xE1\x00", 5) +
                                                 static_cast<char>(exif.size() + 2) + exif + "\xFF\xD9");
  fs::create_directory(pictures + "/folder.jpg");
  const char* names[] = {"fifo.jpg", "loop-a.jpg", "truncated.jpg", "png.jpg", "badexif.jpg", "folder.jpg"};
  // A volume rooted at '/' lets the rows below use the absolute paths of the temporary folder.
  std::string rows = "INSERT INTO volume_table VALUES ( 2, 'builtin_drive', '/', NULL, 'root' );";
  // Starts above the id of the medium that makeSmallCatalog adds itself.
  int id = 10;
  for (const char* name : names)
    rows += "INSERT INTO media_table VALUES ( " + std::to_string(id++) + ", 2, '" + pictures + "/" + name +
            "', 'image/jpeg' );";
  const std::string source = dir.file("catalog.qvl14db");
  makeSmallCatalog(source, rows);
  const auto before = regularFiles(pictures);

  auto r = test::runCommand({"--log-level", "off", "upgrade", source, dir.file("new.tncat")}, kNoHang);

  ASSERT_EQ(r.status, 0) << r.err;
  host::KxSQLiteDatabase catalog(dir.file("new.tncat"), host::OpenMode::readOnly);
  // Six names plus medium 1 give 7: an unreadable file must not cost the image its row.
  EXPECT_EQ(catalog.firstRow("SELECT count( * ) FROM Kavro_images")->at(0).toInteger(), 1 + std::size(names));
  EXPECT_EQ(regularFiles(pictures), before);
}

// A destination that something else moves into place while the steps run: a host
// catalog of its own, which a step or the finish mark could write without complaint.
class ReplacedDestination : public testing::Test {
 protected:
  CU::CustomUpgrader replacing(bool result) {
    return {[this, result](const std::string&, const std::string& destination, const CU::StepProgress&) {
              EXPECT_TRUE(KxCatalogFile::createAtPath(dir.file("theirs")));
              theirs = test::readFile(dir.file("theirs"));
              // The rename puts a different file at the destination's path in one step, so the
              // path stays valid while the file behind it is no longer the one the run created.
              fs::rename(dir.file("theirs"), destination);
              return std::optional<bool>(result);
            },
            "replacingStep", "Testing", 1};
  }
  static CU::CustomUpgrader writing() {
    return {[](const std::string&, const std::string& destination, const CU::StepProgress&) {
              // If this write got through, the added row would make the destination differ from
              // the bytes kept in `theirs`.
              KxCatalogFile::runWithCatalogTransactionAtPath("write", destination, [](host::KxSQLiteDatabase& db) {
                db.exec("INSERT INTO Kavro_images ( id_local, id_global ) VALUES ( 7, 'x' )");
              });
              return std::optional<bool>(true);
            },
            "writingStep", "Testing", 1};
  }
  test::TempDir dir;
  // Must stay below `dir`, since members are initialized in the order they are declared and this
  // one uses it.
  std::string destination = dir.file("new.tncat");
  std::string theirs;
};

TEST_F(ReplacedDestination, IsNeitherWrittenNorMarkedFinishedNorDeleted) {
  // One run for each way of touching the foreign file: a later step that writes to it, the finish
  // mark after a successful step, and the cleanup after a failed one.
  const std::vector<CU::CustomUpgrader> runs[] = {{replacing(true), writing()}, {replacing(true)}, {replacing(false)}};
  for (const auto& upgraders : runs) {
    SCOPED_TRACE(upgraders.size());
    // A raised error leaves the server as false and the error, as a step's false does.
    bool ok = true;
    try {
      // The source path is never created, as the steps passed in ignore that argument.
      ok = KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, dir.file("source"), destination, upgraders).at(0).truthy();
    } catch (const host::ScriptError& e) {
      ok = false;
      EXPECT_NE(std::string(e.what()).find("replaced"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(ok);
    // Reading the same bytes back shows that the file was neither written to nor deleted.
    EXPECT_EQ(test::readFile(destination), theirs);
    EXPECT_FALSE(KxCatalogFile::isFinishedCatalog(destination));
    // Clears the path so the next run starts without a destination.
    fs::remove(destination);
  }
}

TEST_F(ReplacedDestination, AFailedRunTakesTheFilesBesideItsCatalogAlong) {
  CU::CustomUpgrader failing{[](const std::string&, const std::string& dest, const CU::StepProgress&) {
                               // SQLite looks for a rollback journal under this name, so one left
                               // behind could be taken for the journal of a later catalog at the
                               // same path.
                               test::writeFile(dest + "-journal", "stale");
                               return std::optional<bool>(false);
                             },
                             "failingStep", "Testing", 1};
  auto r = KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, dir.file("source"), destination, {failing});
  EXPECT_FALSE(r[0].truthy());
  // The test puts nothing else in the folder, so empty means that both the catalog and its journal
  // are gone.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Identifiers at the top of the integer range leave no room above them for the new
// records' identifiers: the run must refuse the catalog rather than reuse identifiers.
TEST(DamagedCatalogIdentifiers, TooLargeForFreshIdentifiersFailsCleanly) {
  test::TempDir dir;
  const std::string source = dir.file("catalog.qvl14db");
  // Media 1 to 300 plus the one at 9223372036854775807, the largest 64-bit signed integer. Adding
  // to that id would overflow, and SQLite itself raises no error when the top rowid is taken but
  // looks for unused ones at random, so the refusal has to be a deliberate check.
  makeSmallCatalog(source,
                   "INSERT INTO media_table VALUES ( 9223372036854775807, 1, '/p/top.jpg', 'image/jpeg' );"
                   "WITH RECURSIVE n( i ) AS ( SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 300 ) "
                   "INSERT INTO media_table SELECT i, 1, '/p/' || i || '.jpg', 'image/jpeg' FROM n;");
  auto r = test::runCommand({"--log-level", "off", "upgrade", source, dir.file("new.tncat")}, kNoHang);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("identifiers too large to convert"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("new.tncat")));
}

}  // namespace
}  // namespace varnholt
