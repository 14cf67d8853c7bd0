// Faults of the disk under a whole conversion and under an import merge: a SQLite VFS
// fails the Nth open, write, sync or lock, for N spread over the clean run's operations.
// No run may report success with less than the clean run wrote, leave a destination
// behind after failing, or change a byte of what it only reads.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxImportFromCatalog.h"
#include "host/db/KxSQLiteDatabase.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "tests/FaultVfs.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using Op = test::FaultVfs::Op;

struct FaultKind {
  const char* name;
  Op op;
  int code;
};
const FaultKind kKinds[] = {
    {"WriteFailsWithIoError", Op::write, SQLITE_IOERR_WRITE},
    {"WriteFindsTheDiskFull", Op::write, SQLITE_FULL},
    {"SyncFails", Op::sync, SQLITE_IOERR_FSYNC},
    {"OpenIsRefused", Op::open, SQLITE_CANTOPEN},
    {"OpenFindsItReadOnly", Op::open, SQLITE_READONLY},
    {"LockFails", Op::lock, SQLITE_IOERR_LOCK},
};
constexpr int kPoints = 24;  // fault points per kind, spread evenly over the clean run

// Rows per table of a host catalog: what a run wrote, for comparison with the clean run.
// The keyword statistics are a cache the host rebuilds; a merge refreshes them after its
// commit and may leave them stale without losing anything of the library.
std::map<std::string, std::int64_t> rowCounts(const std::string& path) {
  host::KxSQLiteDatabase db(path, host::OpenMode::readOnly);
  std::map<std::string, std::int64_t> counts;
  host::ValueMap tables = db.gatherMap("SELECT name, 1 FROM sqlite_master WHERE type = 'table'");
  for (const auto& [name, one] : tables) {
    const std::string table = name.toString();
    if (table == "KxLibraryKeywordStatistics") continue;
    // Table names come from the catalog's own schema, quoted as identifiers.
    counts[table] = db.gatherMap("SELECT 1, count(*) FROM \"" + table + "\"").begin()->second.integer().value_or(-1);
  }
  db.close();
  return counts;
}

std::string integrity(const std::string& path) {
  host::KxSQLiteDatabase db(path, host::OpenMode::readOnly);
  std::string out = db.gatherMap("SELECT 1, integrity_check FROM pragma_integrity_check").begin()->second.toString();
  db.close();
  return out;
}

// The tables whose counts differ, as "table got/want" for the failure message.
std::string differences(const std::map<std::string, std::int64_t>& got, const std::map<std::string, std::int64_t>& want) {
  std::string out;
  for (const auto& [table, n] : want) {
    auto it = got.find(table);
    const std::int64_t g = it == got.end() ? -1 : it->second;
    if (g != n) out += " " + table + " " + std::to_string(g) + "/" + std::to_string(n);
  }
  return out;
}

bool leftovers(const std::string& destination) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm", host::KxCatalogFile::kClaimSuffix})
    if (fs::exists(destination + suffix)) return true;
  return false;
}

struct Tally {
  int tried = 0, fired = 0, wrongSuccesses = 0, leftovers = 0, changedSources = 0;
};

void printTally(const char* what, const FaultKind& kind, const Tally& t) {
  std::printf("fault table | %s | %s | points %d | fired %d | wrong successes %d | leftovers %d | changed %d\n",
              what, kind.name, t.tried, t.fired, t.wrongSuccesses, t.leftovers, t.changedSources);
}

class FaultUnderConversion : public testing::TestWithParam<FaultKind> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    tools::SampleOptions options;
    options.media = 60;
    options.filesDir = dir_->file("Pictures");
    tools::makeSampleCatalog(source(), options);
    const std::string clean = dir_->file("clean.tncat");
    auto r = KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, source(), clean);
    ASSERT_TRUE(!r.empty() && r.front().truthy());
    cleanCounts_ = new std::map<std::string, std::int64_t>(rowCounts(clean));
  }
  static void TearDownTestSuite() {
    delete cleanCounts_;
    delete dir_;
  }
  static std::string source() { return dir_->file("Catalog.qvl14db"); }

  static test::TempDir* dir_;
  static std::map<std::string, std::int64_t>* cleanCounts_;
};
test::TempDir* FaultUnderConversion::dir_ = nullptr;
std::map<std::string, std::int64_t>* FaultUnderConversion::cleanCounts_ = nullptr;

TEST_P(FaultUnderConversion, NeverAWrongSuccessNorALeftover) {
  const FaultKind& kind = GetParam();
  const std::string sourceBytes = test::readFile(source());
  test::LogCapture quiet(host::LogLevel::off);
  test::FaultVfs vfs;

  const std::string destination = dir_->file("New.tncat");
  vfs.arm(kind.op, 0, SQLITE_OK);
  ASSERT_TRUE(KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, source(), destination).front().truthy());
  const std::int64_t total = vfs.counted();
  fs::remove(destination);
  ASSERT_GT(total, 0);

  Tally t;
  for (int k = 0; k < kPoints; ++k) {
    const std::int64_t n = 1 + (total - 1) * k / (kPoints - 1);
    SCOPED_TRACE(std::string(kind.name) + " at operation " + std::to_string(n) + " of " + std::to_string(total));
    vfs.arm(kind.op, n, kind.code);
    bool ok = false;
    std::string error;
    try {
      auto r = KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, source(), destination);
      ok = !r.empty() && r.front().truthy();
      for (size_t i = 1; !ok && i < r.size(); ++i) error += (i > 1 ? ": " : "") + r[i].toString();
    } catch (const std::exception& e) {
      error = e.what();
    }
    const bool fired = vfs.fired();
    t.fired += fired ? 1 : 0;
    vfs.arm(kind.op, 0, SQLITE_OK);
    ++t.tried;
    if (ok) {
      const auto counts = rowCounts(destination);
      const bool whole = host::KxCatalogFile::isFinishedCatalog(destination) && counts == *cleanCounts_;
      if (!whole) ++t.wrongSuccesses;
      EXPECT_TRUE(whole) << "a success with less than the clean run:" << differences(counts, *cleanCounts_);
    } else {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      if (kind.code == SQLITE_FULL && fired) {
        EXPECT_NE(error.find("the disk is full"), std::string::npos) << error;
      }
      if (leftovers(destination)) ++t.leftovers;
      EXPECT_FALSE(leftovers(destination)) << "a failed run left files behind: " << error;
    }
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(destination + suffix);
    if (test::readFile(source()) != sourceBytes) ++t.changedSources;
  }
  printTally("conversion", kind, t);
  EXPECT_EQ(t.changedSources, 0);
  EXPECT_GT(t.fired, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultUnderConversion, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

class FaultUnderMerge : public testing::TestWithParam<FaultKind> {};

TEST_P(FaultUnderMerge, LeavesTheActiveCatalogAsItWasOrHoldsTheWholeImport) {
  const FaultKind& kind = GetParam();
  test::TempDir dir;
  test::LogCapture quiet(host::LogLevel::off);
  tools::SampleOptions options;
  options.media = 30;
  tools::makeSampleCatalog(dir.file("a.qvl14db"), options);
  options.media = 120;  // the first 30 are a's again (skipped), the rest are new
  options.seed = 2;
  tools::makeSampleCatalog(dir.file("b.qvl14db"), options);
  const std::string active = dir.file("active.tncat"), temp = dir.file("temp.tncat");
  ASSERT_TRUE(KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, dir.file("a.qvl14db"), active).front().truthy());
  ASSERT_TRUE(KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, dir.file("b.qvl14db"), temp).front().truthy());
  const std::string activeBytes = test::readFile(active), tempBytes = test::readFile(temp);
  const std::string pristine = dir.file("pristine.tncat");
  fs::copy_file(active, pristine);

  test::FaultVfs vfs;
  vfs.arm(kind.op, 0, SQLITE_OK);
  host::KxImportFromCatalog::mergeCatalog(temp, active, {});
  const std::int64_t total = vfs.counted();
  const auto mergedCounts = rowCounts(active);

  Tally t;
  for (int k = 0; k < kPoints; ++k) {
    const std::int64_t n = 1 + (total - 1) * k / (kPoints - 1);
    SCOPED_TRACE(std::string(kind.name) + " at operation " + std::to_string(n) + " of " + std::to_string(total));
    fs::copy_file(pristine, active, fs::copy_options::overwrite_existing);
    vfs.arm(kind.op, n, kind.code);
    bool ok = false;
    try {
      host::KxImportFromCatalog::mergeCatalog(temp, active, {});
      ok = true;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    t.fired += vfs.fired() ? 1 : 0;
    vfs.arm(kind.op, 0, SQLITE_OK);
    ++t.tried;
    for (const char* suffix : {"-journal", "-wal"}) {
      // A hot journal left by a failed write is rolled back by the next open, which is
      // what the host does with its catalog; count it, then let that happen.
      if (fs::exists(active + suffix)) ++t.leftovers;
    }
    if (ok) {
      ASSERT_GT(mergedCounts.at("Kavro_images"), rowCounts(pristine).at("Kavro_images")) << "the merge adds images";
      if (rowCounts(active) != mergedCounts) ++t.wrongSuccesses;
      EXPECT_EQ(rowCounts(active), mergedCounts)
          << "a merge reported success with less than the clean merge:" << differences(rowCounts(active), mergedCounts);
    } else {
      EXPECT_TRUE(test::readFile(active) == activeBytes) << "a failed merge changed the active catalog";
    }
    EXPECT_EQ(integrity(active), "ok");
    if (test::readFile(temp) != tempBytes) ++t.changedSources;
  }
  printTally("merge", kind, t);
  EXPECT_EQ(t.changedSources, 0);
  EXPECT_GT(t.fired, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultUnderMerge, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnholt
