#pragma once
// Plain work that the host and the toolkit both do and neither needs the other for:
// ASCII lower-casing, splitting text, the text of a version-4 UUID and the host's
// calendar arithmetic. Header only, one copy for both sides, no link between them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::kx {

// The text with the ASCII letters A-Z lower-cased and every other byte (UTF-8 included)
// unchanged: the letter case every path comparison of the conversion ignores.
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The pieces of `text` between occurrences of `separator`, empty pieces kept (so n
// separators give n + 1 pieces); an empty separator gives the text whole.
inline std::vector<std::string> split(std::string_view text, std::string_view separator) {
  if (separator.empty()) return {std::string(text)};
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + separator.size())
    out.emplace_back(text.substr(start, at - start));
  out.emplace_back(text.substr(start));
  return out;
}

// A version-4 UUID (RFC 4122 variant) from 128 random bits, in upper-case hex with
// hyphens, as the host writes id_global.
inline std::string uuidText(std::uint64_t high, std::uint64_t low) {
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(36, '-');
  size_t pos = 0;
  for (int i = 0; i < 32; ++i) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
    const std::uint64_t word = i < 16 ? high : low;
    text[pos++] = kHex[(word >> (60 - 4 * (i % 16))) & 0xF];
  }
  return text;
}

// Seconds from 1970-01-01 to 2001-01-01, the host's reference date.
inline constexpr long long kReferenceFromUnix = 978307200;

// The host time (seconds since the reference date) of a calendar time `zoneOffsetSeconds`
// east of UTC; nothing when a component is out of range or the day does not exist.
inline std::optional<double> timeFromComponents(int year, int month, int day, int hour, int minute, int second,
                                                int zoneOffsetSeconds = 0) {
  using namespace std::chrono;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return std::nullopt;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  const long long days = sys_days{ymd}.time_since_epoch().count();
  const long long unix = days * 86400LL + hour * 3600LL + minute * 60LL + second - zoneOffsetSeconds;
  return static_cast<double>(unix - kReferenceFromUnix);
}

}  // namespace varnholt::kx
