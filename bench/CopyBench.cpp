// The copy of folders, images and video durations against a plain program that inserts
// the same file and image rows with prepared statements in one transaction. Both run on
// the same sample catalog in one run; per_medium_us shows whether the cost per medium
// stays flat as the catalog grows. Set VARNHOLT_BENCH_MILLION=1 to add 1,000,000 media.
#include <benchmark/benchmark.h>

#include "bench/BenchHostState.h"
#include "modules/client/KxCatalogFile.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "host/catalog/KxCatalogFile.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/app/TnLogger.h"
#include "host/db/KxCatalogFile_worker.h"
#include "modules/copy/QVLUpgradeCopyFromQVL.h"
#include "modules/copy/QVLUpgradeCopyFromQVLImageIteration.h"
#include "tools/SampleCatalog.h"

namespace {

namespace fs = std::filesystem;
using varnholt::client::KxSQLiteDatabase;
using varnholt::client::OpenMode;
using varnholt::host::Value;

// One sample catalog with its folder, held by the static map in sample() until the program ends,
// when the destructor deletes the folder. The three benchmarks share it, so what they measure
// comes from the same source rows.
struct Sample {
  fs::path dir;
  std::string source;
  // Taken from the maker's summary, not from the size asked for. report() divides by it, so the
  // cost per medium refers to media that can be converted.
  std::int64_t convertible = 0;
  // The rows a copy writes, kept for the plain program.
  std::vector<std::vector<Value>> files, images;
  ~Sample() {
    // Failures go into ec, because an exception must not leave a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Gives an empty catalog at a path that is the same on each call, so the destination of the
// previous iteration is gone once this returns. Removing a file that does not exist is no error
// here, but failing to create the catalog throws.
std::string freshDestination(const Sample& s) {
  std::string path = (s.dir / "dest.tncat").string();
  std::error_code ec;
  fs::remove(path, ec);
  // SQLite could take a journal left beside the old file as belonging to the new one and roll its
  // pages back into it.
  fs::remove(path + "-journal", ec);
  if (!varnholt::host::KxCatalogFile::createAtPath(path)) throw std::runtime_error("cannot create " + path);
  return path;
}

// These lists serve both the SELECT in sample() and the INSERT in BM_PlainInsert, where values are
// bound by position. Each names 13 columns, and the INSERT texts have 13 question marks, so a
// column added here needs another mark there.
const char* const kFileColumns =
    "id_local,id_global,baseName,extension,idx_filename,originalFilename,lc_idx_filename,lc_idx_filenameExtension,"
    "externalModTime,modTime,folder,importHash,sidecarExtensions";
const char* const kImageColumns =
    "id_local,id_global,rootFile,fileFormat,captureTime,rating,fileWidth,fileHeight,orientation,pick,positionInFolder,"
    "sidecarStatus,copyCreationTime";

// Makes the sample for a size on the first call and returns the same one afterwards. The map holds
// pointers, so a returned reference stays valid when further sizes are added. Callers fetch it
// before their timed loop, which keeps this work out of the figures.
Sample& sample(std::int64_t media) {
  static std::map<std::int64_t, std::unique_ptr<Sample>> samples;
  auto& slot = samples[media];
  if (slot) return *slot;
  varnholt::host::setLogThreshold(varnholt::host::LogLevel::error);
  slot = std::make_unique<Sample>();
  slot->dir = fs::temp_directory_path() / ("varnholt-copybench-" + std::to_string(media));
  // The folder name depends on the size alone, so an interrupted earlier run may have left files
  // in it.
  fs::remove_all(slot->dir);
  fs::create_directories(slot->dir);
  slot->source = (slot->dir / "catalog.qvl14db").string();
  varnholt::tools::SampleOptions options;
  options.media = media;
  slot->convertible = varnholt::tools::makeSampleCatalog(slot->source, options).convertible;
  // One complete copy supplies the rows for the plain program. They are read into memory here,
  // because the next freshDestination() call deletes this catalog.
  std::string dest = freshDestination(*slot);
  varnholt::QVLUpgradeCopyFromQVL::copyFromQVLImp(varnholt::bench::hostState(), slot->source, dest, [](double) { return true; });
  KxSQLiteDatabase db(varnholt::bench::hostState(), dest, OpenMode::readOnly);
  slot->files = db.gatherArrayOfArray(std::string("SELECT ") + kFileColumns + " FROM KxLibraryFile");
  slot->images = db.gatherArrayOfArray(std::string("SELECT ") + kImageColumns + " FROM Kavro_images");
  return *slot;
}

void report(benchmark::State& state, const Sample& s) {
  state.SetItemsProcessed(state.iterations() * s.convertible);
  state.counters["media"] = static_cast<double>(s.convertible);
  // The library multiplies the value by the iterations, divides by the seconds and then inverts
  // the result. With 10,000 media in 0.5 s and one iteration, 0.01 / 0.5 is 0.02, which inverts to
  // 50 microseconds per medium.
  state.counters["per_medium_us"] = benchmark::Counter(static_cast<double>(s.convertible) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_CopyFromQVL(benchmark::State& state) {
  Sample& s = sample(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::string dest = freshDestination(s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(varnholt::QVLUpgradeCopyFromQVL::copyFromQVLImp(varnholt::bench::hostState(), s.source, dest, [](double) { return true; }));
  }
  report(state, s);
}

// The steps that write the rows the plain program writes (folders and images), with the
// video durations that follow them.
void BM_CopyFilesAndImages(benchmark::State& state) {
  Sample& s = sample(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::string dest = freshDestination(s);
    state.ResumeTiming();
    // The same nextID goes to the three calls below, so they draw their local ids from one
    // counter. It is declared before the destination and is therefore destroyed after it.
    auto counter = varnholt::client::KxCatalogFile_worker::getLocalIDIterAndUpdater(varnholt::bench::hostState(), dest);
    KxSQLiteDatabase source(varnholt::bench::hostState(), s.source, OpenMode::readOnly);
    // A negative cache size is in KiB, so this allows 64 MiB of pages.
    source.execScript("PRAGMA cache_size = -65536;");
    KxSQLiteDatabase destination = varnholt::client::KxCatalogFile::openForWriting(varnholt::bench::hostState(), dest);
    // The folders go first because the image step takes the map returned here.
    auto [ok, map] = varnholt::QVLUpgradeCopyFromQVLFolderIteration::migrateLibraryFolders(source, destination, counter.nextID);
    benchmark::DoNotOptimize(
        varnholt::QVLUpgradeCopyFromQVLImageIteration::migrateImageRecords(source, destination, counter.nextID, map));
    benchmark::DoNotOptimize(
        varnholt::QVLUpgradeCopyFromQVLImageIteration::setVideoDurations(source, destination, counter.nextID));
  }
  report(state, s);
}

// Writes rows that are already in memory, so no reading or converting of the source is in its
// time. Opening the catalog and the commit are timed.
void BM_PlainInsert(benchmark::State& state) {
  Sample& s = sample(state.range(0));
  const std::string fileSQL = std::string("INSERT INTO KxLibraryFile ( ") + kFileColumns + " ) VALUES ( ?,?,?,?,?,?,?,?,?,?,?,?,? )";
  const std::string imageSQL = std::string("INSERT INTO Kavro_images ( ") + kImageColumns + " ) VALUES ( ?,?,?,?,?,?,?,?,?,?,?,?,? )";
  for (auto _ : state) {
    state.PauseTiming();
    std::string dest = freshDestination(s);
    state.ResumeTiming();
    varnholt::host::KxSQLiteDatabase db = varnholt::host::KxCatalogFile::openForWriting(dest);
    db.exec("BEGIN");
    auto file = db.prepareOrRaise(fileSQL);
    auto image = db.prepareOrRaise(imageSQL);
    for (size_t i = 0; i < s.files.size(); ++i) {
      file.bindByPosition(s.files[i]);
      file.step();
      // SQLite takes new bindings only after a statement that has been stepped is reset.
      file.reset();
      // The loop runs over the files, and this test lets it go on when there are fewer images than
      // files.
      if (i < s.images.size()) {
        image.bindByPosition(s.images[i]);
        image.step();
        image.reset();
      }
    }
    file.finalize();
    image.finalize();
    db.exec("COMMIT");
  }
  report(state, s);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000);
  // Only the first character is looked at: "1" adds the large size, while "0", empty text or an
  // unset variable does not.
  if (const char* m = std::getenv("VARNHOLT_BENCH_MILLION"); m && *m == '1') b->Arg(1000000);
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

BENCHMARK(BM_CopyFromQVL)->Apply(sizes);
BENCHMARK(BM_CopyFilesAndImages)->Apply(sizes);
BENCHMARK(BM_PlainInsert)->Apply(sizes);
