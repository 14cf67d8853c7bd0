#include "modules/QVLUpgradeMigrateLatLonData.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxHarvestedMetadata.h"
#include "host/media/KxMetadata.h"
#include "host/db/KxCatalogFile_worker.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/script/ScriptError.h"

namespace varnholt::QVLUpgradeMigrateLatLonData {

namespace {

using host::KxSQLiteDatabase;
using host::Statement;

constexpr const char* kLatitude = "exif:GPSLatitude";
constexpr const char* kLongitude = "exif:GPSLongitude";

// The position of one medium as the ordered organizer rows bring it together.
struct CurrentMedium {
  std::optional<std::int64_t> mediaID;
  std::optional<double> latitude;
  std::optional<double> longitude;
};

// A stored value that is no finite number (NULL, text, NaN or infinity in a damaged
// catalog) cannot be a coordinate; it counts as missing.
std::optional<double> coordinate(const host::Value& value) {
  auto number = value.toNumber();
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

class PositionWriter {
 public:
  explicit PositionWriter(KxSQLiteDatabase& destination)
      : destination_(destination),
        update_(destination.prepareOrRaise("UPDATE Kavro_AdditionalMetadata SET xmp = ? WHERE image = ?")),
        select_(destination.prepareOrRaise("SELECT xmp FROM Kavro_AdditionalMetadata WHERE image = ?")) {}

  void flush(const CurrentMedium& medium) {
    // No transaction spans more than 99 flush calls (the empty first one included). The
    // records are plain values freed as they go, so no collection is needed at the boundary.
    if (calls_ >= 100) {
      destination_.exec("COMMIT");
      destination_.exec("BEGIN");
      calls_ = 1;
    }
    ++calls_;
    write(medium);
  }

  void finalize() {
    select_.finalize();
    update_.finalize();
  }

 private:
  void write(const CurrentMedium& medium) {
    if (!medium.mediaID || !medium.latitude || !medium.longitude) return;
    select_.reset();
    select_.bind(*medium.mediaID);
    auto row = select_.step();
    select_.reset();
    if (!row) return;
    const std::string* xmp = (*row)["xmp"].text();
    if (!xmp) return;
    host::KxMetadata metadata;
    try {
      metadata = host::KxMetadata::fromXMP(*xmp);
    } catch (const std::exception&) {
      return;  // XMP the host cannot read is left as it is
    }
    metadata.setGPSLatitude(formatGPSCoordinate("N", "S", *medium.latitude));
    metadata.setGPSLongitude(formatGPSCoordinate("E", "W", *medium.longitude));
    update_.reset();
    update_.bind(metadata.serialize(), *medium.mediaID);
    while (update_.step()) {
    }
    update_.reset();
    host::KxHarvestedMetadata::notePacketWritten(*medium.mediaID, metadata.serialize(), metadata);
  }

  KxSQLiteDatabase& destination_;
  Statement update_;
  Statement select_;
  int calls_ = 1;
};

}  // namespace

std::string formatGPSCoordinate(std::string_view nonNegative, std::string_view negative, double value) {
  if (!std::isfinite(value)) throw host::ScriptError("a GPS coordinate must be a finite number");
  const std::string_view letter = value >= 0 ? nonNegative : negative;
  const double a = std::fabs(value);
  const double degrees = std::floor(a);
  const double minutes = std::floor((a - degrees) * 60);
  const double seconds = std::trunc(((a - degrees) * 60 - minutes) * 60);
  // Printed from the whole doubles: no conversion to an integer type, which a huge
  // value would overflow.
  char text[400];
  std::snprintf(text, sizeof text, "%.0f,%.0f,%.0f%.*s", degrees, minutes, seconds, static_cast<int>(letter.size()),
                letter.data());
  return text;
}

void migrateLatLonData(const std::string& sourcePath, const std::string& destinationPath,
                       const host::KxCatalogUpgrade::StepProgress& /*progress*/) {
  // The host catalog first, then the organizer catalog, as the step reads them.
  host::KxCatalogFile_worker::openTwoRunAndClose(
      destinationPath, host::OpenMode::readWrite, sourcePath, host::OpenMode::readOnly,
      [&](KxSQLiteDatabase& destination, KxSQLiteDatabase& source) {
        host::KxCatalogFile::applyWritePragmas(destination);
        PositionWriter writer(destination);
        destination.exec("BEGIN");

        Statement positions = source.prepareOrRaise(
            std::string(" SELECT mt2md.media_id as id, value, mdd.identifier as datatype FROM media_to_metadata_table AS "
                        "mt2md LEFT JOIN metadata_decimal_table AS md ON mt2md.metadata_id = md.id LEFT JOIN "
                        "metadata_description_table AS mdd ON md.description_id = mdd.id WHERE mdd.identifier IN( '") +
            kLatitude + "', '" + kLongitude + "' ) ORDER BY media_id ");
        CurrentMedium current;
        host::Row row;
        while (positions.step(row)) {
          const std::optional<std::int64_t> id = row["id"].integer();
          if (id != current.mediaID) {
            writer.flush(current);
            current = CurrentMedium{id, std::nullopt, std::nullopt};
          }
          // A later value of the same kind replaces an earlier one.
          const host::Value& datatype = row["datatype"];
          if (datatype == host::Value(kLatitude))
            current.latitude = coordinate(row["value"]);
          else if (datatype == host::Value(kLongitude))
            current.longitude = coordinate(row["value"]);
        }
        positions.finalize();
        writer.flush(current);

        destination.exec("COMMIT");
        writer.finalize();
      });
}

}  // namespace varnholt::QVLUpgradeMigrateLatLonData
