// Keywords, albums and the renumbering of their ids on an organizer catalog of
// 1,000 x scale keywords, 200 x scale albums and 50,000 x scale tag links (half to
// keywords, already in the host catalog as keyword-image links, half to albums).
// Scale 1 and 10 run side by side: per_link (seconds per tag link) stays flat when the work grows linearly.
#include <benchmark/benchmark.h>

#include "bench/BenchHostState.h"
#include "modules/client/KxCatalogFile.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host/catalog/KxCatalogSchema.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/app/TnLogger.h"
#include "modules/copy/QVLUpgradeCopyFromQVLTagMigration.h"

namespace {

namespace fs = std::filesystem;
namespace tags = varnholt::QVLUpgradeCopyFromQVLTagMigration;
using varnholt::client::KxSQLiteDatabase;

struct Sizes {
  std::int64_t keywords, albums, links, media;
  explicit Sizes(std::int64_t scale)
      : keywords(1000 * scale), albums(200 * scale), links(50000 * scale), media(5000 * scale) {}
};

// Keywords 100.. and albums 1000000.. hang ten to a parent below a hundred top-level tags.
std::string sourceSQL(const Sizes& s) {
  const std::string k = std::to_string(s.keywords), a = std::to_string(s.albums), l = std::to_string(s.links),
                    m = std::to_string(s.media);
  return R"(
CREATE TABLE tag_table( id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, type_name TEXT );
CREATE TABLE tag_to_media_table( media_id INTEGER, tag_id INTEGER, media_index INTEGER );
CREATE INDEX tag_table_parent_id_index ON tag_table( parent_id );
CREATE INDEX tag_to_media_tag_id_index ON tag_to_media_table( tag_id );
INSERT INTO tag_table VALUES (1, 0, 'user_ns', NULL), (2, 0, 'collection_ns', NULL), (3, 0, 'person_ns', NULL);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < )" + k + R"()
INSERT INTO tag_table SELECT 100 + i, CASE WHEN i < 100 THEN 1 ELSE 100 + i / 10 END, 'Keyword ' || i, NULL FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < )" + a + R"()
INSERT INTO tag_table SELECT 1000000 + i, CASE WHEN i < 100 THEN 2 ELSE 1000000 + i / 10 END, 'Album ' || i, NULL FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < )" + l + R"()
INSERT INTO tag_to_media_table SELECT i % )" + m + R"( + 1,
  CASE WHEN i % 2 = 0 THEN 100 + (i / 2) % )" + k + R"( ELSE 1000000 + (i / 2) % )" + a + R"( END, i / 1000 FROM n;
)";
}

struct Sample {
  fs::path dir;
  std::string source;
  ~Sample() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Sample& sample(std::int64_t scale) {
  static std::map<std::int64_t, std::unique_ptr<Sample>> samples;
  auto& slot = samples[scale];
  if (slot) return *slot;
  varnholt::host::setLogThreshold(varnholt::host::LogLevel::error);
  slot = std::make_unique<Sample>();
  slot->dir = fs::temp_directory_path() / ("varnholt-tagbench-" + std::to_string(scale));
  fs::remove_all(slot->dir);
  fs::create_directories(slot->dir);
  slot->source = (slot->dir / "catalog.qvl14db").string();
  KxSQLiteDatabase db(varnholt::bench::hostState(), slot->source);
  db.execScript("BEGIN;" + sourceSQL(Sizes(scale)) + "COMMIT;");
  return *slot;
}

// A new host catalog in memory with the media as images and the keyword links as
// keyword-image rows, as the later steps of a copy leave them for the renumbering.
void fillDestination(KxSQLiteDatabase& d, const Sizes& s) {
  d.exec("BEGIN");
  d.execScript(varnholt::host::KxCatalogSchema::schemaSQL());  // the schema's tables; its starter rows take no part here
  d.execScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(s.media) +
               ") INSERT INTO Kavro_images (id_local, id_global) SELECT i, 'img' || i FROM n;"
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 2 FROM n WHERE i + 2 < " + std::to_string(s.links) +
               ") INSERT INTO KxLibraryKeywordImage (image, tag) SELECT i % " + std::to_string(s.media) + " + 1, 100 + (i / 2) % " +
               std::to_string(s.keywords) + " FROM n;");
  d.exec("COMMIT");
}

void BM_KeywordsAlbumsAndRenumbering(benchmark::State& state) {
  const std::int64_t scale = state.range(0);
  const Sizes sizes(scale);
  KxSQLiteDatabase source(varnholt::bench::hostState(), sample(scale).source, varnholt::client::OpenMode::readOnly);
  for (auto _ : state) {
    state.PauseTiming();
    KxSQLiteDatabase destination(varnholt::bench::hostState(), ":memory:");
    fillDestination(destination, sizes);
    std::int64_t next = 10000000;
    tags::NextID nextID = [&] { return next++; };
    state.ResumeTiming();

    tags::migrateKeywords(source, destination);
    tags::migrateCollections(source, destination);
    tags::fixKeywordIDs(destination, nextID);
    tags::fixCollectionStackIDs(destination, tags::fixCollectionIDs(destination, nextID));

    state.PauseTiming();
    destination.close();
    state.ResumeTiming();
  }
  state.counters["keywords"] = static_cast<double>(sizes.keywords);
  state.counters["albums"] = static_cast<double>(sizes.albums);
  state.counters["links"] = static_cast<double>(sizes.links);
  state.counters["per_link"] = benchmark::Counter(static_cast<double>(sizes.links),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_KeywordsAlbumsAndRenumbering)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
