/*
 * Runs lists of small recording steps through runCustomUpgraders and checks the order of calls,
 * the progress reports and how a run ends. Recorder supplies both the steps and the progress
 * callback, so one object holds the whole trace of a run. A run can end by success, by a step
 * answering false, by a cancel from the callback, or by an error thrown out of the runner.
 */
#include "host/catalog/KxCatalogUpgrade.h"

#include <gtest/gtest.h>

#include "host/script/ScriptError.h"

namespace varnholt {
namespace {

namespace CU = host::KxCatalogUpgrade;

// The closures it hands out keep a pointer to it, so it must stay in place until the run is over.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<CU::UpgradeStatus> statuses;
  CU::UpgradeProgress progress(size_t cancelAt = SIZE_MAX) {
    return [this, cancelAt](const CU::UpgradeStatus& s) {
      statuses.push_back(s);
      // The report is stored before it is counted: with cancelAt 2 the first gives 1 < 2 and goes
      // on, the second gives 2 < 2 and cancels, and so does each later one.
      return statuses.size() < cancelAt;
    };
  }
  CU::CustomUpgrader step(std::string name, double weight, std::optional<bool> result = true) {
    // The step ignores what its progress call answers and returns its preset result, so a cancel
    // has to be acted on by the runner.
    return {[this, name, result](const std::string&, const std::string&, const CU::StepProgress& p) {
              calls.push_back(name);
              p(0.5);
              return result;
            },
            name, "caption " + name, weight};
  }
};

TEST(RunCustomUpgraders, RunsInOrderAndSpreadsProgressByWeight) {
  Recorder r;
  auto result = CU::runCustomUpgraders({r.step("a", 1), r.step("b", 3)}, "src", "dst", r.progress());
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"a", "b"}));
  std::vector<std::pair<double, std::string>> got;
  for (const auto& s : r.statuses) got.emplace_back(s.fraction, s.caption);
  // Weights 1 and 3 add up to 4, so step a covers 0 to 0.25 and step b 0.25 to 1. Half-way is
  // 0.125 in a and 0.25 + 0.75 / 2 = 0.625 in b. These fractions are exact in binary, so they can
  // be compared directly.
  const std::vector<std::pair<double, std::string>> want = {
      {0, "caption a"}, {0.125, "caption a"}, {0.25, "caption b"}, {0.625, "caption b"}, {1, "caption b"}};
  EXPECT_EQ(got, want);
}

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
    // The empty progress argument also checks that the runner works without a callback.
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
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, CU::kUserCancelation);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"a"}));
}

TEST(RunCustomUpgraders, StepErrorLeavesTheRunner) {
  Recorder r;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // gives no optional.
  CU::CustomUpgrader raising{[](const std::string&, const std::string&, const CU::StepProgress&) -> std::optional<bool> {
                               throw host::ScriptError("broken step");
                             },
                             "raising", "", 1};
  // The error is passed on to the caller and not turned into a failed result, and the step after
  // it does not run.
  EXPECT_THROW(CU::runCustomUpgraders({raising, r.step("after", 1)}, "s", "d", {}), host::ScriptError);
  EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace varnholt
