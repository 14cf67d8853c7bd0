// The sample organizer catalog: deterministic, in the organizer's schema, holding every kind
// of content the converter reads, with real image files on request, and never half-written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/script/ScriptError.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace fs = std::filesystem;
using varnholt::test::TempDir;
using varnholt::tools::makeSampleCatalog;
using varnholt::tools::SampleOptions;
using varnholt::tools::SampleSummary;

namespace {

// A read-only connection to a finished catalog, closed when the object goes. The handle has one
// owner, so objects are built in place and not copied: a second owner would close it again.
class Catalog {
 public:
  // Without the create flag a missing file is an error and not a new empty database, so a test
  // cannot pass by querying a catalog that was not written.
  explicit Catalog(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path);
  }
  // SQLite refuses to close a connection that has open statements, which is why rows finalizes its
  // statement before it returns.
  ~Catalog() { sqlite3_close(db_); }

  // Every row of `sql`, each column as typeof:value text.
  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // SQLite converts numbers to text here, and a null pointer stands for SQL NULL. The text
        // is copied at once because the pointer is valid only until the next step. Callers compare
        // against the word "NULL" to recognise a missing value.
        const auto* text = sqlite3_column_text(st, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }
  // The first column of the first row, or an empty string when there is no row. A check for a
  // table that does not exist therefore fails as a comparison and does not throw.
  std::string value(const std::string& sql) const {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }
  // The query becomes a subquery, so it must be a single SELECT without a closing semicolon.
  // Grouped and compound queries work too, and then the result is the number of groups or combined
  // rows.
  long long count(const std::string& sql) const { return std::stoll(value("SELECT count(*) FROM (" + sql + ")")); }

  // All tables, all rows in rowid order, with value types: equal dumps mean equal content.
  std::string dump() const {
    std::string out;
    for (const auto& t : rows("SELECT name, sql FROM sqlite_master ORDER BY name")) {
      out += t[0] + "|" + t[1] + "\n";
      // Indexes contribute their definition only; tables go on to have their rows listed.
      if (t[1].rfind("CREATE TABLE", 0) != 0) continue;
      // Joins the columns into one SQL expression, so that each row arrives as a single text in
      // r[0]. A row with id 7 and name x reads integer:7|text:'x'. The type tells the number 1
      // from the text '1', and quote turns NULL into a word; a bare NULL would make the whole
      // concatenation NULL.
      std::string cols;
      for (const auto& c : rows("SELECT name FROM pragma_table_info('" + t[0] + "')"))
        cols += (cols.empty() ? "" : " || '|' || ") + ("typeof(" + c[0] + ") || ':' || quote(" + c[0] + ")");
      for (const auto& r : rows("SELECT " + cols + " FROM " + t[0] + " ORDER BY rowid")) out += r[0] + "\n";
    }
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The default of 200 media is also the number that SummaryAgreesWithTheCatalog expects, so the two
// must change together. Tests that want real image files pass a folder as the last argument.
SampleSummary make(const std::string& path, std::int64_t media = 200, std::uint64_t seed = 1,
                   const std::string& files = "") {
  SampleOptions o;
  o.media = media;
  o.seed = seed;
  o.filesDir = files;
  return makeSampleCatalog(path, o);
}

// One default sample shared by the read-only checks.
class DefaultSample : public testing::Test {
 protected:
  // GoogleTest calls this once for each suite, not for each test. SampleContent derives from this
  // fixture and is a suite of its own, so it builds a sample again and sets both pointers anew.
  // The tests must only read the catalog, or they would depend on the order in which they run.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    summary_ = new SampleSummary(make(dir_->file("catalog.qvl14db")));
  }
  static void TearDownTestSuite() {
    delete summary_;
    delete dir_;
  }
  // Each test gets its own connection to the shared file. The object is constructed directly in
  // the caller's variable, so the handle is not duplicated.
  static Catalog open() { return Catalog(dir_->file("catalog.qvl14db")); }
  static TempDir* dir_;
  static SampleSummary* summary_;
};
TempDir* DefaultSample::dir_ = nullptr;
SampleSummary* DefaultSample::summary_ = nullptr;

TEST(SampleCatalog, SameSeedSameContentOtherSeedOther) {
  TempDir dir;
  make(dir.file("a.db"), 400, 42);
  make(dir.file("b.db"), 400, 42);
  make(dir.file("c.db"), 400, 43);
  const std::string a = Catalog(dir.file("a.db")).dump();
  EXPECT_EQ(a, Catalog(dir.file("b.db")).dump());
  EXPECT_NE(a, Catalog(dir.file("c.db")).dump());
  // Two empty dumps would also be equal, so the size shows that there was real content to compare.
  EXPECT_GT(a.size(), 10000u);
}

TEST(SampleCatalog, MediaCountFollowsTheOption) {
  TempDir dir;
  // The counts run from no media at all, through numbers small enough to cut the hand-made cases
  // short, to one well above the default.
  for (std::int64_t n : {0, 1, 37, 150, 3000}) {
    const std::string path = dir.file("n" + std::to_string(n) + ".db");
    SampleSummary s = make(path, n);
    Catalog c(path);
    EXPECT_EQ(c.count("SELECT id FROM media_table"), n) << n;
    EXPECT_EQ(s.media, n);
    // Links only name rows that exist, even when the hand-made cases are cut short.
    EXPECT_EQ(c.count("SELECT 1 FROM media_stack_to_media_table WHERE media_id NOT IN (SELECT id FROM media_table)"), 0);
    // With no media the inner set is empty and NOT IN is true for each link, so even one leftover
    // link row fails the check.
    EXPECT_EQ(c.count("SELECT 1 FROM tag_to_media_table WHERE media_id NOT IN (SELECT id FROM media_table) "
                      "OR tag_id NOT IN (SELECT id FROM tag_table)"), 0);
    // A stack has at least two members.
    EXPECT_EQ(c.count("SELECT stack_tag_id FROM media_stack_to_media_table GROUP BY stack_tag_id HAVING count(*) < 2 "
                      "UNION ALL SELECT stack_tag_id FROM version_stack_to_media_table GROUP BY stack_tag_id "
                      "HAVING count(*) < 2"), 0) << n;
  }
}

TEST_F(DefaultSample, HasTheSchemaAndIndexesOfAnOrganizerCatalog) {
  Catalog c = open();
  // The column sets are compared whole, so an added column fails just as a missing one does.
  const std::map<std::string, std::set<std::string>> tables = {
      {"volume_table", {"id", "type", "drive_path_if_builtin", "serial", "description"}},
      {"media_table", {"id", "volume_id", "full_filepath", "mime_type"}},
      {"media_to_metadata_table", {"media_id", "metadata_id"}},
      {"metadata_description_table", {"id", "identifier"}},
      {"metadata_integer_table", {"id", "description_id", "value"}},
      {"metadata_date_time_table", {"id", "description_id", "value"}},
      {"metadata_string_table", {"id", "description_id", "value"}},
      {"metadata_decimal_table", {"id", "description_id", "value"}},
      {"tag_table", {"id", "parent_id", "name", "type_name"}},
      {"tag_to_media_table", {"media_id", "tag_id", "media_index"}},
      {"media_stack_to_media_table", {"media_id", "stack_tag_id", "media_index"}},
      {"version_stack_to_media_table", {"media_id", "stack_tag_id", "media_index"}},
  };
  for (const auto& [table, columns] : tables) {
    // A missing table yields an empty string here, which differs from "table" and names the table
    // in the message.
    EXPECT_EQ(c.value("SELECT type FROM sqlite_master WHERE name = '" + table + "'"), "table") << table;
    std::set<std::string> got;
    for (const auto& r : c.rows("SELECT name FROM pragma_table_info('" + table + "')")) got.insert(r[0]);
    EXPECT_EQ(got, columns) << table;
  }
  // The first column of some index of each table.
  const std::vector<std::pair<std::string, std::string>> indexed = {
      {"media_to_metadata_table", "media_id"}, {"media_to_metadata_table", "metadata_id"},
      {"tag_to_media_table", "tag_id"},         {"tag_to_media_table", "media_id"},
      {"metadata_integer_table", "description_id"}, {"metadata_date_time_table", "description_id"},
      {"metadata_string_table", "description_id"},  {"metadata_decimal_table", "description_id"},
      {"media_stack_to_media_table", "stack_tag_id"}, {"version_stack_to_media_table", "stack_tag_id"},
      {"media_table", "volume_id"},
  };
  // Expects exactly one index that leads with the column, where seqno 0 is the first position. A
  // second such index fails as well, including one that SQLite makes itself for a UNIQUE
  // constraint. Columns further back in an index do not count, because a lookup by that column
  // alone could not use them well.
  for (const auto& [table, column] : indexed)
    EXPECT_EQ(c.count("SELECT 1 FROM pragma_index_list('" + table + "') AS l, pragma_index_info(l.name) AS i "
                      "WHERE i.seqno = 0 AND i.name = '" + column + "'"), 1)
        << table << "(" << column << ")";
  // The journal mode of a catalog made without walMode; WalModeOnRequest checks the other setting.
  EXPECT_EQ(c.value("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(c.value("PRAGMA integrity_check"), "ok");
}

struct ContentCase {
  const char* name;
  // May contain %V wherever it needs the value rows; SampleContent puts kValue in its place before
  // running the query.
  const char* sql;  // rows that show the content is there
};
// The four value tables are stacked into one and joined to the link and description tables, so a
// value shows up only if it has both a medium and an identifier. The outer parentheses let it
// stand as a table in a FROM clause, with or without an alias. Values keep their stored type, so
// queries compare numbers with numbers and dates with text.
const char* const kValue =  // every value row with its identifier and its medium
    "(SELECT m.media_id, d.identifier, v.value FROM media_to_metadata_table m JOIN ("
    " SELECT id, description_id, value FROM metadata_integer_table UNION ALL"
    " SELECT id, description_id, value FROM metadata_date_time_table UNION ALL"
    " SELECT id, description_id, value FROM metadata_string_table UNION ALL"
    " SELECT id, description_id, value FROM metadata_decimal_table) v ON v.id = m.metadata_id"
    " JOIN metadata_description_table d ON d.id = v.description_id)";
// Each query must find at least one row in the default sample. LIKE ignores the case of ASCII
// letters and GLOB does not, which is how FolderInOtherLetterCase finds "rome" but not "Rome". The
// stack cases get a folder by trimming from the right all characters of the path except slashes:
// for /a/b.jpg the trimmed set is "ab.jpg", which leaves /a/. Face queries match the tag id up to
// the '#', so tag 12 matches 12#... and not 120#....
const ContentCase kContent[] = {
    {"BuiltinDrive", "SELECT 1 FROM volume_table WHERE type = 'builtin_drive' AND drive_path_if_builtin = 'c:'"},
    {"BootVolume", "SELECT 1 FROM volume_table WHERE type = 'builtin_drive' AND drive_path_if_builtin = '/'"},
    {"MountedVolume", "SELECT 1 FROM volume_table WHERE type = 'builtin_drive' AND drive_path_if_builtin LIKE '/Volumes/%'"},
    {"BuiltinWithoutDrive", "SELECT 1 FROM volume_table WHERE type = 'builtin_drive' AND drive_path_if_builtin IS NULL"},
    {"NetworkShare", "SELECT 1 FROM volume_table WHERE type = 'network_drive' AND serial = '//server/share'"},
    {"NetworkWithoutSerial", "SELECT 1 FROM volume_table WHERE type = 'network_drive' AND serial IS NULL"},
    {"RemovableByDescription", "SELECT 1 FROM volume_table WHERE type = 'removable_drive' AND description <> ''"},
    {"RemovableBySerial", "SELECT 1 FROM volume_table WHERE type = 'removable_drive' AND description = '' AND serial = '1234-ABCD'"},
    {"RemovableByDrive", "SELECT 1 FROM volume_table WHERE type = 'removable_drive' AND description = '' AND serial = '' AND drive_path_if_builtin = 'E:'"},
    {"RemovableUnnamed", "SELECT 1 FROM volume_table v WHERE type = 'removable_drive' AND description IS NULL AND serial IS NULL AND drive_path_if_builtin IS NULL AND EXISTS (SELECT 1 FROM media_table WHERE volume_id = v.id)"},
    {"RemovableSerialWithoutDescription", "SELECT 1 FROM volume_table WHERE type = 'removable_drive' AND description IS NULL AND serial <> ''"},
    {"RemovableWithoutMedia", "SELECT 1 FROM volume_table v WHERE type = 'removable_drive' AND NOT EXISTS (SELECT 1 FROM media_table WHERE volume_id = v.id)"},
    {"UnknownVolumeWithMedia", "SELECT 1 FROM volume_table v JOIN media_table m ON m.volume_id = v.id WHERE type NOT IN ('builtin_drive', 'network_drive', 'removable_drive')"},
    {"MediumOnDriveRoot", "SELECT 1 FROM media_table WHERE full_filepath = '/IMG_root.JPG'"},
    {"DeepFolderUnderEmptyOnes", "SELECT 1 FROM media_table WHERE full_filepath LIKE '/Users/Anna/Pictures/Scans/Family/Grandparents/1970s/%' AND NOT EXISTS (SELECT 1 FROM media_table WHERE full_filepath LIKE '/Users/Anna/Pictures/Scans/%' AND full_filepath NOT LIKE '/Users/Anna/Pictures/Scans/Family/Grandparents/1970s/%')"},
    {"FolderInOtherLetterCase", "SELECT 1 FROM media_table WHERE full_filepath LIKE '%2010-03-15 rome/%' AND full_filepath NOT GLOB '*Rome/*'"},
    {"DuplicatePath", "SELECT 1 FROM media_table GROUP BY volume_id, full_filepath HAVING count(*) > 1"},
    {"NullPath", "SELECT 1 FROM media_table WHERE full_filepath IS NULL"},
    {"PathEndingInSlash", "SELECT 1 FROM media_table WHERE full_filepath LIKE '%/'"},
    {"NoExtension", "SELECT 1 FROM media_table WHERE full_filepath GLOB '*/README'"},
    {"NonAscii", "SELECT 1 FROM media_table WHERE full_filepath GLOB '*東京*'"},
    {"SingleQuote", "SELECT 1 FROM media_table WHERE instr(full_filepath, '''') > 0"},
    {"DoubleQuote", "SELECT 1 FROM media_table WHERE instr(full_filepath, '\"') > 0"},
    {"Jpeg", "SELECT 1 FROM media_table WHERE mime_type = 'image/jpeg'"},
    {"JpegInCapitals", "SELECT 1 FROM media_table WHERE mime_type = 'IMAGE/JPEG'"},
    {"Png", "SELECT 1 FROM media_table WHERE mime_type = 'image/png'"},
    {"Tiff", "SELECT 1 FROM media_table WHERE mime_type = 'image/tiff'"},
    {"CanonRaw", "SELECT 1 FROM media_table WHERE mime_type = 'image/x-canon-cr2' AND full_filepath LIKE '%.cr2'"},
    {"Mp4", "SELECT 1 FROM media_table WHERE mime_type = 'video/mp4'"},
    {"QuickTime", "SELECT 1 FROM media_table WHERE mime_type = 'video/quicktime'"},
    {"Layered", "SELECT 1 FROM media_table WHERE mime_type = 'application/vnd.kavro.dessmar' AND full_filepath LIKE '%.dsm'"},
    {"Audio", "SELECT 1 FROM media_table WHERE mime_type = 'audio/mpeg'"},
    {"FileSize", "SELECT 1 FROM %V WHERE identifier = 'qvl:FileSize' AND value = 2048"},
    {"Size", "SELECT 1 FROM %V a JOIN %V b USING (media_id) WHERE a.identifier = 'tiff:ImageWidth' AND b.identifier = 'tiff:ImageHeight'"},
    {"RatingZero", "SELECT 1 FROM %V WHERE identifier = 'xmp:Rating' AND value = 0"},
    {"RatingSeven", "SELECT 1 FROM %V WHERE identifier = 'xmp:Rating' AND value = 7"},
    {"RatingFractional", "SELECT 1 FROM %V WHERE identifier = 'xmp:Rating' AND value = 2.5"},
    {"TwoRatingsOnOneMedium", "SELECT 1 FROM %V WHERE identifier = 'xmp:Rating' GROUP BY media_id HAVING count(*) > 1"},
    {"VideoDuration", "SELECT 1 FROM %V v JOIN media_table m ON m.id = v.media_id WHERE identifier = 'xmpDM:Duration' AND value = 750 AND mime_type LIKE 'video/%'"},
    {"CompactCaptureDate", "SELECT 1 FROM %V WHERE identifier = 'xmp:CreateDate' AND value = '20100315T142530'"},
    {"MalformedCaptureDate", "SELECT 1 FROM %V WHERE identifier = 'xmp:CreateDate' AND value = '2010:03:15 14:25:30'"},
    {"CompactFileDate", "SELECT 1 FROM %V WHERE identifier = 'qvl:FileDate' AND value GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]T[0-9][0-9][0-9][0-9][0-9][0-9]'"},
    {"MalformedFileDate", "SELECT 1 FROM %V WHERE identifier = 'qvl:FileDate' AND value NOT GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]T[0-9][0-9][0-9][0-9][0-9][0-9]'"},
    {"FaceOfPerson", "SELECT 1 FROM %V v JOIN tag_table t ON v.value GLOB t.id || '#*' JOIN tag_table ns ON ns.id = t.parent_id WHERE identifier = 'qvl:FaceData' AND ns.name = 'person_ns'"},
    {"FaceRejected", "SELECT 1 FROM %V v JOIN tag_table t ON v.value GLOB t.id || '#*' JOIN tag_table ns ON ns.id = t.parent_id WHERE identifier = 'qvl:FaceData' AND ns.name = 'rejected_face_ns'"},
    {"FaceWithoutPerson", "SELECT 1 FROM %V WHERE identifier = 'qvl:FaceData' AND value GLOB '0#*'"},
    {"FaceMalformed", "SELECT 1 FROM %V WHERE identifier = 'qvl:FaceData' AND value NOT GLOB '*#*,*,*,*'"},
    {"Caption", "SELECT 1 FROM %V WHERE identifier = 'tiff:ImageDescription'"},
    {"GpsBoth", "SELECT 1 FROM %V a JOIN %V b USING (media_id) WHERE a.identifier = 'exif:GPSLatitude' AND b.identifier = 'exif:GPSLongitude'"},
    {"GpsLatitudeOnly", "SELECT 1 FROM %V a WHERE identifier = 'exif:GPSLatitude' AND NOT EXISTS (SELECT 1 FROM %V b WHERE b.media_id = a.media_id AND b.identifier = 'exif:GPSLongitude')"},
    {"GpsLongitudeOnly", "SELECT 1 FROM %V a WHERE identifier = 'exif:GPSLongitude' AND NOT EXISTS (SELECT 1 FROM %V b WHERE b.media_id = a.media_id AND b.identifier = 'exif:GPSLatitude')"},
    {"IdentifierNotRead", "SELECT 1 FROM %V WHERE identifier = 'exif:Make'"},
    {"KeywordsSeveralLevels", "SELECT 1 FROM tag_table a JOIN tag_table b ON b.parent_id = a.id JOIN tag_table c ON c.parent_id = b.id JOIN tag_table d ON d.parent_id = c.id JOIN tag_table ns ON ns.id = a.parent_id WHERE ns.name = 'user_ns' AND ns.parent_id = 0"},
    {"People", "SELECT 1 FROM tag_table t JOIN tag_table ns ON ns.id = t.parent_id WHERE ns.name = 'person_ns' AND ns.parent_id = 0"},
    {"NestedAlbums", "SELECT 1 FROM tag_table a JOIN tag_table b ON b.parent_id = a.id JOIN tag_table c ON c.parent_id = b.id JOIN tag_table ns ON ns.id = a.parent_id WHERE ns.name = 'collection_ns'"},
    {"AlbumPositions", "SELECT 1 FROM tag_to_media_table l JOIN tag_table t ON t.id = l.tag_id WHERE t.name = 'Rome' AND t.type_name = 'collection' AND l.media_index = 0"},
    {"AlbumPositionNull", "SELECT 1 FROM tag_to_media_table l JOIN tag_table t ON t.id = l.tag_id WHERE t.type_name = 'collection' AND l.media_index IS NULL"},
    {"AlbumPositionNegative", "SELECT 1 FROM tag_to_media_table WHERE media_index < 0"},
    {"EmptyAlbum", "SELECT 1 FROM tag_table t WHERE type_name = 'collection' AND NOT EXISTS (SELECT 1 FROM tag_table c WHERE c.parent_id = t.id) AND NOT EXISTS (SELECT 1 FROM tag_to_media_table WHERE tag_id = t.id)"},
    {"IntelViiv", "SELECT 1 FROM tag_table t JOIN tag_to_media_table l ON l.tag_id = t.id WHERE type_name = 'collection_intel_viiv' AND EXISTS (SELECT 1 FROM tag_table c WHERE c.parent_id = t.id)"},
    {"RejectedFaceNamespace", "SELECT 1 FROM tag_table t JOIN tag_table ns ON ns.id = t.parent_id WHERE ns.name = 'rejected_face_ns' AND ns.parent_id = 0"},
    {"HiddenByChild", "SELECT 1 FROM tag_to_media_table l JOIN tag_table t ON t.id = l.tag_id JOIN tag_table h ON h.id = t.parent_id WHERE h.name = 'hidden_ns'"},
    {"LinkedToHiddenNamespaceOnly", "SELECT 1 FROM tag_to_media_table l JOIN tag_table h ON h.id = l.tag_id WHERE h.name = 'hidden_ns'"},
    {"HiddenByTwoChildren", "SELECT 1 FROM tag_to_media_table l JOIN tag_table t ON t.id = l.tag_id JOIN tag_table h ON h.id = t.parent_id WHERE h.name = 'hidden_ns' GROUP BY l.media_id HAVING count(*) > 1"},
    {"SameTagTwice", "SELECT 1 FROM tag_to_media_table GROUP BY media_id, tag_id HAVING count(*) > 1"},
    {"MediaStackOfThreeInOneFolder", "SELECT 1 FROM media_stack_to_media_table s JOIN media_table m ON m.id = s.media_id GROUP BY stack_tag_id HAVING count(*) = 3 AND count(DISTINCT rtrim(full_filepath, replace(full_filepath, '/', ''))) = 1"},
    {"StackAcrossFolders", "SELECT 1 FROM media_stack_to_media_table s JOIN media_table m ON m.id = s.media_id GROUP BY stack_tag_id HAVING count(DISTINCT rtrim(full_filepath, replace(full_filepath, '/', ''))) > 1"},
    {"StackWithOneConvertibleMember", "SELECT 1 FROM media_stack_to_media_table s JOIN media_table m ON m.id = s.media_id GROUP BY stack_tag_id HAVING sum(mime_type LIKE 'image/%' OR mime_type LIKE 'video/%') = 1"},
    {"VersionStack", "SELECT 1 FROM version_stack_to_media_table GROUP BY stack_tag_id HAVING count(*) > 1"},
    {"InMediaAndVersionStack", "SELECT 1 FROM media_stack_to_media_table a JOIN version_stack_to_media_table b USING (media_id) WHERE a.media_index > 0 AND b.media_index > 0"},
};

// Combines the shared sample with a parameter. The catalog is built once for the suite and then
// opened anew for each case.
class SampleContent : public DefaultSample, public testing::WithParamInterface<ContentCase> {};
TEST_P(SampleContent, IsPresent) {
  std::string sql = GetParam().sql;
  // Replaces each %V, which occurs twice in cases such as GpsBoth. The loop ends because kValue
  // itself contains no %V. A LIKE pattern must not contain those two characters either, or it
  // would be replaced as well.
  for (size_t at; (at = sql.find("%V")) != std::string::npos;) sql.replace(at, 2, kValue);
  EXPECT_GT(open().count(sql), 0) << sql;
}
INSTANTIATE_TEST_SUITE_P(Default, SampleContent, testing::ValuesIn(kContent),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefaultSample, SummaryAgreesWithTheCatalog) {
  Catalog c = open();
  const SampleSummary& s = *summary_;
  EXPECT_EQ(s.media, 200);
  // The four kinds must add up to the total, so no medium may be left out or counted twice.
  EXPECT_EQ(s.images + s.videos + s.layered + s.otherTypes, s.media);
  // Convertible media are images, videos and layered files on built-in or network volumes. The
  // type is lower-cased first because GLOB respects case and the sample holds IMAGE/JPEG. Media on
  // removable or unknown volumes stay out, whatever their type.
  EXPECT_EQ(s.convertible,
            c.count("SELECT 1 FROM media_table m JOIN volume_table v ON v.id = m.volume_id WHERE type IN "
                    "('builtin_drive', 'network_drive') AND (lower(mime_type) GLOB 'image/*' OR lower(mime_type) GLOB "
                    "'video/*' OR lower(mime_type) = 'application/vnd.kavro.dessmar')"));
  // Counts by volume alone, so media of types that are not convertible are included.
  EXPECT_EQ(s.offline, c.count("SELECT 1 FROM media_table m JOIN volume_table v ON v.id = m.volume_id WHERE type = "
                               "'removable_drive'"));
  // Compared as a list, so the order matters as well. A label comes from the description, else the
  // serial, else the drive: a volume with an empty description and serial 1234-ABCD is listed by
  // that serial, and one with neither by E:. With nothing to go by it is "Unknown Volume".
  EXPECT_EQ(s.offlineLabels, (std::vector<std::string>{"Holiday DVD", "1234-ABCD", "E:", "Unknown Volume", "SD-CARD-7"}));
  // A medium with two tags under hidden_ns counts once, hence DISTINCT. A medium linked to
  // hidden_ns itself does not count, because the join looks at the parent of the linked tag.
  EXPECT_EQ(s.hidden, c.count("SELECT DISTINCT l.media_id FROM tag_to_media_table l JOIN tag_table t ON t.id = l.tag_id "
                              "JOIN tag_table h ON h.id = t.parent_id WHERE h.name = 'hidden_ns'"));
  EXPECT_EQ(s.mediaStacks, c.count("SELECT DISTINCT stack_tag_id FROM media_stack_to_media_table"));
  EXPECT_EQ(s.versionStacks, c.count("SELECT DISTINCT stack_tag_id FROM version_stack_to_media_table"));
  // Counts the surplus rows: three media with the same path on one volume are two duplicates. The
  // same path on two volumes is none. Null paths are left out on both sides because DISTINCT would
  // treat them as equal; they have their own count below.
  EXPECT_EQ(s.duplicates, c.count("SELECT id FROM media_table WHERE full_filepath IS NOT NULL") -
                              c.count("SELECT DISTINCT volume_id, full_filepath FROM media_table WHERE full_filepath "
                                      "IS NOT NULL"));
  EXPECT_EQ(s.nullPaths, c.count("SELECT id FROM media_table WHERE full_filepath IS NULL"));
  EXPECT_EQ(s.tags, c.count("SELECT id FROM tag_table"));
}

TEST_F(DefaultSample, ValueIdsNameExactlyOneValueRow) {
  // A link must not be readable through two value tables, or a reader of one would take the
  // other's value under its own identifier.
  Catalog c = open();
  EXPECT_EQ(c.count("SELECT id FROM metadata_integer_table INTERSECT SELECT id FROM metadata_string_table "
                    "UNION ALL SELECT id FROM metadata_integer_table INTERSECT SELECT id FROM metadata_date_time_table "
                    "UNION ALL SELECT id FROM metadata_integer_table INTERSECT SELECT id FROM metadata_decimal_table "
                    "UNION ALL SELECT id FROM metadata_string_table INTERSECT SELECT id FROM metadata_date_time_table "
                    "UNION ALL SELECT id FROM metadata_string_table INTERSECT SELECT id FROM metadata_decimal_table "
                    "UNION ALL SELECT id FROM metadata_date_time_table INTERSECT SELECT id FROM metadata_decimal_table"),
            0);
  // Works on media and not on single links: a medium that has links must reach at least one value
  // with an identifier.
  EXPECT_EQ(c.count(std::string("SELECT media_id FROM media_to_metadata_table EXCEPT SELECT media_id FROM ") + kValue), 0);
}

// The Exif data is empty until readMetadata has run. A file without the tag gives 0, which is
// outside the range 1 to 8 and so breaks the comparison of the orientation set.
int exifOrientation(const fs::path& file) {
  auto image = Exiv2::ImageFactory::open(file.string());
  image->readMetadata();
  auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  return it == image->exifData().end() ? 0 : static_cast<int>(it->toLong());
}

TEST(SampleCatalog, FilesLieWhereTheStoredPathsSayWithEveryOrientation) {
  TempDir dir;
  SampleSummary s = make(dir.file("catalog.qvl14db"), 300, 5, dir.file("files"));
  // The temporary directory may be reached through a symbolic link, so the expected root is
  // resolved before it is compared.
  EXPECT_EQ(s.filesRoot, fs::canonical(dir.path() / "files").generic_string());
  Catalog c(dir.file("catalog.qvl14db"));
  // The boot volume's prefix is empty: the stored path is the absolute path.
  auto rows = c.rows(
      "SELECT full_filepath, (SELECT value FROM " + std::string(kValue) + " WHERE media_id = m.id AND identifier = "
      "'qvl:FileSize') FROM media_table m JOIN volume_table v ON v.id = m.volume_id WHERE type = 'builtin_drive' AND "
      "drive_path_if_builtin = '/' AND mime_type = 'image/jpeg'");
  // Sorts the JPEG paths into good files and kinds of broken ones, so that the totals can be
  // checked after the loop.
  std::set<int> orientations;
  std::map<std::string, int> broken;
  long long good = 0;
  for (const auto& r : rows) {
    // Stored paths are UTF-8, which u8path respects whatever the platform's native encoding is.
    const fs::path p = fs::u8path(r[0]);
    // The slash after the root keeps a sibling folder whose name merely starts the same from
    // passing.
    ASSERT_EQ(r[0].rfind(s.filesRoot + "/", 0), 0u) << r[0];
    std::error_code ec;
    // The order of the branches matters. Existence comes first, and folders are sorted out before
    // file_size, which is meant for regular files. The damaged file is recognised by name and kept
    // away from the Exif reader.
    if (!fs::exists(p, ec)) {
      ++broken["missing"];
    } else if (fs::is_directory(p)) {
      ++broken["folder"];
    } else if (fs::file_size(p) == 0) {
      ++broken["empty"];
    } else if (p.filename() == "damaged.jpg") {
      ++broken["damaged"];
    } else {
      ++good;
      orientations.insert(exifOrientation(p));
      // A medium need not have a stored size, but where it has one it must equal the size of the
      // file on disk.
      if (r[1] != "NULL") {
        EXPECT_EQ(std::to_string(fs::file_size(p)), r[1]) << r[0];
      }
    }
  }
  // filesWritten covers the intact images only; the broken ones have their own counter.
  EXPECT_EQ(good, s.filesWritten);
  // Eight orientations need at least eight files.
  EXPECT_GE(good, 8);
  EXPECT_EQ(orientations, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(broken, (std::map<std::string, int>{{"damaged", 1}, {"empty", 1}, {"folder", 1}, {"missing", 1}}));
  // Three and not four: the missing path has nothing on disk to count.
  EXPECT_EQ(s.brokenFiles, 3);
  // The damaged file starts like a JPEG but does not end like one.
  const std::string damaged = varnholt::test::readFile(dir.path() / "files/Broken/damaged.jpg");
  // Stops the test before the substr calls below, which need at least two bytes at either end.
  ASSERT_GT(damaged.size(), 4u);
  EXPECT_EQ(damaged.substr(0, 2), "\xFF\xD8");
  EXPECT_NE(damaged.substr(damaged.size() - 2), "\xFF\xD9");
}

TEST(SampleCatalog, RefusesAnExistingPathAndLeavesItUnchanged) {
  TempDir dir;
  const std::string out = dir.file("catalog.qvl14db");
  varnholt::test::writeFile(out, "keep me");
  // Written as try and catch because the message is checked as well as the type. An exception of
  // another type still fails the test.
  try {
    make(out);
    FAIL() << "no error";
  } catch (const varnholt::host::ScriptError& e) {
    EXPECT_NE(std::string(e.what()).find("existing file"), std::string::npos) << e.what();
  }
  EXPECT_EQ(varnholt::test::readFile(out), "keep me");
  // The refused file must be the only entry, so a temporary or journal file left beside it would
  // be noticed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SampleCatalog, AFailedRunLeavesNoCatalogAndNoFiles) {
  TempDir dir;
  // A files folder that is not empty is refused before anything is written into it.
  fs::create_directory(dir.path() / "files");
  varnholt::test::writeFile(dir.path() / "files/mine.txt", "x");
  // The folder's own content must survive the refusal, which the check of mine.txt confirms
  // further down.
  EXPECT_THROW(make(dir.file("a.db"), 100, 1, dir.file("files")), varnholt::host::ScriptError);
  // A files folder that cannot be created: a plain file stands in its way.
  varnholt::test::writeFile(dir.path() / "blocker", "x");
  EXPECT_THROW(make(dir.file("b.db"), 100, 1, dir.file("blocker") + "/sub"), varnholt::host::ScriptError);
  // A files folder that is read only: writing the images fails midway.
  fs::create_directory(dir.path() / "ro");
  // Read and execute permission still allow the folder to be opened and listed, but nothing can be
  // created in it.
  fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  if (access(dir.file("ro").c_str(), W_OK) != 0) {  // root may write anyway
    EXPECT_THROW(make(dir.file("c.db"), 100, 1, dir.file("ro")), varnholt::host::ScriptError);
  }
  // Lists the directory after the failed runs. Only what the test itself made may remain, so a
  // catalog, a journal or a file under a temporary name would show up here.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"files", "blocker", "ro"}));
  EXPECT_EQ(varnholt::test::readFile(dir.path() / "files/mine.txt"), "x");
  // Comes after the listing and covers a catalog whose parent folder does not exist.
  EXPECT_THROW(make(dir.file("no/such/folder/d.db")), varnholt::host::ScriptError);
}

TEST(SampleCatalog, WalModeOnRequest) {
  TempDir dir;
  SampleOptions o;
  o.walMode = true;
  makeSampleCatalog(dir.file("w.db"), o);
  // WAL mode is recorded in the database file, so a new connection sees it without having set it.
  EXPECT_EQ(Catalog(dir.file("w.db")).value("PRAGMA journal_mode"), "wal");
}

// The statuses are 0 for success, 1 for a run that fails and 2 for wrong arguments. The steps
// build on each other, because the first one creates the file that a later one must refuse to
// overwrite.
TEST(SampleCommand, ExitStatuses) {
  using varnholt::test::runCommand;
  TempDir dir;
  const std::string out = dir.file("cmd.qvl14db");
  auto ok = runCommand({"sample", out, "--media", "120", "--seed", "9", "--json"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  // With --json the standard output must hold nothing but the document, or the parse throws.
  auto json = nlohmann::json::parse(ok.out);
  EXPECT_EQ(json["media"], 120);
  EXPECT_EQ(json["seed"], 9);
  EXPECT_EQ(Catalog(out).count("SELECT id FROM media_table"), 120);

  auto text = runCommand({"sample", dir.file("t.db"), "--media", "10"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("media:"), std::string::npos) << text.out;

  auto exists = runCommand({"sample", out});
  // The arguments are valid here, so this is a failed run and not a usage error.
  EXPECT_EQ(exists.status, 1);
  EXPECT_NE(exists.err.find("existing file"), std::string::npos) << exists.err;
  // One line break means that the error is a single line.
  EXPECT_EQ(std::count(exists.err.begin(), exists.err.end(), '\n'), 1) << exists.err;

  // Covers a missing path, a count that is not a number, a negative count, a seed that is not a
  // number, and an unknown option.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sample"}, {"sample", dir.file("u.db"), "--media", "many"}, {"sample", dir.file("u.db"), "--media", "-5"},
           {"sample", dir.file("u.db"), "--seed", "x"}, {"sample", dir.file("u.db"), "--bogus"}}) {
    auto usage = runCommand(args);
    EXPECT_EQ(usage.status, 2) << args.back() << ": " << usage.err;
  }
  // Arguments are checked before any file is made, so none of the rejected calls may leave the
  // catalog behind.
  EXPECT_FALSE(fs::exists(dir.file("u.db")));
}

}  // namespace
