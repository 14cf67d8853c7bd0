#pragma once
// The audit of a conversion: reads an organizer catalog and the Tolvane catalog made from
// it and checks, fact by fact and in both directions, that what the conversion promises
// to keep is there and that nothing it does not promise was added. It is written apart
// from the conversion and shares none of its code (only the database, metadata and image
// file services), so that it does not repeat the conversion's faults. Its time and memory
// are linear in the two catalogs, however deep their trees.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/script/ScriptError.h"

namespace varnholt::tools {

struct AuditOptions {
  // Whether the organizer catalog is read as on Windows (drive letters upper-cased).
  bool winEnv = true;
  // Once it reads true the audit stops, within a statement's few thousand steps, with
  // AuditCanceled. Must outlive the call.
  const std::atomic<bool>* cancel = nullptr;
  // Called as each phase ("media", "tags", ...) begins (tests hold the audit there).
  std::function<void(std::string_view phase)> onPhase;
};

// The audit stopped because options.cancel was set.
class AuditCanceled : public host::ScriptError {
 public:
  AuditCanceled() : host::ScriptError("the check was canceled") {}
};

// One kind of fact: how many the organizer catalog holds that should have arrived, how
// many did, and how many the catalog holds that the organizer catalog does not.
struct FactCount {
  std::string kind;  // "ratings", "keyword links", ...
  std::int64_t kept = 0, expected = 0, added = 0;
};

// One fact that differs: its kind, the medium's path (or what names it) and what is wrong.
struct FactDifference {
  std::string kind, path, what;
};

struct AuditResult {
  std::vector<FactCount> counts;  // every kind, in a fixed order
  std::vector<FactDifference> differences;  // grouped by kind, in the order of counts
  bool allKept() const { return differences.empty(); }
};

// Audits the catalog at `catalogPath` against the organizer catalog at `sourcePath`,
// both opened read only. Raises host::ScriptError with a sentence when either cannot be
// read as what it should be, AuditCanceled when options.cancel was set.
AuditResult auditConversion(const std::string& sourcePath, const std::string& catalogPath, const AuditOptions& options);

}  // namespace varnholt::tools
