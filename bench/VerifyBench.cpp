// The audit of a converted catalog beside the conversion that made it, on a sample of
// VARNHOLT_BENCH_IMAGES media (default 100000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/script/KxScriptState.h"
#include "modules/KxQVLCatalogFileUpgrade.h"
#include "tools/CatalogAudit.h"
#include "tools/SampleCatalog.h"

namespace {

namespace fs = std::filesystem;

// The host script state of this thread, through which the conversion's steps call the host.
lua_State* runState() {
  thread_local varnholt::host::ScriptState state;
  return state.L();
}
using Clock = std::chrono::steady_clock;

std::int64_t benchMedia() {
  const char* env = std::getenv("VARNHOLT_BENCH_IMAGES");
  return env ? std::max<std::int64_t>(10, std::atoll(env)) : 100000;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
    if (result.empty() || !result.front().truthy()) state.SkipWithError("the conversion failed");
    start = Clock::now();
    auto audit = varnholt::tools::auditConversion(source, dest, {});
    const double verify = secondsSince(start);
    if (!audit.allKept()) state.SkipWithError("the audit found differences");

    state.PauseTiming();
    state.counters["media"] = static_cast<double>(options.media);
    state.counters["conversion_s"] = conversion;
    state.counters["verify_s"] = verify;
    state.counters["verify_over_conversion"] = verify / conversion;
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_VerifyAgainstConversion)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
