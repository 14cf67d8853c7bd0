#include "modules/QVLUpgradeMakeRunOnLibImages.h"

#include <gtest/gtest.h>

#include <map>

#include "host/catalog/KxCatalogFile.h"
#include "tests/PerImageFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

using host::KxLibraryImage;
using namespace QVLUpgradeMakeRunOnLibImages;

struct RunnerTest : testing::Test {
  test::TempDir dir;
  test::HostCatalogFixture catalog{dir.file("c.tncat"), dir.path().string() + "/photos/"};
  std::vector<double> fractions;
  Progress recordProgress(std::optional<std::int64_t> stopAt = std::nullopt) {
    return [this, stopAt](double f) {
      fractions.push_back(f);
      return !stopAt || static_cast<std::int64_t>(fractions.size()) < *stopAt;
    };
  }
};

TEST_F(RunnerTest, NoImagesIsTrueWithoutProgressOrTransaction) {
  test::LogCapture log;
  int calls = 0;
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage&) { ++calls; }});
  EXPECT_TRUE(runner(recordProgress(), catalog.path()));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fractions.empty());
  EXPECT_EQ(log.count(host::LogLevel::trace, "begin transaction"), 0u);
}

TEST_F(RunnerTest, TwentyFiveImagesInThreeTransactionsWithProgressBeforeEach) {
  catalog.addImages(25);
  std::vector<std::int64_t> seen;
  std::map<std::uint64_t, std::vector<std::int64_t>> byTransaction;
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage& image) {
    EXPECT_EQ(image.catalog().transactionName(), "runFuncsOnLibImgs");
    byTransaction[image.catalog().transactionSerial()].push_back(image.id());
    seen.push_back(image.id());
  }});
  EXPECT_TRUE(runner(recordProgress(), catalog.path()));
  ASSERT_EQ(seen.size(), 25u);
  ASSERT_EQ(byTransaction.size(), 3u);
  std::vector<size_t> sizes;
  for (const auto& [serial, ids] : byTransaction) sizes.push_back(ids.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
  ASSERT_EQ(fractions.size(), 25u);
  for (size_t i = 0; i < 25; ++i) EXPECT_DOUBLE_EQ(fractions[i], static_cast<double>(i + 1) / 25);
}

TEST_F(RunnerTest, ProgressStoppingAtThirteenLeavesTheRestAndKeepsTheFirstTwelve) {
  catalog.addImages(25);
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage& image) {
    image.catalog().run("UPDATE Kavro_images SET touchCount = 1 WHERE id_local = ?", {image.id()});
  }});
  EXPECT_TRUE(runner(recordProgress(13), catalog.path()));
  EXPECT_EQ(fractions.size(), 13u);
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_images WHERE touchCount = 1"), 12);
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_images WHERE touchCount = 1 AND id_local > 12"), 0);
}

TEST_F(RunnerTest, AnIdThatNoLongerLoadsIsSkippedAndMakesTheResultFalse) {
  catalog.addImages(25);
  test::LogCapture log;
  std::vector<std::int64_t> seen;
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage& image) {
    // The id list was read before the walk: image 4 goes away under it.
    if (image.id() == 1) image.catalog().run("DELETE FROM Kavro_images WHERE id_local = 4", {});
    seen.push_back(image.id());
  }});
  EXPECT_FALSE(runner(recordProgress(), catalog.path()));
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
  EXPECT_TRUE(runner(Progress(), catalog.path(), extra));
  EXPECT_EQ(calls, (std::vector<std::string>{"a1!", "b1", "c1", "a2!", "b2", "c2", "a3!", "b3", "c3"}));
}

TEST_F(RunnerTest, ARaisingFunctionEndsTheWalkRollsBackItsBatchAndClosesTheStore) {
  catalog.addImages(15);
  test::LogCapture log;
  auto runner = makeRunFuncsOnLibImgs<>({[&](KxLibraryImage& image) {
    image.catalog().run("UPDATE Kavro_images SET touchCount = 1 WHERE id_local = ?", {image.id()});
    if (image.id() == 13) throw host::ScriptError("boom");
  }});
  try {
    runner(recordProgress(), catalog.path());
    FAIL() << "no error";
  } catch (const host::ScriptError& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_EQ(log.count(host::LogLevel::warn, "runFuncsOnLibImgs failed for id 13 boom"), 1u);
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_images WHERE touchCount = 1"), 10);
  // Nothing holds the catalog any more.
  host::KxCatalogFile::runWithCatalogTransactionAtPath("check", catalog.path(), [](host::KxSQLiteDatabase& db) {
    db.exec("UPDATE Kavro_images SET touchCount = 2");
  });
}

TEST_F(RunnerTest, AssertionsWhenTheRunnerIsMade) {
  try {
    makeRunFuncsOnLibImgs<>({});
    FAIL();
  } catch (const host::ScriptError& e) {
    EXPECT_STREQ(e.what(), "no funcs passed in");
  }
  try {
    makeRunFuncsOnLibImgs<>({[](KxLibraryImage&) {}, PerImageFunction<>()});
    FAIL();
  } catch (const host::ScriptError& e) {
    EXPECT_STREQ(e.what(), "makeRunFuncsOnLibImgs passed wrong type nil");
  }
}

TEST_F(RunnerTest, AMissingCatalogRaises) {
  auto runner = makeRunFuncsOnLibImgs<>({[](KxLibraryImage&) {}});
  EXPECT_THROW(runner(Progress(), dir.file("none.tncat")), host::ScriptError);
}

}  // namespace
}  // namespace varnholt
