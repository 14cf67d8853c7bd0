// Cost per image of the per-image upgrade steps (develop settings and metadata rows, then
// the harvest) on a converted sample catalog, beside the copy that made it. Image files
// absent (the sample's paths point nowhere) and present (small real JPEGs).
// VARNHOLT_BENCH_IMAGES sets the catalog size (default 100000).
#include <benchmark/benchmark.h>

#include "bench/BenchHostState.h"
#include "modules/client/KxCatalogFile.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxHarvestedMetadata.h"
#include "host/db/KxSQLiteDatabase.h"
#include "modules/copy/QVLUpgradeCopyFromQVL.h"
#include "modules/steps/QVLUpgradeHarvestMetadata.h"
#include "modules/steps/QVLUpgradeInitRelatedImgEntities.h"
#include "tools/SampleCatalog.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Text that is not a number is read as 0 and raised to 10, as is any smaller number, so the steps
// have some images to work on.
std::int64_t benchImages() {
  const char* env = std::getenv("VARNHOLT_BENCH_IMAGES");
  return env ? std::max<std::int64_t>(10, std::atoll(env)) : 100000;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A folder for one iteration: the constructor clears what an earlier run left under the same name,
// and the destructor deletes it when the loop body ends. The counters are taken before that with a
// separate clock, so the removal does not enter them.
struct Workspace {
  fs::path dir;
  explicit Workspace(const char* name) : dir(fs::temp_directory_path() / ("varnholt-bench-" + std::string(name))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Workspace() { fs::remove_all(dir); }
};

// Opens its own read-only connection after the steps are done. A count(*) query gives one row even
// on an empty table, so the row is read without a test.
std::int64_t imageCount(const std::string& catalog) {
  varnholt::host::KxSQLiteDatabase db(catalog, varnholt::host::OpenMode::readOnly);
  return db.firstRow("SELECT count(*) FROM Kavro_images")->at(0).integer().value_or(0);
}

// Runs copy, init and harvest in this order on one destination, since the later two work on what
// the copy wrote. Each is timed with the steady clock, because the benchmark's own time would give
// just their sum.
void runPerImageSteps(benchmark::State& state, bool withFiles) {
  const auto goOn = [](double) { return true; };
  for (auto _ : state) {
    state.PauseTiming();
    // The two variants use different folder names, so neither deletes the other's files.
    Workspace ws(withFiles ? "files" : "nofiles");
    varnholt::tools::SampleOptions options;
    options.media = benchImages();
    // Left unset, the sample's paths point at no files; set, the maker writes images there. It
    // lies inside the workspace and goes away with it.
    if (withFiles) options.filesDir = (ws.dir / "files").string();
    const std::string source = (ws.dir / "catalog.qvl14db").string();
    const std::string dest = (ws.dir / "dest.tncat").string();
    varnholt::tools::makeSampleCatalog(source, options);
    if (!varnholt::host::KxCatalogFile::createAtPath(dest)) state.SkipWithError("cannot create the destination");
    state.ResumeTiming();

    // As in a run: the harvest may take what the metadata step wrote into packets.
    varnholt::host::KxHarvestedMetadata::WrittenPacketsScope packets;
    // The same variable is restarted before each step, so a step's figure has to be taken before
    // the next restart.
    auto start = Clock::now();
    varnholt::QVLUpgradeCopyFromQVL::copyFromQVLImp(varnholt::bench::hostState(), source, dest, goOn);
    const double copy = secondsSince(start);
    start = Clock::now();
    varnholt::QVLUpgradeInitRelatedImgEntities::initRelatedImgEntities(varnholt::bench::hostState(), source, dest, goOn);
    const double init = secondsSince(start);
    start = Clock::now();
    varnholt::QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(varnholt::bench::hostState(), source, dest, goOn);
    const double harvest = secondsSince(start);

    state.PauseTiming();
    // The divisor is the number of image rows in the destination, not the number of media asked
    // for. It is read with the timer paused, after the last step.
    const auto images = static_cast<double>(imageCount(dest));
    state.counters["images"] = images;
    // Seconds become microseconds per image: a copy of 2 s over 100,000 images gives 20.
    state.counters["copy_us_per_image"] = copy * 1e6 / images;
    state.counters["step2_us_per_image"] = init * 1e6 / images;
    state.counters["step6_us_per_image"] = harvest * 1e6 / images;
    // Above 1, the two later steps together take longer than the copy.
    state.counters["steps_2_6_over_copy"] = (init + harvest) / copy;
    state.ResumeTiming();
  }
}

void BM_PerImageStepsFilesAbsent(benchmark::State& state) { runPerImageSteps(state, false); }
void BM_PerImageStepsFilesPresent(benchmark::State& state) { runPerImageSteps(state, true); }

// One iteration is enough for such a long run, and the counters hold the figures of the last
// iteration.
BENCHMARK(BM_PerImageStepsFilesAbsent)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PerImageStepsFilesPresent)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
