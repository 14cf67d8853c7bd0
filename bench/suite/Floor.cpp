/*
 * Copies a catalog's schema into the new database first, then its rows table by table inside one
 * transaction. Rows move through a chunk in memory: the reading fills it off the clock, then one
 * prepared insert per table writes it out on the clock. The seconds add up from BEGIN, the chunk
 * inserts and COMMIT, while the I/O figures are the difference of two readings taken around the
 * whole copy.
 */
#include "bench/suite/Floor.h"

#include <chrono>
#include <vector>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::bench {
namespace {

using Clock = std::chrono::steady_clock;
using host::KxSQLiteDatabase;
using host::Value;

// Rows are read ahead in chunks so that the clock runs only while they are written.
constexpr size_t kChunkRows = 20000;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

FloorFigures writeFloor(const std::string& catalog, const std::string& floorPath) {
  KxSQLiteDatabase source(catalog, host::OpenMode::readOnly);
  KxSQLiteDatabase floor(floorPath, host::OpenMode::readWriteCreate);
  const Value pageSize = source.firstRow("PRAGMA page_size")->at(0);
  // SQLite fixes the page size when the first page is written, so this has to come before the
  // schema.
  floor.execScript("PRAGMA page_size = " + pageSize.toString() + ";");
  floor.execScript("PRAGMA journal_mode = MEMORY; PRAGMA cache_size = -65536; PRAGMA synchronous = FULL;");
  std::vector<std::string> tables;
  // Tables come first because an index needs its table. The indexes exist before any row does, so
  // their upkeep is part of the timed inserts. Automatic indexes have no sql and are skipped;
  // SQLite makes them again with their table.
  for (const char* type : {"table", "index"}) {
    for (const auto& row : source.gatherArrayOfArray(std::string("SELECT name, sql FROM sqlite_master WHERE type = '") + type +
                                                     "' AND sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid")) {
      floor.execScript(row.at(1).toString());
      if (std::string(type) == "table") tables.push_back(row.at(0).toString());
    }
  }

  FloorFigures figures;
  const IOFigures ioStart = IOFigures::now();
  double seconds = 0;
  auto timed = [&](auto&& fn) {
    const auto start = Clock::now();
    fn();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  timed([&] { floor.exec("BEGIN"); });
  for (const std::string& table : tables) {
    host::Statement read = source.prepareOrRaise("SELECT * FROM " + quoted(table));
    const int columns = read.columnCount();
    if (columns == 0) continue;
    std::string sql = "INSERT INTO " + quoted(table) + " VALUES ( ?";
    for (int i = 1; i < columns; ++i) sql += ", ?";
    host::Statement insert = floor.prepareOrRaise(sql + " )");
    std::vector<std::vector<Value>> chunk;
    bool more = true;
    while (more) {
      chunk.clear();
      host::Row row;
      while (chunk.size() < kChunkRows && (more = read.step(row))) chunk.push_back(row.values());
      timed([&] {
        for (const auto& values : chunk) {
          insert.bindByPosition(values);
          insert.step();
          insert.reset();
        }
      });
      figures.rows += static_cast<std::int64_t>(chunk.size());
    }
  }
  // With synchronous = FULL the sync happens here, so leaving COMMIT off the clock would hide much
  // of the cost.
  timed([&] { floor.exec("COMMIT"); });
  figures.seconds = seconds;
  figures.io = IOFigures::now() - ioStart;
  return figures;
}

}  // namespace varnholt::bench
