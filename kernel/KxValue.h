#pragma once
// The values that the host and its plug-ins exchange through the script state, and the
// one error type on either side: header only, so a plug-in that includes it links
// nothing of the host.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace varnholt::kx {

// A failure as the script language sees it: its message is the error value's text.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// Formats a number as the printf conversion %.14g does (the script language's default).
inline std::string formatNumber(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14g", d);
  return buf;
}

// A dynamically typed value as SQLite and the script language exchange them:
// nothing (NULL / nil), integer, real, text or blob.
class Value {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(long i) : v_(std::int64_t{i}) {}
  Value(long long i) : v_(std::int64_t{i}) {}
  Value(unsigned i) : v_(std::int64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isReal() const { return std::holds_alternative<double>(v_); }
  bool isNumber() const { return isInteger() || isReal(); }
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  bool isBlob() const { return std::holds_alternative<Blob>(v_); }

  // Exact accessors: empty when the value is of another kind.
  std::optional<std::int64_t> integer() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
  }
  // Integers widen.
  std::optional<double> real() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    return std::nullopt;
  }
  const std::string* text() const { return std::get_if<std::string>(&v_); }

  // The script language's tonumber: numbers, and text that reads as a number (the whole
  // text, blanks around allowed, hex allowed).
  std::optional<double> toNumber() const {
    if (auto r = real()) return r;
    const std::string* s = text();
    if (!s) return std::nullopt;
    const char* begin = s->c_str();
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') ++end;
    if (*end != '\0') return std::nullopt;
    return d;
  }
  // A whole number when toNumber gives one that is integral.
  std::optional<std::int64_t> toInteger() const {
    if (auto i = integer()) return i;
    auto d = toNumber();
    if (!d || !std::isfinite(*d) || std::floor(*d) != *d || std::fabs(*d) > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*d);
  }
  // Text for display and logging ("nil" for nothing, numbers as %.14g).
  std::string toString() const {
    struct Visitor {
      std::string operator()(std::monostate) const { return "nil"; }
      std::string operator()(std::int64_t i) const { return std::to_string(i); }
      std::string operator()(double d) const { return formatNumber(d); }
      std::string operator()(const std::string& s) const { return s; }
      std::string operator()(const Blob& b) const { return b.bytes; }
    };
    return std::visit(Visitor{}, v_);
  }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }
  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

}  // namespace varnholt::kx
