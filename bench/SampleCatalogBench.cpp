// Making a sample organizer catalog: one million media should take well under a minute.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/SampleCatalog.h"

namespace {

// Times the maker alone: measuring and deleting the finished file happen with the timer paused.
// The process id in the folder name keeps two runs at the same time apart.
void BM_MakeSampleCatalog(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("varnholt-sample-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  varnholt::tools::SampleOptions options;
  options.media = state.range(0);
  std::int64_t n = 0;
  for (auto _ : state) {
    // The number gives each iteration a new file, so the maker does not meet an earlier catalog.
    const fs::path out = dir / ("catalog-" + std::to_string(n++) + ".qvl14db");
    auto summary = varnholt::tools::makeSampleCatalog(out.string(), options);
    benchmark::DoNotOptimize(summary.media);
    state.PauseTiming();
    state.counters["catalog_MiB"] = static_cast<double>(fs::file_size(out)) / (1024.0 * 1024.0);
    // Deleted at once, so that large catalogs do not pile up on the disk.
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(dir);
}
BENCHMARK(BM_MakeSampleCatalog)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
