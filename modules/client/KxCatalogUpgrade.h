#pragma once
// The host's upgrade service as the toolkit calls it (KxCatalogUpgrade): its error kinds,
// its custom-upgrader runner, and its hold for tests that stop a run at a named point.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxCatalogUpgrade {

// A step's progress: its own completed fraction, 0 to 1; false once the run is to stop.
using StepProgress = std::function<bool(double)>;
// A step: true or false for success, nothing for a step that reports no result (which
// is no failure). A step fails otherwise only by raising.
using StepFunction =
    std::function<std::optional<bool>(const std::string& source, const std::string& destination, const StepProgress&)>;

// One record of the runner's list. A step is a C++ function or, when `scriptFunc` is
// set, a script function (a sibling toolkit's step) that the runner calls as it is.
struct CustomUpgrader {
  StepFunction func;
  std::string funcName;
  std::string desc;
  double relativeDuration = 1;
  std::shared_ptr<Ref> scriptFunc = {};
};

// A value a script call returned, as C++ reads it.
struct Result {
  bool truth = false;  // Lua's truth of the value
  std::string text;    // a text or number as text, a boolean as "true"/"false", else ""
  bool truthy() const { return truth; }
  const std::string& toString() const { return text; }
};
using Results = std::vector<Result>;
// The `count` values on top of the stack, popped.
Results popResults(lua_State* L, int count);

// KxCatalogUpgrade.upgradeErrs[key], e.g. "kDestinationCannotBeCreated".
std::string upgradeErr(lua_State* L, std::string_view key);
// Pushes a copy of KxCatalogUpgrade.upgradeErrs.                               [-0, +1]
void pushUpgradeErrs(lua_State* L);

// Runs `list` through privateExports.makeRunCustomUpgraders with (source, destination,
// the function at `progressIndex`, or none for 0). Leaves the runner's results on the
// stack and returns their count. A step's error is raised as a ScriptError with its text.
int runCustomUpgraders(lua_State* L, const std::vector<CustomUpgrader>& list, const std::string& source,
                       const std::string& destination, int progressIndex);

// Calls one record's step as the runner would (a script step through L), for callers
// that time or test the steps one by one.
std::optional<bool> callStep(lua_State* L, const CustomUpgrader& upgrader, const std::string& source,
                             const std::string& destination, const StepProgress& progress);


// KxCatalogUpgrade.holdIfAsked(point): for tests of whole runs, the host waits while its
// environment asks to hold at `point`; a host without it never holds. Raises
// ScriptError when the host cannot be called.
void holdIfAsked(lua_State* L, std::string_view point);

}  // namespace varnholt::client::KxCatalogUpgrade
