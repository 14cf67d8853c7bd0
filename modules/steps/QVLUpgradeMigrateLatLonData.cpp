#include "modules/steps/QVLUpgradeMigrateLatLonData.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxHarvestedMetadata.h"
#include "modules/client/KxMetadata.h"
#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeMigrateLatLonData {

namespace {

using client::KxSQLiteDatabase;
using client::Statement;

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
std::optional<double> coordinate(const client::Value& value) {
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
    select_.bind(*medium.mediaID);
    const bool found = select_.next();
    std::optional<std::string> xmp;
    if (found && select_.columnIsText(0)) xmp.emplace(select_.columnText(0));
    select_.reset();
    if (!xmp) return;
    lua_State* L = destination_.state();
    std::optional<client::KxMetadata> metadata;
    try {
      metadata.emplace(client::KxMetadata::fromXMP(L, *xmp));
    } catch (const std::exception&) {
      return;  // XMP the host cannot read is left as it is
    }
    metadata->setGPSLatitude(formatGPSCoordinate("N", "S", *medium.latitude));
    metadata->setGPSLongitude(formatGPSCoordinate("E", "W", *medium.longitude));
    const std::string packet = metadata->serialize();
    update_.run({client::Value(packet), client::Value(*medium.mediaID)});
    client::KxHarvestedMetadata::notePacketWritten(L, *medium.mediaID, packet, *metadata);
  }

  KxSQLiteDatabase& destination_;
  Statement update_;
  Statement select_;
  int calls_ = 1;
};

}  // namespace

std::string formatGPSCoordinate(std::string_view nonNegative, std::string_view negative, double value) {
  if (!std::isfinite(value)) throw client::ScriptError("a GPS coordinate must be a finite number");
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

void migrateLatLonData(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                       const QVLUpgradeFixupSupport::StepProgress& /*progress*/) {
  // The host catalog first (with the host's write settings), then the organizer catalog,
  // as the step reads them.
  KxSQLiteDatabase destination = client::KxCatalogFile::openForWriting(L, destinationPath);
  KxSQLiteDatabase source(L, sourcePath, client::OpenMode::readOnly);
  client::CloseInOrder closer(destination, source);
  {
    PositionWriter writer(destination);
    destination.exec("BEGIN");

    Statement positions = source.prepareOrRaise(
        std::string(" SELECT mt2md.media_id as id, value, mdd.identifier as datatype FROM media_to_metadata_table AS "
                    "mt2md LEFT JOIN metadata_decimal_table AS md ON mt2md.metadata_id = md.id LEFT JOIN "
                    "metadata_description_table AS mdd ON md.description_id = mdd.id WHERE mdd.identifier IN( '") +
        kLatitude + "', '" + kLongitude + "' ) ORDER BY media_id ");
    CurrentMedium current;
    client::Row row;
    while (positions.step(row)) {
      const std::optional<std::int64_t> id = row["id"].integer();
      if (id != current.mediaID) {
        writer.flush(current);
        current = CurrentMedium{id, std::nullopt, std::nullopt};
      }
      // A later value of the same kind replaces an earlier one.
      const client::Value& datatype = row["datatype"];
      if (datatype == client::Value(kLatitude))
        current.latitude = coordinate(row["value"]);
      else if (datatype == client::Value(kLongitude))
        current.longitude = coordinate(row["value"]);
    }
    positions.finalize();
    writer.flush(current);

    destination.exec("COMMIT");
    writer.finalize();
  }
}

}  // namespace varnholt::QVLUpgradeMigrateLatLonData
