/*
 * Conversions go from strict to lenient: integer and real look only at the stored kind, toNumber
 * adds text that reads as a number, and toInteger builds on both.
 */
#include "host/script/Value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace varnholt::host {

std::optional<std::int64_t> Value::integer() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::real() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::nullopt;
}

// Blobs, like nil, give empty. The text "0x10" gives 16, while "12ab" fails because strtod stops
// at the "a".
std::optional<double> Value::toNumber() const {
  if (auto r = real()) return r;
  const std::string* s = text();
  if (!s) return std::nullopt;
  // Same rule as the script language: the whole text, blanks around allowed, hex allowed.
  const char* begin = s->c_str();
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(begin, &end);
  // No digits were read, as with empty or blank text.
  if (end == begin) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') ++end;
  if (*end != '\0') return std::nullopt;
  return d;
}

std::optional<std::int64_t> Value::toInteger() const {
  if (auto i = integer()) return i;
  auto d = toNumber();
  // The 9.2e18 limit stays below 2^63, about 9.223e18, so the cast cannot overflow. "3.0" gives 3;
  // 2.5 gives empty.
  if (!d || !std::isfinite(*d) || std::floor(*d) != *d || std::fabs(*d) > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(*d);
}

// Fourteen significant digits: 3.0 prints as "3", and 1e15 as "1e+15".
std::string formatNumber(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14g", d);
  return buf;
}

std::string Value::toString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "nil"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return formatNumber(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Blob& b) const { return b.bytes; }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace varnholt::host
