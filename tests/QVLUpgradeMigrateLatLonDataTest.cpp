// Organizer GPS positions written into the images' XMP packets.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "host/media/KxMetadata.h"
#include "host/script/ScriptError.h"
#include "modules/steps/QVLUpgradeMigrateLatLonData.h"
#include "tests/FixupCatalogs.h"

namespace varnholt {
namespace {

using QVLUpgradeMigrateLatLonData::formatGPSCoordinate;
using QVLUpgradeMigrateLatLonData::migrateLatLonData;

// One row of the table below. The latitude flag selects the letter pair, N/S or E/W, and name
// becomes the suffix of the generated test, so it must be unique and made of letters, digits or
// underscores.
struct CoordinateCase {
  const char* name;
  bool latitude;
  double value;
  const char* want;
};
// The sign only picks the letter; degrees, minutes and seconds come from the magnitude and are
// cut, not rounded. For 37.7749 the rest 0.7749 * 60 gives 46.494 minutes, and 0.494 * 60 gives
// 29.64 seconds, hence 37,46,29N. Zero and negative zero both take the first letter.
const CoordinateCase kCoordinates[] = {
    {"SanFranciscoLatitude", true, 37.7749, "37,46,29N"},
    {"SanFranciscoLongitude", false, -122.4194, "122,25,9W"},
    {"SydneyLatitude", true, -33.8688, "33,52,7S"},
    {"SydneyLongitude", false, 151.2093, "151,12,33E"},
    {"HalfADegreeSouth", true, -0.5, "0,30,0S"},
    {"ZeroLongitudeIsEast", false, 0, "0,0,0E"},
    {"EquatorIsNorth", true, 0, "0,0,0N"},
    {"NegativeZeroIsNorth", true, -0.0, "0,0,0N"},
    {"FractionOfASecondIsDropped", true, 10 + 29.99 / 3600, "10,0,29N"},
    {"SecondsNeverCarryIntoMinutes", false, -(45 + 59 / 60.0 + 59.999 / 3600), "45,59,59W"},
    {"HugeValueNeedsNoIntegerConversion", true, 1e12, "1000000000000,0,0N"},
};
class FormatGPSCoordinate : public testing::TestWithParam<CoordinateCase> {};
TEST_P(FormatGPSCoordinate, GivesDegreesMinutesSecondsAndLetter) {
  const CoordinateCase& c = GetParam();
  EXPECT_EQ(c.latitude ? formatGPSCoordinate("N", "S", c.value) : formatGPSCoordinate("E", "W", c.value), c.want);
}
INSTANTIATE_TEST_SUITE_P(Cases, FormatGPSCoordinate, testing::ValuesIn(kCoordinates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatGPSCoordinateOfNoNumber, Raises) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_THROW(formatGPSCoordinate("N", "S", v), host::ScriptError) << v;
}

// A missing row and a NULL xmp both come back as nullopt, while empty text comes back as an empty
// string.
std::optional<std::string> xmpOf(test::FixupCatalogs& c, std::int64_t image) {
  auto row = c.destination.firstRow("SELECT xmp FROM Kavro_AdditionalMetadata WHERE image = ?", {image});
  if (!row || !row->at(0).text()) return std::nullopt;
  return *row->at(0).text();
}

TEST(MigrateLatLonData, WritesPositionsOfMediaWithBothFiniteCoordinates) {
  test::FixupCatalogs c;
  // The same packet that image() stores when no XMP text is given, so it can be compared with the
  // rows that must stay untouched.
  const std::string original = test::FixupCatalogs::packet();
  c.image(1).image(2).image(3).image(4).image(5, {}, "<x:xmpmeta>not closed").image(6).image(7, {}, "");
  c.decimal(1, "exif:GPSLatitude", 37.7749).decimal(1, "exif:GPSLongitude", -122.4194);
  c.decimal(2, "exif:GPSLatitude", 48.1);                                         // only a latitude
  c.decimal(3, "exif:GPSLatitude", "nan").decimal(3, "exif:GPSLongitude", 11.5);  // a damaged catalog
  c.decimal(4, "exif:GPSLatitude", 1.5).decimal(4, "exif:GPSLongitude", -std::numeric_limits<double>::infinity());
  c.decimal(5, "exif:GPSLatitude", 1).decimal(5, "exif:GPSLongitude", 2);                // XMP that does not parse
  c.decimal(6, "exif:GPSLongitude", 0).decimal(6, "exif:GPSLatitude", 0);                // the equator, either order
  c.decimal(7, "exif:GPSLatitude", -33.8688).decimal(7, "exif:GPSLongitude", 151.2093);  // empty XMP text
  c.decimal(8, "exif:GPSLatitude", 5).decimal(8, "exif:GPSLongitude", 5);                // never copied
  c.decimal(1, "exif:ExposureTime", 0.004);
  const std::string before = c.sourceBytes();

  migrateLatLonData(test::hostState(), c.sourcePath, c.destinationPath);

  // A coordinate absent from the packet shows as "-", so a missing position fails the comparison
  // with readable text instead of dereferencing an empty optional.
  auto gps = [&](std::int64_t image) {
    auto metadata = host::KxMetadata::fromXMP(xmpOf(c, image).value_or(""));
    return metadata.GPSLatitude().value_or("-") + " " + metadata.GPSLongitude().value_or("-");
  };
  EXPECT_EQ(gps(1), "37,46,29N 122,25,9W");
  EXPECT_EQ(host::KxMetadata::fromXMP(*xmpOf(c, 1)).property("Xmp.xmp.Rating"), "2") << "the rest of the packet stays";
  for (std::int64_t unchanged : {2, 3, 4, 5})
    EXPECT_EQ(xmpOf(c, unchanged), unchanged == 5 ? "<x:xmpmeta>not closed" : original) << unchanged;
  EXPECT_EQ(gps(6), "0,0,0N 0,0,0E");
  EXPECT_EQ(gps(7), "33,52,7S 151,12,33E");
  // Seven images went in and seven rows remain: the position of media 8 adds no row.
  EXPECT_EQ(c.rows("SELECT count(*) FROM Kavro_AdditionalMetadata"), std::vector<std::string>{"7"});
  EXPECT_EQ(c.sourceBytes(), before) << "the organizer catalog changed";
}

// Counts the rows each transaction of the host catalog changes, observed on every
// connection that opens it.
struct CommitObserver {
  // The state is static because SQLite takes plain function pointers, which cannot capture an
  // object. Two observers alive at once would therefore overwrite each other's path and counts.
  static inline std::string path;
  static inline std::vector<int> batches;
  static inline int changed = 0;

  // SQLite calls this for each connection opened while it is registered. Connections to other
  // files get no hooks, but still report SQLITE_OK, since an error here would make their opening
  // fail.
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || path != file) return SQLITE_OK;
    sqlite3_update_hook(
        db,
        [](void*, int, const char*, const char* table, sqlite3_int64) {
          if (std::string(table) == "Kavro_AdditionalMetadata") ++changed;
        },
        nullptr);
    // The hook runs as a transaction is about to commit, so it files the rows changed since the
    // last one and starts again from zero. Returning anything but 0 would turn the commit into a
    // rollback.
    sqlite3_commit_hook(
        db,
        [](void*) {
          batches.push_back(changed);
          changed = 0;
          return 0;
        },
        nullptr);
    return SQLITE_OK;
  }
  explicit CommitObserver(std::string p) {
    path = std::move(p);
    batches.clear();
    changed = 0;
    // Only connections opened after this call are observed, so the observer must exist before the
    // migration opens its own.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  ~CommitObserver() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
};

TEST(MigrateLatLonData, CommitsEveryNinetyNineFlushes) {
  test::FixupCatalogs c;
  // One transaction per catalog spares a commit for each of the 250 images. Both must be committed
  // before the migration runs, because its own connections cannot see uncommitted rows.
  c.destination.exec("BEGIN");
  c.source.exec("BEGIN");
  for (std::int64_t id = 1; id <= 250; ++id) {
    c.image(id);
    c.decimal(id, "exif:GPSLatitude", 10 + static_cast<double>(id) / 1000).decimal(id, "exif:GPSLongitude", -20);
  }
  c.source.exec("COMMIT");
  c.destination.exec("COMMIT");
  // The observer compares paths as text, so links in the temporary directory's path are resolved
  // first.
  const std::string canonical = std::filesystem::canonical(c.destinationPath).string();

  {
    CommitObserver observer(canonical);
    migrateLatLonData(test::hostState(), c.sourcePath, c.destinationPath);
    // The first transaction's 99 flush calls include the empty one of the first row.
    EXPECT_EQ(CommitObserver::batches, (std::vector<int>{98, 99, 53}));
  }
  // The constant longitude of -20 becomes 20,0,0W in every packet, so a single pattern finds all
  // 250, including those of the short last batch.
  EXPECT_EQ(c.rows("SELECT count(*) FROM Kavro_AdditionalMetadata WHERE xmp LIKE '%GPSLongitude%20,0,0W%'"),
            std::vector<std::string>{"250"});
}

}  // namespace
}  // namespace varnholt
