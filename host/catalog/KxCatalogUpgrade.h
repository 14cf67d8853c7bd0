#pragma once
// The host's upgrade service: its error kinds and the runner of custom upgraders, which
// calls a list of steps in order against one source and one destination catalog.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/script/KxPackedValues.h"

namespace varnholt::host::KxCatalogUpgrade {

// The error kinds (upgradeErrs), values as a script sees them.
inline constexpr const char* kOriginalCatalogMissing = "original catalog missing";
inline constexpr const char* kDestinationCannotBeCreated = "destination path cannot be created";
inline constexpr const char* kCannotMarkCatalogAsCurrent = "failed to mark catalog as current";
inline constexpr const char* kUserCancelation = "canceled by user";

// What the runner reports to its caller: the fraction of the whole run (0 to 1) and
// the caption of the step that is running.
struct UpgradeStatus {
  double fraction = 0;
  std::string caption;
};
// Returns false (or the run's caller asks to stop) to ask the run to stop.
using UpgradeProgress = std::function<bool(const UpgradeStatus&)>;
// A step's progress: its own completed fraction, 0 to 1; false once the run is to stop.
using StepProgress = std::function<bool(double)>;

// A step: true or false for success, nothing for a step that reports no result (which
// does not count as a failure). A step fails otherwise only by raising.
using UpgraderFunc =
    std::function<std::optional<bool>(const std::string& source, const std::string& destination, const StepProgress&)>;

struct CustomUpgrader {
  UpgraderFunc func;
  std::string funcName;
  std::string desc;  // the caption, already localised
  double relativeDuration = 1;
};

// The runner's results: true alone when every step succeeded; false and
// kUserCancelation when the run stopped because the progress asked it to; false and
// "upgrader <funcName> failed" when a step returned false.
struct RunResult {
  bool ok = false;
  std::optional<std::string> error;
};

// Runs the steps in order. Each step's progress is mapped into its share of the whole
// (shares by relativeDuration; steps of weight 0 or less take none) and reported with
// the step's desc; each step starts with a report of its first fraction. Once a report
// was answered false, no further step starts. Errors of a step leave this function
// unchanged (later steps do not run).
RunResult runCustomUpgraders(const std::vector<CustomUpgrader>& upgraders, const std::string& source,
                             const std::string& destination, const UpgradeProgress& progress);

// For tests of whole runs: when the environment's VARNHOLT_HOLD_AT is "<point>:<file>"
// for this point (several such entries are separated by ';'), creates <file> and waits
// while it exists, asking goOn() every 10 ms.
// False when goOn answered false (the wait then ends), true otherwise. The runner holds
// at each step's funcName before the step starts; the pipeline at "finished" once the
// catalog is marked finished; the image walk at "images-<n>" before the batch that
// starts with the n-th image; the import's merge at "merging" halfway through its rows
// (goOn asks whether to go on), at "committed" right after its commit, and at
// "keyword-statistics" inside the refresh that follows.
bool holdIfAsked(std::string_view point, const std::function<bool()>& goOn);

// The status as a script value: a table {fraction = f, caption = text}.
PackedValue statusValue(const UpgradeStatus& status);

}  // namespace varnholt::host::KxCatalogUpgrade
