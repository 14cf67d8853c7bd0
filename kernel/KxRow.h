#pragma once
// A result row of a database service and the order of values as map keys: header only,
// shared by the host's database service and the toolkit's client of it.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/KxValue.h"

namespace varnholt::kx {

// Orders values as keys of a map: by kind first (nothing, number, text, blob), then by value.
struct ValueLess {
  static int kindRank(const Value& v) {
    if (v.isNull()) return 0;
    if (v.isNumber()) return 1;
    if (v.isText()) return 2;
    return 3;
  }
  bool operator()(const Value& a, const Value& b) const {
    int ra = kindRank(a), rb = kindRank(b);
    if (ra != rb) return ra < rb;
    switch (ra) {
      case 1:
        if (a.isInteger() && b.isInteger()) return *a.integer() < *b.integer();
        return *a.real() < *b.real();
      case 2: return *a.text() < *b.text();
      case 3: return a.toString() < b.toString();
      default: return false;
    }
  }
};
using ValueMap = std::map<Value, Value, ValueLess>;

// One result row, keyed by column alias (or by position).
class Row {
 public:
  using Names = std::shared_ptr<const std::vector<std::string>>;
  Row() = default;
  Row(Names names, std::vector<Value> values) : names_(std::move(names)), values_(std::move(values)) {}

  // The value of the column with this alias; a null value when there is no such column.
  const Value& operator[](std::string_view alias) const {
    static const Value kNull;
    if (names_)
      for (size_t i = 0; i < names_->size() && i < values_.size(); ++i)
        if ((*names_)[i] == alias) return values_[i];
    return kNull;
  }
  const Value& at(size_t index) const { return values_.at(index); }
  size_t size() const { return values_.size(); }
  bool has(std::string_view alias) const {
    if (names_)
      for (const auto& n : *names_)
        if (n == alias) return true;
    return false;
  }
  const std::vector<Value>& values() const { return values_; }
  std::vector<Value>& values() { return values_; }
  const std::vector<std::string>& names() const {
    static const std::vector<std::string> kEmpty;
    return names_ ? *names_ : kEmpty;
  }
  void setNames(Names names) { names_ = std::move(names); }

 private:
  Names names_;
  std::vector<Value> values_;
};

}  // namespace varnholt::kx
