// The plumbing of a conversion that no single step shows: the run happens on the worker
// server's thread in a script state of its own, status reaches the caller throttled,
// and the upgrader list holds its steps in their order with their weights.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "host/catalog/KxCatalogUpgrade.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

TEST(UpgradeOnTheServer, StepsRunOnTheServerThreadAndStatusArrivesThrottled) {
  test::TempDir dir;
  tools::SampleOptions options;
  options.media = 400;
  const std::string source = dir.file("Catalog.qvl14db");
  const std::string destination = dir.file("New.tncat");
  tools::makeSampleCatalog(source, options);

  test::ToolkitState state;
  test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  state.state().run("statuses = 0\n"
                    "local m = import('KxQVLCatalogFileUpgrade')\n"
                    "ok, err = m.upgradeAtPath('" + source + "', '" + destination +
                    "', function(s) statuses = statuses + 1; return true end)");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(state.eval("ok"), "true") << state.eval("err");

  const auto copyThreads = log.threadsWriting("about to add folders");
  ASSERT_FALSE(copyThreads.empty());
  EXPECT_FALSE(copyThreads.count(std::this_thread::get_id())) << "the copy ran on the caller's thread";

  // At most one status every 1/12 s (the first passes at once); the steps report far more
  // often than that for 400 media, so an unthrottled path would exceed the bound.
  const int statuses = std::stoi(state.eval("statuses"));
  EXPECT_GT(statuses, 0);
  EXPECT_LE(statuses, static_cast<int>(std::floor(seconds * 12)) + 2) << "over " << seconds << " s";
}

TEST(UpgraderList, HoldsEveryStepInOrderWithItsWeightAndCaption) {
  struct Step { const char* funcName; double weight; const char* caption; };
  const Step want[] = {
      {"copyFromQVLImp", 3, "Updating image data"},
      {"initRelatedImgEntities", 6, "Updating image data"},
      {"fixXMPClobberage", 1, "Optimizing Library search panel"},
      {"markQVLHiddenAsTNRejected", 1, "Optimizing Library search panel"},
      {"migrateLatLonData", 1, "Optimizing Library search panel"},
      {"harvestMetadataForAllImages", 6, "Optimizing Library search panel"},
      {"initKeywordStats", 2, "Updating keyword statistics"},
      {"finishConversionLedger", 0, "Updating keyword statistics"},
  };
  const auto& list = KxQVLCatalogFileUpgrade::upgraderList(test::hostState());
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].funcName, want[i].funcName) << i;
    EXPECT_EQ(list[i].relativeDuration, want[i].weight) << want[i].funcName;
    EXPECT_EQ(list[i].desc, want[i].caption) << want[i].funcName;
    EXPECT_TRUE(list[i].func || list[i].scriptFunc) << want[i].funcName;
  }
}

}  // namespace
}  // namespace varnholt
