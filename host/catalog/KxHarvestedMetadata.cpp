#include "host/catalog/KxHarvestedMetadata.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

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

// Text without the blanks that pad fixed-size fields at its end; nothing for text that is
// only blanks, as the metadata rows store it.
std::optional<std::string> nonBlank(std::optional<std::string> text) {
  if (!text) return text;
  const size_t end = text->find_last_not_of(std::string_view(" \t\r\n\0", 5));
  if (end == std::string::npos) return std::nullopt;
  text->resize(end + 1);
  return text;
}

// An APEX value (EXIF's ShutterSpeedValue, ApertureValue) as seconds or an F number, for
// files that give no ExposureTime or FNumber; nothing for values no camera writes.
std::optional<double> fromApex(std::optional<double> apex, double base) {
  if (!apex || !std::isfinite(*apex) || *apex < -20 || *apex > 40) return std::nullopt;
  return std::pow(base, *apex);
}

// What the harvest takes from a packet.
struct PacketFacts {
  std::optional<double> latitude, longitude, iso, aperture, shutter, focal, width, height, rating;
  std::optional<std::string> lens, caption, make, model;
};

// The packet's properties the harvest reads, in the order of the texts below.
const std::vector<std::string_view>& factKeys() {
  static const std::vector<std::string_view> kKeys{
      KxMetadata::kGPSLatitude, KxMetadata::kGPSLongitude, "Xmp.exif.ISOSpeedRatings", "Xmp.exif.FNumber",
      "Xmp.exif.ExposureTime",  "Xmp.exif.FocalLength",    "Xmp.tiff.ImageWidth",      "Xmp.tiff.ImageLength",
      "Xmp.xmp.Rating",         "Xmp.exifEX.LensModel",    "Xmp.aux.Lens",             "Xmp.dc.description",
      "Xmp.tiff.Make",          "Xmp.tiff.Model",          "Xmp.exifEX.PhotographicSensitivity",
      "Xmp.exif.ShutterSpeedValue", "Xmp.exif.ApertureValue"};
  return kKeys;
}

PacketFacts factsOf(const KxMetadata& xmp) {
  PacketFacts f;
  if (xmp.isEmpty()) return f;
  // One pass over the packet's properties rather than a search for each.
  const auto t = xmp.document().texts(factKeys());
  if (t[0]) f.latitude = parseGPSCoordinate(*t[0]);
  if (t[1]) f.longitude = parseGPSCoordinate(*t[1]);
  if (!f.latitude || !f.longitude) f.latitude = f.longitude = std::nullopt;
  f.iso = rationalValue(t[2]);
  if (!f.iso) f.iso = rationalValue(t[14]);
  f.aperture = rationalValue(t[3]);
  if (!f.aperture) f.aperture = fromApex(rationalValue(t[16]), std::sqrt(2.0));
  f.shutter = rationalValue(t[4]);
  if (auto tv = rationalValue(t[15]); !f.shutter && tv) f.shutter = fromApex(-*tv, 2.0);
  f.focal = rationalValue(t[5]);
  f.width = rationalValue(t[6]);
  f.height = rationalValue(t[7]);
  f.rating = rationalValue(t[8]);
  f.lens = nonBlank(t[9]) ? nonBlank(t[9]) : nonBlank(t[10]);
  f.caption = nonBlank(t[11]);
  f.make = nonBlank(t[12]);
  f.model = nonBlank(t[13]);
  return f;
}

// Packets stored by this thread, by image: enough of each to know it again, and its facts.
struct WrittenPacket {
  std::size_t length = 0;
  std::size_t digest = 0;
  PacketFacts facts;
};
// About 0.35 KB an image: the bound keeps this near 22 MB however large the catalog; the
// images past it are parsed.
constexpr std::size_t kMaxWrittenPackets = 65536;

}  // namespace

struct WrittenPacketsScope::Packets {
  std::unordered_map<std::int64_t, WrittenPacket> byImage;
};

namespace {

// The innermost scope's packets on this thread; none outside every scope. A plain pointer:
// see WrittenPacketsScope.
thread_local WrittenPacketsScope::Packets* tPackets = nullptr;

std::size_t digestOf(const std::string& packet) { return std::hash<std::string_view>{}(packet); }

bool isEmptyPacket(const std::string& packet) { return packet.empty() || packet == KxExiv2::emptyPacket(); }

// The facts of the image's packet when this thread stored that very packet, taken out.
std::optional<PacketFacts> takeWrittenFacts(std::int64_t image, const std::string& packet) {
  if (!tPackets) return std::nullopt;
  auto& packets = tPackets->byImage;
  auto found = packets.find(image);
  if (found == packets.end()) return std::nullopt;
  std::optional<PacketFacts> facts;
  if (found->second.length == packet.size() && found->second.digest == digestOf(packet))
    facts = std::move(found->second.facts);
  packets.erase(found);
  return facts;
}

}  // namespace

WrittenPacketsScope::WrittenPacketsScope() : packets_(std::make_unique<Packets>()), saved_(tPackets) {
  tPackets = packets_.get();
}

WrittenPacketsScope::~WrittenPacketsScope() { tPackets = saved_; }

void notePacketWritten(std::int64_t image, const std::string& packet, const KxMetadata& metadata) {
  if (!tPackets) return;
  auto& packets = tPackets->byImage;
  if (isEmptyPacket(packet) || !metadata.document().readsBackAsWritten()) {
    packets.erase(image);
    return;
  }
  auto found = packets.find(image);
  if (found == packets.end() && packets.size() >= kMaxWrittenPackets) return;
  WrittenPacket& entry = found == packets.end() ? packets[image] : found->second;
  entry = {packet.size(), digestOf(packet), factsOf(metadata)};
}

void forgetWrittenPackets() {
  if (tPackets) std::unordered_map<std::int64_t, WrittenPacket>().swap(tPackets->byImage);
}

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

  PacketFacts xmp;
  const std::string* text = (*imageRow)["xmp"].text();
  // Most images of a fresh catalog hold the empty packet: nothing to parse.
  if (text && !isEmptyPacket(*text)) {
    if (auto written = takeWrittenFacts(image.id(), *text)) {
      xmp = std::move(*written);
    } else {
      try {
        xmp = factsOf(KxMetadata::fromXMP(*text));
      } catch (const ScriptError& e) {
        throw ScriptError("image " + std::to_string(image.id()) + ": " + e.what());
      }
    }
  }

  std::string keywords;
  catalog.forEachRow(R"SQL(SELECT k.name FROM KxLibraryKeywordImage AS ki
      JOIN KxLibraryKeyword AS k ON k.id_local = ki.tag WHERE ki.image = ? AND k.name IS NOT NULL
      GROUP BY k.id_local ORDER BY k.name, k.id_local)SQL",
                     id, [&](const Row& row) {
                       if (!keywords.empty()) keywords += '\n';
                       keywords += row.at(0).toString();
                     });

  Value width = (*imageRow)["fileWidth"], height = (*imageRow)["fileHeight"];
  if (width.isNull() || height.isNull()) {
    width = Value(xmp.width);
    height = Value(xmp.height);
  }
  Value rating = (*imageRow)["rating"];
  if (rating.isNull()) rating = Value(xmp.rating);

  catalog.run(R"SQL(INSERT INTO Kavro_harvestedMetadata ( id_local, image, captureTime, fileWidth, fileHeight,
      rating, caption, gpsLatitude, gpsLongitude, keywords, cameraMake, cameraModel, lens, isoSpeed, aperture,
      shutterSpeed, focalLength ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )
      ON CONFLICT ( image ) DO UPDATE SET captureTime = excluded.captureTime, fileWidth = excluded.fileWidth,
      fileHeight = excluded.fileHeight, rating = excluded.rating, caption = excluded.caption,
      gpsLatitude = excluded.gpsLatitude, gpsLongitude = excluded.gpsLongitude, keywords = excluded.keywords,
      cameraMake = excluded.cameraMake, cameraModel = excluded.cameraModel, lens = excluded.lens,
      isoSpeed = excluded.isoSpeed, aperture = excluded.aperture, shutterSpeed = excluded.shutterSpeed,
      focalLength = excluded.focalLength)SQL",
              {catalog.nextLocalID(), image.id(), (*imageRow)["captureTime"], width, height, rating,
               firstOf((*imageRow)["caption"], xmp.caption), Value(xmp.latitude), Value(xmp.longitude),
               keywords.empty() ? Value() : Value(keywords), Value(xmp.make), Value(xmp.model), Value(xmp.lens),
               Value(xmp.iso), Value(xmp.aperture), Value(xmp.shutter), Value(xmp.focal)});
}

}  // namespace varnholt::host::KxHarvestedMetadata
