#include "host/catalog/KxHarvestedMetadata.h"

#include <charconv>

#include "host/media/KxMetadata.h"

namespace varnholt::host::KxHarvestedMetadata {
namespace {

// An EXIF rational ("28/10") or a plain number.
std::optional<double> rationalValue(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  size_t slash = text->find('/');
  if (slash == std::string::npos) return Value(*text).toNumber();
  auto num = Value(text->substr(0, slash)).toNumber();
  auto den = Value(text->substr(slash + 1)).toNumber();
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

Value firstOf(const Value& a, const std::optional<std::string>& b) { return a.isNull() ? Value(b) : a; }

}  // namespace

void harvestOneImage(KxLibraryImage& image) {
  KxStoreSession& catalog = image.catalog();
  const std::vector<Value> id{image.id()};
  // The image row with its IPTC caption and XMP packet in one read (each image has at
  // most one row of either: their image columns are unique).
  auto imageRow = catalog.firstRow(R"SQL(SELECT i.captureTime AS captureTime, i.fileWidth AS fileWidth,
      i.fileHeight AS fileHeight, i.rating AS rating, iptc.caption AS caption, am.xmp AS xmp
      FROM Kavro_images AS i LEFT JOIN KxLibraryIPTC AS iptc ON iptc.image = i.id_local
      LEFT JOIN Kavro_AdditionalMetadata AS am ON am.image = i.id_local WHERE i.id_local = ?)SQL",
                                   id);
  if (!imageRow) throw ScriptError("image " + std::to_string(image.id()) + " is not in the catalog");

  KxMetadata xmp;
  const std::string* text = (*imageRow)["xmp"].text();
  // Most images of a fresh catalog hold the empty packet: nothing to parse.
  if (text && !text->empty() && *text != KxExiv2::emptyPacket()) {
    try {
      xmp = KxMetadata::fromXMP(*text);
    } catch (const ScriptError& e) {
      throw ScriptError("image " + std::to_string(image.id()) + ": " + e.what());
    }
  }
  const bool hasXmp = !xmp.isEmpty();
  auto prop = [&](std::string_view key) { return hasXmp ? xmp.property(key) : std::nullopt; };

  std::string keywords;
  catalog.forEachRow(R"SQL(SELECT k.name FROM KxLibraryKeywordImage AS ki
      JOIN KxLibraryKeyword AS k ON k.id_local = ki.tag WHERE ki.image = ? AND k.name IS NOT NULL
      GROUP BY k.id_local ORDER BY k.name, k.id_local)SQL",
                     id, [&](const Row& row) {
                       if (!keywords.empty()) keywords += '\n';
                       keywords += row.at(0).toString();
                     });

  Value captureTime = (*imageRow)["captureTime"];
  Value caption = (*imageRow)["caption"];
  Value latitude, longitude, iso, aperture, shutter, focal;
  if (hasXmp) {
    if (auto lat = xmp.GPSLatitude()) latitude = parseGPSCoordinate(*lat);
    if (auto lon = xmp.GPSLongitude()) longitude = parseGPSCoordinate(*lon);
    if (latitude.isNull() || longitude.isNull()) latitude = longitude = Value();
    iso = Value(rationalValue(prop("Xmp.exif.ISOSpeedRatings")));
    aperture = Value(rationalValue(prop("Xmp.exif.FNumber")));
    shutter = Value(rationalValue(prop("Xmp.exif.ExposureTime")));
    focal = Value(rationalValue(prop("Xmp.exif.FocalLength")));
  }
  Value width = (*imageRow)["fileWidth"], height = (*imageRow)["fileHeight"];
  if (width.isNull() || height.isNull()) {
    width = Value(rationalValue(prop("Xmp.tiff.ImageWidth")));
    height = Value(rationalValue(prop("Xmp.tiff.ImageLength")));
  }
  Value rating = (*imageRow)["rating"];
  if (rating.isNull()) rating = Value(rationalValue(prop("Xmp.xmp.Rating")));
  Value lens = firstOf(Value(prop("Xmp.exifEX.LensModel")), prop("Xmp.aux.Lens"));

  catalog.run(R"SQL(INSERT INTO Kavro_harvestedMetadata ( id_local, image, captureTime, fileWidth, fileHeight,
      rating, caption, gpsLatitude, gpsLongitude, keywords, cameraMake, cameraModel, lens, isoSpeed, aperture,
      shutterSpeed, focalLength ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )
      ON CONFLICT ( image ) DO UPDATE SET captureTime = excluded.captureTime, fileWidth = excluded.fileWidth,
      fileHeight = excluded.fileHeight, rating = excluded.rating, caption = excluded.caption,
      gpsLatitude = excluded.gpsLatitude, gpsLongitude = excluded.gpsLongitude, keywords = excluded.keywords,
      cameraMake = excluded.cameraMake, cameraModel = excluded.cameraModel, lens = excluded.lens,
      isoSpeed = excluded.isoSpeed, aperture = excluded.aperture, shutterSpeed = excluded.shutterSpeed,
      focalLength = excluded.focalLength)SQL",
              {catalog.nextLocalID(), image.id(), captureTime, width, height, rating,
               firstOf(caption, prop("Xmp.dc.description")), latitude, longitude,
               keywords.empty() ? Value() : Value(keywords), Value(prop("Xmp.tiff.Make")),
               Value(prop("Xmp.tiff.Model")), lens, iso, aperture, shutter, focal});
}

}  // namespace varnholt::host::KxHarvestedMetadata
