#pragma once
// A dynamically typed value as SQLite and the script language exchange them:
// nothing (NULL / nil), integer, real, text or blob.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnholt::host {

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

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
  std::optional<std::int64_t> integer() const;
  std::optional<double> real() const;  // integers widen
  const std::string* text() const { return std::get_if<std::string>(&v_); }

  // The script language's tonumber: numbers, and text that reads as a number.
  std::optional<double> toNumber() const;
  // A whole number when toNumber gives one that is integral.
  std::optional<std::int64_t> toInteger() const;
  // Text for display and logging ("nil" for nothing, numbers as %.14g).
  std::string toString() const;

  const Storage& storage() const { return v_; }
  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

// Formats a number as the printf conversion %.14g does (the script language's default).
std::string formatNumber(double d);

}  // namespace varnholt::host
