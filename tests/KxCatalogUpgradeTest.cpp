/*
 * Checks the runner that carries out a list of weighted upgrade steps, first directly in C++ and
 * then through the face that Lua scripts call. Recorder supplies the steps and the progress
 * callback and notes the order in which both are used, so a test can tell which steps ran and
 * where a run stopped. A run can end in success, a failed step, a cancel from the callback, or an
 * exception that passes through.
 */
#include "host/catalog/KxCatalogUpgrade.h"

#include <gtest/gtest.h>

#include "host/script/LuaSupport.h"
#include "host/script/ScriptError.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace CU = host::KxCatalogUpgrade;

// The callbacks it hands out capture this, so the Recorder must outlive the run that uses them.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<CU::UpgradeStatus> statuses;
  CU::UpgradeProgress progress(size_t cancelAt = SIZE_MAX) {
    return [this, cancelAt](const CU::UpgradeStatus& s) {
      statuses.push_back(s);
      // The status is stored before the comparison, so report number cancelAt is the first one
      // answered with false: with 2, sizes 1 and 2 give true, then false. The default never
      // cancels.
      return statuses.size() < cancelAt;
    };
  }
  CU::CustomUpgrader step(std::string name, double weight, std::optional<bool> result = true) {
    return {[this, name, result](const std::string&, const std::string&, const CU::StepProgress& p) {
              calls.push_back(name);
              // The answer is ignored on purpose of the scenario: the step finishes normally, and
              // noticing a cancel is left to the runner.
              p(0.5);
              return result;
            },
            name, "caption " + name, weight};
  }
};

// Weights 1 and 3 make a total of 4, so a covers 0 to 0.25 and b the rest. Half of a is 0.125;
// half of b is 0.25 + 0.5 * 0.75 = 0.625.
TEST(RunCustomUpgraders, RunsInOrderAndSpreadsProgressByWeight) {
  Recorder r;
  auto result = CU::runCustomUpgraders({r.step("a", 1), r.step("b", 3)}, "src", "dst", r.progress());
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"a", "b"}));
  std::vector<std::pair<double, std::string>> got;
  for (const auto& s : r.statuses) got.emplace_back(s.fraction, s.caption);
  const std::vector<std::pair<double, std::string>> want = {
      {0, "caption a"}, {0.125, "caption a"}, {0.25, "caption b"}, {0.625, "caption b"}, {1, "caption b"}};
  // These fractions are exact in binary, so plain equality holds.
  EXPECT_EQ(got, want);
}

// A step that returns no value counts as done; only an explicit false stops the run. The empty
// progress function must be accepted too.
TEST(RunCustomUpgraders, StepResults) {
  struct Case {
    const char* name;
    std::optional<bool> middle;
    bool ok;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"NothingIsNoFailure", std::nullopt, true, {"a", "b", "c"}},
      {"FalseStopsTheRun", false, false, {"a", "b"}},
  };
  for (const auto& c : cases) {
    Recorder r;
    auto result = CU::runCustomUpgraders({r.step("a", 1), r.step("b", 1, c.middle), r.step("c", 1)}, "s", "d", {});
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(r.calls, c.calls) << c.name;
    if (!c.ok) {
      EXPECT_EQ(result.error, "upgrader b failed");
    }
  }
}

TEST(RunCustomUpgraders, CancelStopsBetweenSteps) {
  Recorder r;
  // The second report (step a's half-way mark) answers false.
  auto result = CU::runCustomUpgraders({r.step("a", 1), r.step("b", 1)}, "s", "d", r.progress(2));
  // Step a itself returned true, yet the run fails and b never starts.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, CU::kUserCancelation);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"a"}));
}

// An exception is not turned into a result with an error text; it reaches the caller, and the
// following step does not run.
TEST(RunCustomUpgraders, StepErrorLeavesTheRunner) {
  Recorder r;
  CU::CustomUpgrader raising{[](const std::string&, const std::string&, const CU::StepProgress&) -> std::optional<bool> {
                               throw host::ScriptError("broken step");
                             },
                             "raising", "", 1};
  EXPECT_THROW(CU::runCustomUpgraders({raising, r.step("after", 1)}, "s", "d", {}), host::ScriptError);
  EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace varnholt

namespace varnholt {
namespace {

// The runner as a script makes and calls it: steps that report progress reach the caller's
// progress function, a false answer stops the run, a raising step's error leaves the runner.
TEST(MakeRunCustomUpgradersFace, StepProgressReachesTheCallerAndStops) {
  lua_State* L = test::hostState();
  // Puts the Lua stack back when the test ends, because the chunk leaves its result there.
  lua::StackGuard guard(L);
  lua::runChunk(L, R"(
    local CU = import('KxCatalogUpgrade')
    local calls = {}
    local function step(name, answer)
      return { funcName = name, desc = name, relativeDuration = 1,
               func = function(source, destination, progress)
                 calls[#calls + 1] = name .. ':' .. tostring(progress(0.5))
                 return answer
               end }
    end
    local seen = 0
    local ok = CU.privateExports.makeRunCustomUpgraders({ step('a', true), step('b', true) })(
      'src', 'dst', function(status) seen = seen + 1 ; return true end)
    local stopped = CU.privateExports.makeRunCustomUpgraders({ step('c', true), step('d', true) })(
      'src', 'dst', function(status) return false end)
    local raised, message = pcall(CU.privateExports.makeRunCustomUpgraders({
      { funcName = 'e', desc = 'e', relativeDuration = 1, func = function() error('step e broke') end } }), 's', 'd')
    return table.concat(calls, ',') .. '|' .. tostring(ok) .. '|' .. tostring(seen > 0) .. '|' ..
           tostring(stopped) .. '|' .. tostring(raised) .. '|' .. tostring(message):match('step e broke')
  )", "=test", 1);
  // No entry for c: its run was refused at the first report, before the step's function was
  // called. The raising run is called without a progress function and still delivers the step's
  // own message.
  EXPECT_EQ(lua::toText(L, -1), "a:true,b:true|true|true|false|false|step e broke");
}

}  // namespace
}  // namespace varnholt
