// The walk over an organizer catalog's convertible media streams: its memory stays flat
// however many media the catalog holds (compare peakRssGrowthKiB across the sizes).
#include <benchmark/benchmark.h>

#include "bench/BenchHostState.h"
#include "modules/client/KxCatalogFile.h"
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "host/db/KxSQLiteDatabase.h"
#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"

namespace {

namespace fs = std::filesystem;
namespace su = varnholt::QVLUpgradeCopyFromQVLSharedUtils;
using varnholt::client::KxSQLiteDatabase;
using varnholt::client::OpenMode;

// The second number in statm is the resident size in pages. With pages of 4096 bytes, 2,500 pages
// give 10,000 KiB. When the file cannot be opened or read, the result is 0.
long residentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A catalog of `media` media over a builtin and a network volume, in folders of 500, made
// once per size with a few SQL statements (a removable volume and some audio are mixed in
// so the filter has work to do).
struct BenchFolder {
  // The process id keeps parallel runs apart. The single object is static in catalogWith(), so the
  // catalogs stay until the program ends.
  fs::path dir = fs::temp_directory_path() / ("varnholt-walk-bench-" + std::to_string(getpid()));
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The returned reference points into a map, whose elements do not move when other sizes are added.
// A path is entered only after its catalog is complete, so a failed attempt is started afresh by
// the next call.
const std::string& catalogWith(std::int64_t media) {
  static BenchFolder folder;
  static std::map<std::int64_t, std::string> made;
  auto it = made.find(media);
  if (it != made.end()) return it->second;
  const fs::path& dir = folder.dir;
  fs::create_directories(dir);
  std::string path = (dir / ("catalog-" + std::to_string(media) + ".qvl14db")).string();
  fs::remove(path);
  KxSQLiteDatabase db(varnholt::bench::hostState(), path);
  // With the journal and syncing off the catalog fills faster. A crash could leave a broken file,
  // which does not matter for one that is made anew.
  db.execScript(R"(
    PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;
    CREATE TABLE volume_table (id INTEGER PRIMARY KEY, type TEXT, drive_path_if_builtin TEXT, serial TEXT, description TEXT);
    CREATE TABLE media_table (id INTEGER PRIMARY KEY, volume_id INTEGER, full_filepath TEXT, mime_type TEXT);
    INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, 'Disk'), (2, 'network_drive', NULL, '//nas/photos', NULL),
                                    (3, 'removable_drive', 'e:', 'CARD', NULL);
  )");
  // Medium 1313 is a video on volume 1 with the path /Pictures/0002/IMG_0397628.JPG, since 1313 *
  // 7919 leaves 397628. The multiplication scatters the file numbers, so paths do not follow the
  // ids. The CASE branches apply in order: medium 970 divides by both 10 and 97 and goes to volume
  // 2.
  db.exec(R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
    INSERT INTO media_table (id, volume_id, full_filepath, mime_type)
    SELECT i, CASE WHEN i % 10 = 0 THEN 2 WHEN i % 97 = 0 THEN 3 ELSE 1 END,
           printf('/Pictures/%04d/IMG_%07d.JPG', i / 500, (i * 7919) % 10000019),
           CASE WHEN i % 50 = 0 THEN 'audio/mpeg' WHEN i % 13 = 0 THEN 'video/mp4' ELSE 'image/jpeg' END
    FROM n)",
          media);
  // Created after the rows, so the index is built once and not updated by each insert.
  db.execScript("CREATE INDEX media_volume ON media_table (volume_id);");
  db.close();
  return made.emplace(media, path).first->second;
}

// Reports the largest growth of resident memory seen during the walk, next to its speed.
void BM_SourceWalk(benchmark::State& state) {
  const std::string& path = catalogWith(state.range(0));
  std::int64_t rows = 0;
  long peakGrowth = 0;
  for (auto _ : state) {
    KxSQLiteDatabase db(varnholt::bench::hostState(), path, OpenMode::readOnly);
    // Taken after the catalog is opened, so the growth covers the walk and not the connection's
    // set-up.
    long start = residentKiB();
    rows = 0;
    su::iterateQVLImageAndVideos(db, [&](const su::MediaRow& m) {
      benchmark::DoNotOptimize(m.path.data());
      // Memory is read once in 20,000 rows, which keeps the reading of /proc from weighing on the
      // speed. A walk with fewer rows would report no growth.
      if (++rows % 20000 == 0) peakGrowth = std::max(peakGrowth, residentKiB() - start);
    });
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peakRssGrowthKiB"] = static_cast<double>(peakGrowth);
  // The rows of one pass times the number of passes are divided by the measured time.
  state.counters["rowsPerSecond"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SourceWalk)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Uses the same cached catalog as the walk of a million media, so it is not built twice in one
// run.
void BM_PhotoCount(benchmark::State& state) {
  const std::string& path = catalogWith(state.range(0));
  for (auto _ : state) {
    KxSQLiteDatabase db(varnholt::bench::hostState(), path, OpenMode::readOnly);
    benchmark::DoNotOptimize(su::photoCount(db));
  }
}
BENCHMARK(BM_PhotoCount)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
