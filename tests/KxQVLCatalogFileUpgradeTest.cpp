#include "modules/KxQVLCatalogFileUpgrade.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/catalog/KxCatalogFile.h"
#include "host/script/ScriptError.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace CU = host::KxCatalogUpgrade;
namespace M = KxQVLCatalogFileUpgrade;
namespace fs = std::filesystem;

struct Steps {
  int runs = 0;
  CU::CustomUpgrader returning(std::optional<bool> result) {
    return {[this, result](const std::string&, const std::string&, const CU::StepProgress&) {
              ++runs;
              return result;
            },
            "testStep", "Testing", 1};
  }
  CU::CustomUpgrader raising() {
    return {[this](const std::string&, const std::string& destination, const CU::StepProgress&) -> std::optional<bool> {
              ++runs;
              EXPECT_TRUE(fs::exists(destination)) << "steps run on the created catalog";
              throw host::ScriptError("step broke");
            },
            "raisingStep", "Testing", 1};
  }
};

TEST(UpgradeAtPathImp, DestinationThatCannotBeCreatedRunsAndDeletesNothing) {
  test::TempDir dir;
  test::writeFile(dir.file("not-a-folder"), "x");
  test::writeFile(dir.file("taken.tncat"), "a file of the user's");
  const std::string destinations[] = {dir.file("missing/new.tncat"), dir.file("not-a-folder/new.tncat"),
                                      dir.file("taken.tncat")};
  for (const auto& destination : destinations) {
    test::LogCapture log;
    Steps steps;
    host::PackedList r = M::upgradeAtPathImp({}, dir.file("source"), destination, {steps.returning(true)});
    ASSERT_EQ(r.size(), 2u) << destination;
    EXPECT_FALSE(r[0].truthy());
    EXPECT_EQ(r[1].toString(), CU::kDestinationCannotBeCreated);
    EXPECT_EQ(steps.runs, 0);
    EXPECT_EQ(log.count(host::LogLevel::error, "upgradeAtPath can't upgrade because it can't create an empty catalog at"), 1u);
  }
  EXPECT_EQ(test::readFile(dir.file("taken.tncat")), "a file of the user's") << "nothing was deleted";
}

TEST(UpgradeAtPathImp, FailedRunLeavesNoDestination) {
  test::TempDir dir;
  const std::string destination = dir.file("new.tncat");
  {
    Steps steps;
    host::PackedList r = M::upgradeAtPathImp({}, dir.file("source"), destination, {steps.returning(false)});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].truthy());
    EXPECT_EQ(r[1].toString(), "upgrader testStep failed");
    EXPECT_FALSE(fs::exists(destination));
  }
  {
    Steps steps;
    EXPECT_THROW(M::upgradeAtPathImp({}, dir.file("source"), destination, {steps.raising(), steps.returning(true)}),
                 host::ScriptError);
    EXPECT_EQ(steps.runs, 1);
    EXPECT_FALSE(fs::exists(destination));
  }
}

TEST(UpgradeAtPathImp, SuccessfulRunLeavesAFinishedCatalog) {
  test::TempDir dir;
  const std::string destination = dir.file("new.tncat");
  Steps steps;
  host::PackedList r = M::upgradeAtPathImp({}, dir.file("source"), destination,
                                           {steps.returning(true), steps.returning(std::nullopt)});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].truthy());
  EXPECT_TRUE(host::KxCatalogFile::isFinishedCatalog(destination));
}

TEST(UpgradeAtPathImp, CallerCancelStopsTheRunAndDeletes) {
  test::TempDir dir;
  const std::string destination = dir.file("new.tncat");
  Steps steps;
  host::PackedList r = M::upgradeAtPathImp([](const host::PackedValue&) { return false; }, dir.file("source"),
                                           destination, {steps.returning(true)});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].toString(), CU::kUserCancelation);
  EXPECT_EQ(steps.runs, 0);
  EXPECT_FALSE(fs::exists(destination));
}

TEST(UpgradeAtPathThroughTheScriptState, ConvertsOnTheServerAndReportsCaptions) {
  test::TempDir dir;
  test::ToolkitState state;
  // An organizer catalog is not needed to see the whole path through the server: the
  // copy raises for a missing source, and that error must come back as false + text.
  const std::string destination = dir.file("new.tncat");
  state.state().run("captions = {}\n"
                    "local m = import('KxQVLCatalogFileUpgrade')\n"
                    "ok, err = m.upgradeAtPath('" + dir.file("missing.qvl14db") + "', '" + destination +
                    "', function(s) captions[#captions + 1] = s.caption; return true end)");
  EXPECT_EQ(state.eval("ok"), "false");
  EXPECT_NE(state.eval("err"), "nil");
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(state.eval("captions[1]"), "Updating image data");
  EXPECT_EQ(state.eval("#import('KxQVLCatalogFileUpgrade').upgradeErrs.kUserCancelation > 0"), "true");
}

// The script's wrapper is the pipeline's own deletion, not a second one: a failing or
// raising runner takes the destination along, a succeeding one keeps it.
TEST(UpgradeAtPathThroughTheScriptState, MakeDeleteOnFailureDeletesOnlyAfterAFailure) {
  test::TempDir dir;
  test::ToolkitState state;
  struct Case { const char* runner; bool kept; const char* result; };
  const Case cases[] = {
      {"function(a) return a == 'x', 'second' end", true, "true second"},
      {"function() return false, 'broke' end", false, "false broke"},
      {"function() error('raised', 0) end", false, "error raised"},
  };
  for (const auto& c : cases) {
    const std::string destination = dir.file("new.tncat");
    test::writeFile(destination, "catalog");
    test::writeFile(destination + "-journal", "journal");
    state.state().run("local m = import('KxQVLCatalogFileUpgrade')\n"
                      "local f = m.makeDeleteOnFailure('" + destination + "', " + c.runner + ")\n"
                      "local ok, a, b = pcall(f, 'x')\n"
                      "result = ok and (tostring(a) .. ' ' .. tostring(b)) or ('error ' .. tostring(a))");
    EXPECT_EQ(state.eval("result"), c.result) << c.runner;
    EXPECT_EQ(fs::exists(destination), c.kept) << c.runner;
    EXPECT_EQ(fs::exists(destination + "-journal"), c.kept) << c.runner;
  }
}

}  // namespace
}  // namespace varnholt
