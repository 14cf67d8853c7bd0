#pragma once
// The host's metadata object: an image's XMP properties, parsed from and written to XMP
// packet text. Fields stand for properties of the standard XMP schemas, so any XMP reader
// sees them (GPSLatitude is exif:GPSLatitude, Rating is xmp:Rating, ...). A value object:
// copies are independent; use from one thread at a time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/media/KxExiv2.h"

namespace varnholt::host {

class KxMetadata {
 public:
  // An empty object (no properties).
  KxMetadata() = default;

  // Parses an XMP packet; "" gives an empty object. Raises ScriptError "bad XMP: ..." when
  // the text is not an XMP packet.
  static KxMetadata fromXMP(std::string_view xmp);
  // Wraps a data set read from a file.
  explicit KxMetadata(KxExiv2::XmpDocument document) : doc_(std::move(document)) {}

  // exif:GPSLatitude / exif:GPSLongitude in the XMP coordinate form ("37,46,29N", "37,46.48N").
  std::optional<std::string> GPSLatitude() const { return property(kGPSLatitude); }
  std::optional<std::string> GPSLongitude() const { return property(kGPSLongitude); }
  void setGPSLatitude(std::string_view text) { setProperty(kGPSLatitude, text); }
  void setGPSLongitude(std::string_view text) { setProperty(kGPSLongitude, text); }

  // Any property by key ("Xmp.xmp.Rating"); see KxExiv2::XmpDocument for the rules.
  std::optional<std::string> property(std::string_view key) const { return doc_.text(key); }
  std::vector<std::string> propertyItems(std::string_view key) const { return doc_.items(key); }
  void setProperty(std::string_view key, std::string_view value);
  void setPropertyItems(std::string_view key, const std::vector<std::string>& items);
  void eraseProperty(std::string_view key);

  bool isEmpty() const { return doc_.empty(); }
  const KxExiv2::XmpDocument& document() const { return doc_; }

  // The object as an XMP packet that fromXMP reads back; an empty object gives an empty
  // packet. Raises ScriptError when it cannot be written. Kept until the next change, so
  // an object shared by many images is written once.
  const std::string& serialize() const;

  // Why this metadata must not be applied to an image (the file's XMP packet was
  // unreadable), or nothing.
  const std::optional<std::string>& defect() const { return defect_; }
  void setDefect(std::string reason) { defect_ = std::move(reason); }

  static constexpr std::string_view kGPSLatitude = "Xmp.exif.GPSLatitude";
  static constexpr std::string_view kGPSLongitude = "Xmp.exif.GPSLongitude";

 private:
  KxExiv2::XmpDocument doc_;
  mutable std::optional<std::string> packet_;
  std::optional<std::string> defect_;
};

// Decimal degrees (north and east positive) of an XMP GPS coordinate: "DDD,MM,SSk",
// "DDD,MM.mmk" (k one of N, S, E, W) or a plain decimal number. Nothing for any other text,
// or for minutes or seconds of 60 and more.
std::optional<double> parseGPSCoordinate(std::string_view text);

}  // namespace varnholt::host
