/*
 * Builds and reads the tables that carry values between script states. Tables are flat lists of
 * pairs behind a shared pointer, so copying a PackedValue shares its table, and a lookup scans the
 * pairs in turn. Lists with holes travel as a table with their count under "n", which unpacking
 * uses to restore the nils.
 */
#include "host/script/KxPackedValues.h"

#include <algorithm>

#include "host/script/Value.h"

namespace varnholt::host {

std::shared_ptr<TaskStatusLink> makeTaskStatusLink() { return std::make_shared<TaskStatusLink>(); }

PackedValue PackedValue::field(const std::string& key) const {
  // Only text keys match, and the first match wins; a numeric key 1 is not found as "1".
  if (const PackedTable* t = table())
    for (const auto& [k, value] : *t)
      if (const std::string* s = k.text(); s && *s == key) return value;
  return {};
}

std::string PackedValue::toString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "nil"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const { return formatNumber(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const std::shared_ptr<PackedTable>&) const { return "table"; }
    std::string operator()(const std::shared_ptr<TaskStatusLink>&) const { return "task status link"; }
  };
  return std::visit(Visitor{}, v);
}

PackedValue makePackedTable(PackedTable entries) {
  return PackedValue(std::make_shared<PackedTable>(std::move(entries)));
}

}  // namespace varnholt::host

namespace varnholt::host {

PackedValue packSparseArray(const PackedList& values) {
  PackedTable entries;
  entries.reserve(values.size() + 1);
  entries.emplace_back(std::string("n"), static_cast<double>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    // Nils are left out and only the count records them: {5, nil, 7} becomes n = 3, [1] = 5, [3] =
    // 7.
    if (values[i].isNil()) continue;
    entries.emplace_back();
    entries.back().first.v = static_cast<double>(i + 1);
    entries.back().second = values[i];
  }
  return makePackedTable(std::move(entries));
}

PackedList unpackSparseArray(const PackedValue& packed) {
  const PackedTable* t = packed.table();
  if (!t) return {};
  // -1 stands for no count found; the largest numeric key is used then, and a table without one
  // gives an empty list.
  double n = -1;
  const PackedValue count = packed.field("n");
  if (const double* c = count.number()) n = *c;
  PackedList out;
  if (n < 0) {
    for (const auto& [k, v] : *t)
      if (const double* i = k.number()) n = std::max(n, *i);
  }
  // Counts are small: a bound keeps a forged count from asking for the whole memory.
  if (n < 0 || n > 1e6) return {};
  // Each element starts as nil, so indexes missing from the table come back as holes.
  out.resize(static_cast<size_t>(n));
  // Key 1 fills element 0. Keys outside 1 to n, or fractional ones such as 1.5, are skipped; the
  // range is tested before the cast, which needs a value that fits.
  for (const auto& [k, v] : *t)
    if (const double* i = k.number(); i && *i >= 1 && *i <= n && *i == static_cast<double>(static_cast<size_t>(*i)))
      out[static_cast<size_t>(*i) - 1] = v;
  return out;
}

}  // namespace varnholt::host
