#include "host/catalog/KxCatalogFile.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "host/catalog/KxCatalogSchema.h"
#include "host/files/KxDate.h"
#include "host/db/KxTransaction.h"
#include "host/files/KxUUID.h"
#include "host/app/TnLogger.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace varnholt::host::KxCatalogFile {
namespace {

const TnLogger kLog("KxCatalogFile");

// Files SQLite may keep beside a catalog.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

enum class CatalogState { notACatalog, unfinished, finished };

// Reads the mark without ever writing: an unknown or damaged file is "not a catalog".
CatalogState catalogState(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return CatalogState::notACatalog;
  try {
    KxSQLiteDatabase db(path, OpenMode::readOnly);
    auto app = db.firstRow("PRAGMA application_id");
    if (!app || app->at(0).integer() != KxCatalogSchema::kCatalogApplicationID) return CatalogState::notACatalog;
    auto state = db.firstRow("SELECT finished FROM KxCatalogState WHERE id_local = 1");
    if (!state) return CatalogState::notACatalog;
    return state->at(0).integer() == 1 ? CatalogState::finished : CatalogState::unfinished;
  } catch (const ScriptError&) {
    return CatalogState::notACatalog;
  }
}

void removeWithCompanions(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : kCompanionSuffixes) fs::remove(path + suffix, ec);
  fs::remove(path, ec);
}

// Builds a complete new catalog in `tmpPath` (which must not exist).
void buildCatalog(const std::string& tmpPath) {
  KxSQLiteDatabase db(tmpPath, OpenMode::readWriteCreate);
  // The file is not under its real name yet: nothing to wait for until it is moved.
  db.execScript("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;");
  Transaction transaction(db, "BEGIN IMMEDIATE");
  KxCatalogSchema::createSchema(db);
  transaction.commit();
}

// Flushes the folder entry of `path` so a new or renamed file keeps its name after a crash.
void syncParentFolder(const std::string& path) {
#if !defined(_WIN32)
  fs::path parent = fs::absolute(fs::path(path)).parent_path();
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#else
  (void)path;
#endif
}

}  // namespace

bool createAtPath(const std::string& path) {
  try {
    if (path.empty()) return false;
    std::error_code ec;
    fs::path target(path);
    fs::path parent = fs::absolute(target, ec).parent_path();
    if (ec || !fs::is_directory(parent, ec)) {
      kLog.warn("createAtPath: no folder for", path);
      return false;
    }
    bool replacing = false;
    if (fs::exists(fs::symlink_status(target, ec))) {
      if (catalogState(path) != CatalogState::unfinished) {
        kLog.warn("createAtPath: refusing to replace", path);
        return false;
      }
      replacing = true;
    }
    std::string tmpPath = path + ".creating-" + KxUUID::generateUUID();
    try {
      buildCatalog(tmpPath);
    } catch (const ScriptError& e) {
      removeWithCompanions(tmpPath);
      kLog.error("createAtPath: cannot make a catalog at", path, e.what());
      return false;
    }
    if (replacing) {
      // A stale journal beside the old file would be played into the new one.
      for (const char* suffix : kCompanionSuffixes) fs::remove(path + suffix, ec);
      fs::rename(tmpPath, path, ec);
    } else {
      // A hard link never replaces a file that appeared meanwhile; a file system
      // without hard links gets a plain move after a last check.
      fs::create_hard_link(tmpPath, path, ec);
      if (ec && ec != std::errc::file_exists && !fs::exists(fs::symlink_status(target))) {
        fs::rename(tmpPath, path, ec);
      } else if (!ec) {
        fs::remove(tmpPath, ec);
        ec.clear();
      }
    }
    if (ec) {
      removeWithCompanions(tmpPath);
      kLog.error("createAtPath: cannot move the new catalog to", path, ec.message());
      return false;
    }
    removeWithCompanions(tmpPath);
    return true;
  } catch (const std::exception& e) {
    kLog.error("createAtPath fails for", path, e.what());
    return false;
  }
}

bool isFinishedCatalog(const std::string& path) { return catalogState(path) == CatalogState::finished; }

bool isUnfinishedCatalog(const std::string& path) { return catalogState(path) == CatalogState::unfinished; }

bool isLockedByAnotherProgram(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  try {
    KxSQLiteDatabase db(path, OpenMode::readWrite);
    sqlite3_busy_timeout(db.handle(), 0);
    // Taking the write lock at once, and giving it back, is the one question SQLite
    // answers without waiting.
    const int rc = sqlite3_exec(db.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
  } catch (const ScriptError&) {
    return false;
  }
}

void markFinished(const std::string& path) {
  if (catalogState(path) == CatalogState::notACatalog) throw ScriptError("not a host catalog: " + path);
  {
    KxSQLiteDatabase db(path, kCatalogOpenMode);
    db.execScript("PRAGMA synchronous = FULL;");
    Transaction transaction(db, "BEGIN IMMEDIATE");
    db.exec("UPDATE KxCatalogState SET finished = 1, finishedTime = ? WHERE id_local = 1 AND finished = 0",
            KxDate::timeIntervalSinceReferenceDate());
    transaction.commit();
    // The commit above synced the file; a checkpoint matters only when some step
    // switched the catalog to WAL mode.
    db.execScript("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  syncParentFolder(path);
}

void applyWritePragmas(KxSQLiteDatabase& db) {
  bool finished = true;  // a database without the mark is treated as someone's real catalog
  try {
    auto state = db.firstRow("SELECT finished FROM KxCatalogState WHERE id_local = 1");
    finished = !state || state->at(0).integer() == 1;
  } catch (const ScriptError&) {
  }
  if (finished) {
    db.execScript("PRAGMA synchronous = FULL;");
  } else {
    // A failed or interrupted run never leaves a finished catalog behind, so an unfinished
    // one needs neither syncs nor a journal on disk: a rollback is played from memory, and
    // markFinished's commit syncs everything at once. The cache is an upper bound (pages
    // are taken as they are used): it holds the working set of a large conversion and
    // keeps within the run's memory budget.
    db.execScript("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA cache_size = -65536;");
  }
}

KxSQLiteDatabase openForWriting(const std::string& path) {
  KxSQLiteDatabase db(path, kCatalogOpenMode);
  applyWritePragmas(db);
  return db;
}

}  // namespace varnholt::host::KxCatalogFile
