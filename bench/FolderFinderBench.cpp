// The folder finder on a moved tree of 100,000 photos (and 20,000 other files beside
// them): one walk of the search folder, a stat only for files whose name a missing photo
// has. The tree is made once (sparse files of the recorded sizes), the catalog too; the
// second figure is the probe's look at the roots alone (every root's folder missing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchHostState.h"
#include "host/app/KxHostSettings.h"
#include "host/db/KxSQLiteDatabase.h"
#include "modules/pipeline/QVLUpgradeFolderFinder.h"
#include "tools/OrganizerSchema.h"

namespace {

namespace fs = std::filesystem;
namespace FF = varnholt::QVLUpgradeFolderFinder;

// These give 100,000 / 250 = 400 photo folders. The other files lie 500 to a folder, which makes
// 40 more.
constexpr int kPhotos = 100'000, kPerFolder = 250, kOthers = 20'000;

// The catalog records the photos under old/Pictures while the files are created under new/Pictures
// with the same relative paths, so the recorded root is missing and can be found again. The
// catalog path is built from dir, so dir has to stay the first member.
struct MovedTree {
  fs::path dir = fs::temp_directory_path() / ("varnholt-finder-bench-" + std::to_string(getpid()));
  std::string catalog = (dir / "c.qvl14db").string();
  MovedTree() {
    // A copy is changed and set back whole, which keeps the other settings as they were. The
    // change applies to the whole process.
    auto settings = varnholt::host::hostSettings();
    settings.winEnv = false;
    settings.macEnv = false;
    varnholt::host::setHostSettings(settings);
    fs::create_directories(dir);
    varnholt::host::KxSQLiteDatabase db(catalog);
    db.execScript(varnholt::tools::kOrganizerSchema);
    // The media rows below refer to volume 1, and the size rows to description 1, so both must be
    // there under these ids.
    db.execScript("INSERT INTO volume_table VALUES (1, 'builtin_drive', '/', NULL, 'Disk');"
                  "INSERT INTO metadata_description_table VALUES (1, 'qvl:FileSize');");
    db.execScript("BEGIN");
    // A medium, its size row and the link between them use the same id, i + 1.
    auto media = db.prepare("INSERT INTO media_table VALUES ( ?, 1, ?, 'image/jpeg' )");
    auto size = db.prepare("INSERT INTO metadata_integer_table VALUES ( ?, 1, ? )");
    auto link = db.prepare("INSERT INTO media_to_metadata_table VALUES ( ?, ? )");
    for (int i = 0; i < kPhotos; ++i) {
      // Photo 10,250 falls in folder 41 and gets the path 2001/Event 41/IMG_250.JPG. File names
      // repeat after 10,000 photos, so ten photos in different folders share a name.
      const int folder = i / kPerFolder;
      const std::string rel = std::to_string(2000 + folder % 20) + "/Event " + std::to_string(folder) + "/IMG_" +
                              std::to_string(i % 10'000) + ".JPG";
      // The size differs for each photo, from 100,000 to 199,999 bytes, and so tells apart photos
      // with the same name.
      const std::int64_t bytes = 100'000 + i;
      media.bind(i + 1, dir.string() + "/old/Pictures/" + rel);
      media.step();
      media.reset();
      size.bind(i + 1, bytes);
      size.step();
      size.reset();
      link.bind(i + 1, i + 1);
      link.step();
      link.reset();
      const fs::path file = dir / "new/Pictures" / rel;
      fs::create_directories(file.parent_path());
      { std::ofstream(file).flush(); }
      // The file is created empty and then stretched to the recorded size, which takes hardly any
      // disk space where the file system supports sparse files.
      fs::resize_file(file, static_cast<std::uintmax_t>(bytes));
    }
    db.execScript("COMMIT");
    // None of these names occurs in the catalog, so they add entries to the walk without adding
    // candidates.
    for (int i = 0; i < kOthers; ++i) {
      const fs::path file = dir / "new/Other" / std::to_string(i / 500) / ("doc_" + std::to_string(i) + ".txt");
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "x";
    }
  }
  ~MovedTree() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The tree is built on the first call, which both benchmarks make before their timed loop, and is
// removed when the program ends.
const MovedTree& tree() {
  static MovedTree made;
  return made;
}

void BM_FolderFinderSearch(benchmark::State& state) {
  const MovedTree& t = tree();
  // Kept outside the loop so that the counters below can describe the last iteration's result.
  FF::SearchResult last;
  for (auto _ : state) {
    // A new connection in each iteration starts with an empty SQLite page cache. Opening it is
    // part of the measured time.
    varnholt::client::KxSQLiteDatabase db(varnholt::bench::hostState(), t.catalog, varnholt::client::OpenMode::readOnly);
    last = FF::searchMissingRoots(db, {}, {(t.dir / "new").string()});
    benchmark::DoNotOptimize(last.findings.data());
  }
  state.counters["photos"] = kPhotos;
  state.counters["entriesWalked"] = static_cast<double>(last.entriesWalked);
  state.counters["filesCompared"] = static_cast<double>(last.filesCompared);
  // The first finding alone counts, and only when its verdict is sure; otherwise the counter is 0.
  // The test for an empty list must come first, because the next one reads element 0.
  state.counters["sureFound"] = last.findings.empty() || last.findings[0].verdict != FF::Finding::Verdict::sure
                                    ? 0.0
                                    : static_cast<double>(last.findings[0].found);
}
BENCHMARK(BM_FolderFinderSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FolderFinderRoots(benchmark::State& state) {
  const MovedTree& t = tree();
  for (auto _ : state) {
    varnholt::client::KxSQLiteDatabase db(varnholt::bench::hostState(), t.catalog, varnholt::client::OpenMode::readOnly);
    benchmark::DoNotOptimize(FF::folderRoots(db, {}).size());
  }
}
BENCHMARK(BM_FolderFinderRoots)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
