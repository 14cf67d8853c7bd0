/*
 * Checks that images read ahead by a pool come out the same as images read directly, that skipped
 * reads are dropped, and how the pool size is derived. A fake reader replaces the disk and counts
 * the reads of each path, which is how the tests notice a repeated one. Pool threads may call it
 * concurrently, so its records are kept under a mutex.
 */
#include "host/media/KxImageReadAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/script/ScriptError.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

using host::KxImageReadAhead;

// A reader that names its path in the result and records which thread read what.
struct FakeReader {
  std::mutex mutex;
  std::map<std::string, int> reads;
  std::set<std::thread::id> threads;
  // The callback keeps a pointer to this object, so a FakeReader has to be declared before the
  // read-ahead that uses it and outlive it.
  KxImageReadAhead::Reader reader() {
    return [this](const std::string& path) {
      {
        std::lock_guard lock(mutex);
        ++reads[path];
        threads.insert(std::this_thread::get_id());
      }
      if (path.starts_with("bad")) throw host::ScriptError("cannot read image file " + path);
      host::KxImageIO::InitialImageInfo info;
      info.additionalInfo.mimeType = path;
      return info;
    };
  }
};

TEST(KxImageReadAhead, ScheduledReadsGiveWhatAReadOnTheSpotGives) {
  for (std::size_t threads : {0u, 1u, 4u}) {
    SCOPED_TRACE(threads);
    FakeReader fake;
    {
      KxImageReadAhead files(fake.reader(), threads);
      for (int i = 0; i < 50; ++i) files.schedule("img" + std::to_string(i));
      files.schedule("bad1");
      for (int i = 0; i < 50; ++i) {
        const std::string path = "img" + std::to_string(i);
        EXPECT_EQ(files.take(path).additionalInfo.mimeType, path);
      }
      EXPECT_THROW(files.take("bad1"), host::ScriptError);
      // Never scheduled: read on the spot.
      EXPECT_EQ(files.take("other").additionalInfo.mimeType, "other");
      // 50 images, the one that threw and the one never scheduled make 52, so a take that raises
      // is counted as well.
      EXPECT_EQ(files.taken(), 52u);
    }
    for (const auto& [path, count] : fake.reads) EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(fake.reads.size(), 52u);
    if (threads == 0) {
      EXPECT_EQ(fake.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(KxImageReadAhead, ReadsNeverTakenAreDroppedAndAPathTakenTwiceIsReadAgain) {
  FakeReader fake;
  KxImageReadAhead files(fake.reader(), 2);
  files.schedule("a");
  files.schedule("b");
  files.schedule("b");  // once in flight is enough
  files.schedule("c");
  EXPECT_EQ(files.take("c").additionalInfo.mimeType, "c");  // a and b were skipped
  EXPECT_EQ(files.take("a").additionalInfo.mimeType, "a");  // dropped before: read again
  EXPECT_EQ(files.take("c").additionalInfo.mimeType, "c");
  std::lock_guard lock(fake.mutex);
  // Timing decides whether a worker reached b before c was taken, so 0 and 1 are both right; 2
  // would mean the second schedule queued it again.
  EXPECT_LE(fake.reads["b"], 1);
  EXPECT_EQ(fake.reads["c"], 2);
}

TEST(KxImageReadAhead, ThePoolFollowsTheSettingAndNeverExceedsTheCores) {
  // hardware_concurrency() may answer 0 when the count is unknown.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // With 16 cores the sizes are 8, 0, 2, 16 and 8: the limit of 8 holds for an unset or negative
  // setting, while an explicit number is bounded by the cores alone.
  const std::vector<std::pair<host::Value, std::size_t>> cases = {
      {host::Value(), std::min<std::size_t>(cores, 8)}, {host::Value(0), 0}, {host::Value(2), std::min<std::size_t>(cores, 2)},
      {host::Value(100000), cores}, {host::Value(-3), std::min<std::size_t>(cores, 8)}};
  for (const auto& [setting, expected] : cases) {
    host::HostSettings s = host::hostSettings();
    if (!setting.isNull()) s.configuration["KxQuorvelUpgrade.imageReadThreads"] = setting;
    test::ScopedHostSettings scoped(s);
    EXPECT_EQ(KxImageReadAhead::configuredThreads(), expected) << setting.toString();
  }
}

}  // namespace
}  // namespace varnholt
