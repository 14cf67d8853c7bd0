/*
 * Runs the per-image runner against a temporary catalog and judges it by three traces: the
 * fractions passed to the progress callback, the captured log lines, and the rows that remain in
 * Kavro_developSettings afterwards. The RunnerTest fixture supplies the script state, the catalog
 * and the progress recorder; each test then builds a runner from a list of functions and calls it
 * with those. Test functions that need to show a commit or a rollback call touch, so surviving
 * rows can be counted once the run has ended.
 */
#include "modules/steps/QVLUpgradeMakeRunOnLibImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "host/catalog/KxCatalogFile.h"
#include "modules/client/KxLibraryCameraRawSettings.h"
#include "tests/PerImageFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

using client::KxLibraryImage;
using namespace QVLUpgradeMakeRunOnLibImages;

// A write of the image's own, through the host, as a per-image step makes one.
void touch(KxLibraryImage& image) { client::KxLibraryCameraRawSettings::resetImageSettings(image); }
// Gives one row per touched image, which catalog.count adds up. Tests append their own WHERE
// clause to it, so the text must stay free of one.
const char* const kTouched = "SELECT 1 FROM Kavro_developSettings";

struct RunnerTest : testing::Test {
  lua_State* L = test::hostState();
  // Declared before catalog, whose initializer takes its path from here; on destruction the
  // catalog goes first and the directory after it.
  test::TempDir dir;
  test::HostCatalogFixture catalog{dir.file("c.tncat"), dir.path().string() + "/photos/"};
  std::vector<double> fractions;
  Progress recordProgress(std::optional<std::int64_t> stopAt = std::nullopt) {
    return [this, stopAt](double f) {
      fractions.push_back(f);
      // The fraction is recorded before the limit is tested, so the stopping call is counted too:
      // with stopAt 13 the 13th call compares 13 < 13 and answers false. Without a limit the
      // answer is true.
      return !stopAt || static_cast<std::int64_t>(fractions.size()) < *stopAt;
    };
  }
};

TEST_F(RunnerTest, NoImagesIsTrueWithoutProgressOrTransaction) {
  test::LogCapture log;
  int calls = 0;
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage&) { ++calls; }});
  EXPECT_TRUE(runner(L, recordProgress(), catalog.path()));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fractions.empty());
  EXPECT_EQ(log.count(host::LogLevel::trace, "begin transaction"), 0u);
}

TEST_F(RunnerTest, TwentyFiveImagesInOneTransactionWithProgressBeforeEach) {
  catalog.addImages(25);
  test::LogCapture log;
  std::vector<std::int64_t> seen;
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage& image) {
    touch(image);
    seen.push_back(image.id());
  }});
  EXPECT_TRUE(runner(L, recordProgress(), catalog.path()));
  ASSERT_EQ(seen.size(), 25u);
  EXPECT_EQ(catalog.count(kTouched), 25);
  EXPECT_EQ(log.count(host::LogLevel::trace, "begin transaction runFuncsOnLibImgs"), 1u);
  EXPECT_EQ(log.count(host::LogLevel::trace, "commit transaction runFuncsOnLibImgs"), 1u);
  ASSERT_EQ(fractions.size(), 25u);
  // The fraction already includes the image about to run: the first call reports 1/25 = 0.04 and
  // the last exactly 1.
  for (size_t i = 0; i < 25; ++i) EXPECT_DOUBLE_EQ(fractions[i], static_cast<double>(i + 1) / 25);
}

TEST_F(RunnerTest, ProgressStoppingAtThirteenLeavesTheRestAndKeepsTheFirstTwelve) {
  catalog.addImages(25);
  auto runner = makeRunFuncsOnLibImgs<>({touch});
  // Being stopped by progress is no failure, so the result is still true.
  EXPECT_TRUE(runner(L, recordProgress(13), catalog.path()));
  EXPECT_EQ(fractions.size(), 13u);
  EXPECT_EQ(catalog.count(kTouched), 12);
  // Together with the count of 12 this proves that images 1 to 12 were the ones kept, not some
  // other dozen.
  EXPECT_EQ(catalog.count(std::string(kTouched) + " WHERE image > 12"), 0);
}

TEST_F(RunnerTest, AnIdThatNoLongerLoadsIsSkippedAndMakesTheResultFalse) {
  catalog.addImages(25);
  test::LogCapture log;
  std::vector<std::int64_t> seen;
  client::KxStoreSession* walk = nullptr;
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage& image) {
    // The id list was read before the walk: image 4 goes away under it.
    if (image.id() == 1) walk->getImageByID(4)->deleteImage();
    seen.push_back(image.id());
  }});
  // The hook serves only to get hold of the session the runner opened. It has to fire before image
  // 1 runs, since the function above dereferences walk there.
  runner.withReadAhead([&](client::KxStoreSession& session, std::int64_t) { walk = &session; });
  EXPECT_FALSE(runner(L, recordProgress(), catalog.path()));
  EXPECT_EQ(seen.size(), 24u);
  EXPECT_EQ(log.count(host::LogLevel::warn, "runFuncsOnLibImgs failed for id 4 failed to retrieve libImage"), 1u);
}

TEST_F(RunnerTest, ThreeFunctionsEachRunOnEveryImageInOrderWithTheExtraArgument) {
  catalog.addImages(3);
  std::vector<std::string> calls;
  using Fn = PerImageFunction<std::string>;
  Fn a = [&](KxLibraryImage& i, std::string& extra) { calls.push_back("a" + std::to_string(i.id()) + extra); };
  Fn b = [&](KxLibraryImage& i, std::string&) { calls.push_back("b" + std::to_string(i.id())); };
  Fn c = [&](KxLibraryImage& i, std::string&) { calls.push_back("c" + std::to_string(i.id())); };
  auto runner = makeRunFuncsOnLibImgs<std::string>({a, b, c});
  std::string extra = "!";
  // An empty Progress is accepted and simply reports nothing.
  EXPECT_TRUE(runner(L, Progress(), catalog.path(), extra));
  EXPECT_EQ(calls, (std::vector<std::string>{"a1!", "b1", "c1", "a2!", "b2", "c2", "a3!", "b3", "c3"}));
}

// Batches of 10 roll back alone: the batches before the failing one are kept. The
// error leaves the runner as it was raised, across the host's store.
TEST_F(RunnerTest, ARaisingFunctionEndsTheWalkRollsBackOnlyItsBatchAndClosesTheStore) {
  catalog.addImages(25);
  // Failing at 13 keeps batch 1 to 10 and undoes 11 to 13; failing at 10 hits the last image of
  // the first batch, so nothing survives; failing at 25 undoes 21 to 25 and keeps 20.
  for (auto [failingID, kept] : std::vector<std::pair<std::int64_t, std::int64_t>>{{13, 10}, {1, 0}, {10, 0}, {25, 20}}) {
    for (bool databaseFault : {false, true}) {
      SCOPED_TRACE(std::to_string(failingID) + (databaseFault ? " database" : ""));
      test::LogCapture log;
      auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage& image) {
        // Writing before the throw gives the failing image a row of its own, which the rollback
        // has to remove as well.
        touch(image);
        if (image.id() != failingID) return;
        if (databaseFault) throw client::DatabaseError(client::sqliteCode::kFull, "boom");
        throw client::ScriptError("boom");
      }});
      try {
        runner(L, recordProgress(), catalog.path());
        FAIL() << "no error";
      } catch (const client::ScriptError& e) {
        EXPECT_STREQ(e.what(), "boom");
        // The handler catches by base reference, so the cast shows whether the derived type
        // survived the trip and was not replaced by a plain ScriptError.
        EXPECT_EQ(dynamic_cast<const client::DatabaseError*>(&e) != nullptr, databaseFault);
      }
      EXPECT_EQ(log.count(host::LogLevel::warn, "runFuncsOnLibImgs failed for id " + std::to_string(failingID) + " boom"),
                1u);
      EXPECT_EQ(catalog.count(kTouched), kept);
      EXPECT_EQ(catalog.count(std::string(kTouched) + " WHERE image > " + std::to_string(kept)), 0);
      // Nothing holds the catalog any more (and the next case starts from untouched images).
      host::KxCatalogFile::runWithCatalogTransactionAtPath("check", catalog.path(), [](host::KxSQLiteDatabase& db) {
        db.exec("DELETE FROM Kavro_developSettings");
      });
    }
  }
}

TEST_F(RunnerTest, TheReadAheadHearsOfEveryIdOnceAndTwentyPositionsEarly) {
  catalog.addImages(45);
  std::vector<std::int64_t> order;  // told ids as positive, run images as negative
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage& image) { order.push_back(-image.id()); }});
  runner.withReadAhead([&](client::KxStoreSession&, std::int64_t id) { order.push_back(id); });
  EXPECT_TRUE(runner(L, Progress(), catalog.path()));
  for (std::int64_t id = 1; id <= 45; ++id) {
    auto told = std::find(order.begin(), order.end(), id);
    auto ran = std::find(order.begin(), order.end(), -id);
    ASSERT_NE(told, order.end()) << id;
    EXPECT_EQ(std::count(order.begin(), order.end(), id), 1) << id;
    // Before image id runs, the ids up to id + 20 were told.
    const auto toldBefore = std::count_if(order.begin(), ran, [](std::int64_t v) { return v > 0; });
    // Image 1 runs after 21 ids were told, its own included; from image 25 on the minimum caps the
    // figure at all 45.
    EXPECT_EQ(toldBefore, std::min<std::int64_t>(45, id + kReadAheadPositions)) << id;
  }
}

TEST_F(RunnerTest, AssertionsWhenTheRunnerIsMade) {
  try {
    makeRunFuncsOnLibImgs<>({});
    FAIL();
  } catch (const client::ScriptError& e) {
    EXPECT_STREQ(e.what(), "no funcs passed in");
  }
  try {
    // A default-constructed function counts as nil, and one such entry spoils the list even behind
    // a valid one.
    makeRunFuncsOnLibImgs<>({[](KxLibraryImage&) {}, PerImageFunction<>()});
    FAIL();
  } catch (const client::ScriptError& e) {
    EXPECT_STREQ(e.what(), "makeRunFuncsOnLibImgs passed wrong type nil");
  }
}

TEST_F(RunnerTest, AMissingCatalogRaises) {
  auto runner = makeRunFuncsOnLibImgs<>({[](KxLibraryImage&) {}});
  // Making the runner does not touch the path; the error comes from the call.
  EXPECT_THROW(runner(L, Progress(), dir.file("none.tncat")), client::ScriptError);
}

}  // namespace
}  // namespace varnholt
