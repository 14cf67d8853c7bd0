// The audit of a converted catalog beside the conversion that made it, on a sample of
// VARNHOLT_BENCH_IMAGES media (default 100000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/db/KxSQLiteDatabase.h"
#include "host/script/KxScriptState.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "tools/CatalogAudit.h"
#include "tools/SampleCatalog.h"

namespace {

namespace fs = std::filesystem;

// The host script state of this thread, through which the conversion's steps call the host.
lua_State* runState() {
  // Made on a thread's first call and destroyed when that thread ends, so the pointer is meant for
  // use on this thread.
  thread_local varnholt::host::ScriptState state;
  return state.L();
}
using Clock = std::chrono::steady_clock;

// A value below 10, or text that does not start with a number, gives 10.
std::int64_t benchMedia() {
  const char* env = std::getenv("VARNHOLT_BENCH_IMAGES");
  return env ? std::max<std::int64_t>(10, std::atoll(env)) : 100000;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The audit reads the source and the destination the conversion has just made, so the order is
// fixed. Both lie in the benchmark's own time; the separate clock is what splits them.
void BM_VerifyAgainstConversion(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "varnholt-bench-verify";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    varnholt::tools::SampleOptions options;
    options.media = benchMedia();
    const std::string source = (dir / "catalog.qvl14db").string(), dest = (dir / "dest.tncat").string();
    varnholt::tools::makeSampleCatalog(source, options);
    state.ResumeTiming();

    auto start = Clock::now();
    auto result = varnholt::KxQVLCatalogFileUpgrade::upgradeAtPathImp(runState(), {}, source, dest);
    const double conversion = secondsSince(start);
    // The first returned value tells whether the conversion succeeded. An empty result counts as a
    // failure, and testing for it first keeps front() from being called on nothing.
    if (result.empty() || !result.front().truthy()) state.SkipWithError("the conversion failed");
    start = Clock::now();
    auto audit = varnholt::tools::auditConversion(source, dest, {});
    const double verify = secondsSince(start);
    if (!audit.allKept()) state.SkipWithError("the audit found differences");

    state.PauseTiming();
    state.counters["media"] = static_cast<double>(options.media);
    state.counters["conversion_s"] = conversion;
    state.counters["verify_s"] = verify;
    // A value of 0.25 means that the audit takes a quarter of the conversion's time.
    state.counters["verify_over_conversion"] = verify / conversion;
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_VerifyAgainstConversion)->Iterations(1)->Unit(benchmark::kSecond);

// The audit of a keyword chain as deep as the argument (the conversion keeps 64 levels and
// hangs the deeper keywords under the 64th), every seventh keyword linked to a medium: its
// time should grow with the depth, not with its square.
void BM_VerifyDeepKeywordChain(benchmark::State& state) {
  // Making the catalog, adding the chain and converting it all run with the timer paused, so the
  // benchmark's time is that of the audit.
  const fs::path dir = fs::temp_directory_path() / "varnholt-bench-verify-chain";
  const std::int64_t depth = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    varnholt::tools::SampleOptions options;
    // A small, constant number of media, so that the differences between runs come from the depth.
    options.media = 200;
    const std::string source = (dir / "catalog.qvl14db").string(), dest = (dir / "dest.tncat").string();
    varnholt::tools::makeSampleCatalog(source, options);
    {
      // The inner block closes this connection before the conversion opens the same file.
      varnholt::host::KxSQLiteDatabase db(source, varnholt::host::OpenMode::readWrite);
      // One transaction for the chain; otherwise each insert would be committed by itself, which
      // is slow at 100,000 levels.
      db.exec("BEGIN");
      for (std::int64_t i = 0; i < depth; ++i) {
        // The first keyword hangs under tag 1 and each later one under the keyword before it: for
        // i = 2 the id is 100002, the parent 100001 and the name "level 3".
        db.exec("INSERT INTO tag_table ( id, parent_id, name, type_name ) VALUES ( ?, ?, ?, 'user' )", 100000 + i,
                i == 0 ? std::int64_t(1) : 100000 + i - 1, "level " + std::to_string(i + 1));
        // This picks i = 0, 7, 14 and so on, 143 links for a depth of 1000. The medium ids wrap
        // within 1 to 200, so i = 203 links to medium 4.
        if (i % 7 == 0)
          db.exec("INSERT INTO tag_to_media_table ( media_id, tag_id ) VALUES ( ?, ? )", 1 + i % 200, 100000 + i);
      }
      db.exec("COMMIT");
    }
    auto result = varnholt::KxQVLCatalogFileUpgrade::upgradeAtPathImp(runState(), {}, source, dest);
    if (result.empty() || !result.front().truthy()) state.SkipWithError("the conversion failed");
    state.ResumeTiming();

    auto audit = varnholt::tools::auditConversion(source, dest, {});
    if (!audit.allKept()) state.SkipWithError("the audit found differences");

    state.PauseTiming();
    state.counters["depth"] = static_cast<double>(depth);
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

// The depths grow tenfold, so linear work shows about ten times the time from one to the next,
// where quadratic work would show about a hundred.
BENCHMARK(BM_VerifyDeepKeywordChain)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
