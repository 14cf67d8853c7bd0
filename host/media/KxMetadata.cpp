/*
 * Keeps an XMP document together with a cached packet text, and reads GPS coordinates out of text.
 * Each property change drops the cache, and the next serialize() rebuilds it. As serialize()
 * writes the cache although it is const, even readers of one object must not overlap.
 */
#include "host/media/KxMetadata.h"

#include <charconv>
#include <cmath>

namespace varnholt::host {

KxMetadata KxMetadata::fromXMP(std::string_view xmp) { return KxMetadata(KxExiv2::XmpDocument::parse(xmp)); }

void KxMetadata::setProperty(std::string_view key, std::string_view value) {
  doc_.setText(key, value);
  packet_.reset();
}

void KxMetadata::setPropertyItems(std::string_view key, const std::vector<std::string>& items) {
  doc_.setBag(key, items);
  packet_.reset();
}

void KxMetadata::eraseProperty(std::string_view key) {
  doc_.erase(key);
  packet_.reset();
}

const std::string& KxMetadata::serialize() const {
  // If writing raises, the cache stays empty and the next call tries again.
  if (!packet_) packet_ = doc_.serialize();
  return *packet_;
}

namespace {

bool readNumber(std::string_view text, double& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // The number must fill the whole text, so "46x" fails; "inf" and "nan" parse but are refused as
  // not finite.
  return ec == std::errc() && ptr == end && std::isfinite(out);
}

}  // namespace

std::optional<double> parseGPSCoordinate(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  double plain = 0;
  // A plain decimal keeps its own sign and returns here, before the range checks below.
  if (readNumber(text, plain)) return plain;

  char hemisphere = text.back();
  double sign = 0;
  if (hemisphere == 'N' || hemisphere == 'E') sign = 1;
  else if (hemisphere == 'S' || hemisphere == 'W') sign = -1;
  else return std::nullopt;
  text.remove_suffix(1);

  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  double degrees = 0, minutes = 0, seconds = 0;
  if (!readNumber(parts[0], degrees) || !readNumber(parts[1], minutes)) return std::nullopt;
  if (parts.size() == 3 && !readNumber(parts[2], seconds)) return std::nullopt;
  if (degrees < 0 || minutes < 0 || minutes >= 60 || seconds < 0 || seconds >= 60) return std::nullopt;
  // Fractional minutes are allowed only without seconds: "37,46.48N" passes, "37,46.5,10N" does
  // not.
  if (parts.size() == 3 && minutes != std::floor(minutes)) return std::nullopt;
  // "37,46,29N" gives 37 + 46/60 + 29/3600, about 37.7747; with W or S the result is negated.
  double value = degrees + minutes / 60.0 + seconds / 3600.0;
  if (value > 180) return std::nullopt;
  return sign * value;
}

}  // namespace varnholt::host
