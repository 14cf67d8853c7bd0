#pragma once
// Values that cross between script states on different threads: a deep copy of what
// a script passes (nil, booleans, numbers, text, tables of those) plus the one shared
// object, the task status link. Nothing in a packed value refers to a script state.
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace varnholt::host {

// The one object both sides of a request read and write. cancelFlag goes from unset to
// set once; the caller sets it, the worker reads it.
struct TaskStatusLink {
  std::atomic<bool> cancelFlag{false};
};

std::shared_ptr<TaskStatusLink> makeTaskStatusLink();

struct PackedValue;

// A table as (key, value) pairs, in no particular order.
using PackedTable = std::vector<std::pair<PackedValue, PackedValue>>;

struct PackedValue {
  using Storage = std::variant<std::monostate, bool, double, std::string, std::shared_ptr<PackedTable>,
                               std::shared_ptr<TaskStatusLink>>;
  Storage v;

  PackedValue() = default;
  PackedValue(std::nullptr_t) {}
  PackedValue(bool b) : v(b) {}
  PackedValue(double d) : v(d) {}
  PackedValue(int i) : v(static_cast<double>(i)) {}
  PackedValue(std::string s) : v(std::move(s)) {}
  PackedValue(const char* s) : v(std::string(s)) {}
  PackedValue(std::shared_ptr<PackedTable> t) : v(std::move(t)) {}
  PackedValue(std::shared_ptr<TaskStatusLink> link) : v(std::move(link)) {}

  bool isNil() const { return std::holds_alternative<std::monostate>(v); }
  // The script language's truth: everything but nil and false.
  bool truthy() const { return !isNil() && !(std::holds_alternative<bool>(v) && !std::get<bool>(v)); }
  const double* number() const { return std::get_if<double>(&v); }
  const std::string* text() const { return std::get_if<std::string>(&v); }
  const PackedTable* table() const {
    auto* t = std::get_if<std::shared_ptr<PackedTable>>(&v);
    return t ? t->get() : nullptr;
  }
  std::shared_ptr<TaskStatusLink> statusLink() const {
    auto* l = std::get_if<std::shared_ptr<TaskStatusLink>>(&v);
    return l ? *l : nullptr;
  }
  // The value stored under a text key of a table; nil for anything else.
  PackedValue field(const std::string& key) const;
  // Text for messages, like tostring() for the plain kinds.
  std::string toString() const;
};

// A list of values with its count: nil holes and trailing nils survive.
using PackedList = std::vector<PackedValue>;

// A table value from (key, value) pairs.
PackedValue makePackedTable(PackedTable entries);

}  // namespace varnholt::host

namespace varnholt::host {
// KxTableUtils.packSparseArray of a list: a table {n = count, [1] = ..., ...}.
PackedValue packSparseArray(const PackedList& values);
// The list of such a table (entries 1..n, n from the field n, else the largest index).
PackedList unpackSparseArray(const PackedValue& packed);
}  // namespace varnholt::host
