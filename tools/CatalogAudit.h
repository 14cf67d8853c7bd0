#pragma once
// The audit of a conversion: reads an organizer catalog and the Tolvane catalog made from
// it and checks, fact by fact, that what the conversion promises to keep is there. It
// is written apart from the conversion and shares none of its code (only the database
// and metadata services), so that it does not repeat the conversion's faults.
#include <cstdint>
#include <string>
#include <vector>

namespace varnholt::tools {

struct AuditOptions {
  // Whether the organizer catalog is read as on Windows (drive letters upper-cased).
  bool winEnv = true;
};

// One kind of fact: how many the organizer catalog holds that should have arrived, and
// how many did.
struct FactCount {
  std::string kind;  // "ratings", "keyword links", ...
  std::int64_t kept = 0, expected = 0;
};

// One fact that differs: its kind, the medium's path (or what names it) and what is wrong.
struct FactDifference {
  std::string kind, path, what;
};

struct AuditResult {
  std::vector<FactCount> counts;  // every kind, in a fixed order
  std::vector<FactDifference> differences;
  bool allKept() const { return differences.empty(); }
};

// Audits the catalog at `catalogPath` against the organizer catalog at `sourcePath`,
// both opened read only. Raises host::ScriptError with a sentence when either cannot be
// read as what it should be.
AuditResult auditConversion(const std::string& sourcePath, const std::string& catalogPath, const AuditOptions& options);

}  // namespace varnholt::tools
