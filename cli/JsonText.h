#pragma once
// What every command's JSON shares: the version of its layout, and text that is always
// valid UTF-8 (paths and labels from catalogs need not be).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace varnholt::cli {

// The "schema" field of every JSON document the commands print; bump it when a field
// changes meaning or goes away.
inline constexpr int kJsonSchema = 1;

// The document as indented text; bytes that are not UTF-8 become U+FFFD.
inline std::string jsonText(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A count with thousands separated by commas: 48,213.
inline std::string formatCount(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace varnholt::cli
