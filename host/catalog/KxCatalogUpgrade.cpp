/*
 * Runs upgrade steps one after another and maps each step's own progress onto one overall
 * fraction. The progress callback is also the cancel switch: a false answer before or during a
 * step ends the run with kUserCancelation. Before each step, holdIfAsked can pause the run on a
 * gate file named in the environment.
 */
#include "host/catalog/KxCatalogUpgrade.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace varnholt::host::KxCatalogUpgrade {

RunResult runCustomUpgraders(const std::vector<CustomUpgrader>& upgraders, const std::string& source,
                             const std::string& destination, const UpgradeProgress& progress) {
  double total = 0;
  for (const auto& u : upgraders) total += std::max(0.0, u.relativeDuration);
  bool cancelled = false;
  auto report = [&](double fraction, const std::string& caption) {
    if (!cancelled && progress && !progress({std::clamp(fraction, 0.0, 1.0), caption})) cancelled = true;
    return !cancelled;
  };
  double done = 0;
  for (const auto& u : upgraders) {
    // Durations 1 and 3 give shares 0.25 and 0.75, so the second step at half reports 0.25 + 0.75
    // * 0.5 = 0.625. When the total is 0, the fraction stays 0 until the final report.
    const double share = total > 0 ? std::max(0.0, u.relativeDuration) / total : 0;
    const double start = done;
    if (!report(start, u.desc)) return {false, kUserCancelation};
    if (!holdIfAsked(u.funcName, [&] { return report(start, u.desc); })) return {false, kUserCancelation};
    StepProgress stepProgress = [&](double stepFraction) {
      return report(start + share * std::clamp(stepFraction, 0.0, 1.0), u.desc);
    };
    std::optional<bool> result = u.func(source, destination, stepProgress);
    // A step that stops because it was asked to reports the cancel, not a failure of its own.
    if (cancelled) return {false, kUserCancelation};
    // An empty result counts as success; only an explicit false is a failure.
    if (result && !*result) return {false, "upgrader " + u.funcName + " failed"};
    done += share;
  }
  report(1.0, upgraders.empty() ? std::string() : upgraders.back().desc);
  return {true, std::nullopt};
}

bool holdIfAsked(std::string_view point, const std::function<bool()>& goOn) {
  const char* hold = std::getenv("VARNHOLT_HOLD_AT");
  if (!hold) return true;
  std::string_view asked(hold);
  // Several holds are separated by ';'.
  for (;;) {
    const auto end = asked.find(';');
    const std::string_view entry = asked.substr(0, end);
    // Point copy matches copy:/tmp/g, but neither copyAll:/tmp/g nor copy: without a path.
    if (entry.starts_with(point) && entry.size() > point.size() + 1 && entry[point.size()] == ':') {
      asked = entry;
      break;
    }
    if (end == std::string_view::npos) return true;
    asked.remove_prefix(end + 1);
  }
  const std::filesystem::path gate(std::string(asked.substr(point.size() + 1)));
  std::ofstream(gate) << "held\n";
  std::error_code ec;
  // The wait ends when the gate file is deleted, or when exists fails, since it then returns
  // false.
  while (std::filesystem::exists(gate, ec)) {
    if (goOn && !goOn()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

PackedValue statusValue(const UpgradeStatus& status) {
  return makePackedTable({{PackedValue("fraction"), PackedValue(status.fraction)},
                          {PackedValue("caption"), PackedValue(status.caption)}});
}

}  // namespace varnholt::host::KxCatalogUpgrade
