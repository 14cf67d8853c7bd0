#include "host/catalog/KxCatalogFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "host/catalog/KxCatalogSchema.h"
#include "host/files/KxDate.h"
#include "host/files/KxFileUtils.h"
#include "host/files/KxPlatformFiles.h"
#include "host/db/KxTransaction.h"
#include "host/files/KxUUID.h"
#include "host/app/TnLogger.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using varnholt::host::platform::fsPath;

namespace varnholt::host::KxCatalogFile {
namespace {

const TnLogger kLog("KxCatalogFile");

// Files SQLite may keep beside a catalog.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

enum class CatalogState { notACatalog, unfinished, finished };

// Reads the mark without ever writing: an unknown or damaged file is "not a catalog".
CatalogState catalogState(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fsPath(path), ec)) return CatalogState::notACatalog;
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
  for (const char* suffix : kCompanionSuffixes) fs::remove(fsPath(path + suffix), ec);
  fs::remove(fsPath(path), ec);
}

// A catalog is built under its name plus this and a fresh UUID.
constexpr const char* kBuildInfix = ".creating-";

// The first line of every claim file; the second names the file its run made.
constexpr std::string_view kClaimMarker = "varnholt destination claim\n";

// A made file as a claim file names it: its identity and, where the file system keeps
// it, its birth time, since a deleted file's number may go to the next new file.
struct MadeFile {
  KxFileUtils::FileIdentity id;
  std::int64_t birthSeconds = 0, birthNanoseconds = 0;
  bool operator==(const MadeFile&) const = default;
};

std::optional<MadeFile> madeFileAt(const std::string& path) {
  auto id = KxFileUtils::fileIdentity(path);
  if (!id) return std::nullopt;
  MadeFile made{*id};
#if defined(__linux__) && defined(STATX_BTIME)
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME)) {
    made.birthSeconds = info.stx_btime.tv_sec;
    made.birthNanoseconds = info.stx_btime.tv_nsec;
  }
#endif
  return made;
}

std::string readAll(int fd) { return platform::readFileStart(fd, 4096); }

// A claim file we may write: new (empty) or one that a run of ours wrote.
bool claimFileIsOurs(int fd) {
  std::string bytes = readAll(fd);
  return bytes.empty() || bytes.starts_with(kClaimMarker);
}

// The file the claim file says its run made; nothing when it names none (a run killed
// before it made one, or someone else's file).
std::optional<MadeFile> claimedFile(int fd) {
  std::string bytes = readAll(fd);
  if (!bytes.starts_with(kClaimMarker)) return std::nullopt;
  std::istringstream in(bytes.substr(kClaimMarker.size()));
  MadeFile made;
  if (!(in >> made.id.device >> made.id.file >> made.birthSeconds >> made.birthNanoseconds)) return std::nullopt;
  return made;
}

bool recordClaimedFile(int fd, const MadeFile& made) {
  std::string bytes = std::string(kClaimMarker) + std::to_string(made.id.device) + " " + std::to_string(made.id.file) +
                      " " + std::to_string(made.birthSeconds) + " " + std::to_string(made.birthNanoseconds) + "\n";
  // Synced: after a power loss the record must still name the torn file.
  return platform::rewriteFile(fd, bytes);
}

// Whether something is at `path` that is not this user's: in a folder that others may
// write, anyone may put a file under a name a run will use.
bool isForeign(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(fsPath(path), ec)) && !platform::ownedByThisUser(path);
}

// The first of the catalog, its claim file and the files SQLite would take for the
// catalog's own that is another user's, or empty.
std::string foreignFileBeside(const std::string& path) {
  if (isForeign(path)) return path;
  if (isForeign(path + kClaimSuffix)) return path + kClaimSuffix;
  for (const char* suffix : kCompanionSuffixes)
    if (isForeign(path + suffix)) return path + suffix;
  return {};
}

// Opens the claim file, creating it, and takes its exclusive lock. The descriptor, or -1
// with `busy` set when another run holds the lock, `foreign` when the file is another
// user's (errno says why otherwise).
int lockClaimFile(const std::string& claimPath, bool& busy, bool& foreign) {
  busy = foreign = false;
  // A run that only asks what is there holds a shared lock for a moment: try again a
  // little before calling the destination busy.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if ((foreign = isForeign(claimPath))) return -1;
    int fd = platform::openLockedFile(claimPath, true, busy);
    if (fd < 0) {
      if (!busy) {
        const int error = errno;
        foreign = isForeign(claimPath);  // made by someone else since the look above
        errno = error;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The holder removed the file between our open and our lock: lock the new one.
    if (platform::isFileAt(fd, claimPath)) {
      busy = false;
      // Put there by someone else after the look above.
      if ((foreign = !platform::isOwnPlainFile(fd))) {
        platform::closeFile(fd);
        return -1;
      }
      return fd;
    }
    platform::closeFile(fd);
  }
  return -1;
}

// Group and other bits as the source has them (the owner keeps reading and writing),
// within the umask; a new file's bits without a source.
unsigned finishedPermissionBits(const std::optional<std::string>& source) {
  unsigned bits = 0666;
  if (source) {
    if (auto sourceBits = platform::permissionBits(*source)) bits = 0600 | (*sourceBits & 0066);
    else bits = 0600;  // a source that is gone tells nothing: keep the catalog private
  }
  return bits & ~platform::creationMask();
}

// What is at `path` for a run, given the file a claim file there names.
DestinationState existingState(const std::string& path, const std::optional<MadeFile>& claimed) {
  std::error_code ec;
  auto status = fs::symlink_status(fsPath(path), ec);
  if (!fs::exists(status)) return DestinationState::free;
  // A finished catalog is never a leftover, even when its run was killed before it let
  // go of the claim. A file our killed run made is ours even when torn; an unfinished
  // catalog is ours too.
  const CatalogState catalog = catalogState(path);
  if (catalog == CatalogState::finished) return DestinationState::occupied;
  if (claimed && fs::is_regular_file(status) && madeFileAt(path) == claimed) return DestinationState::leftover;
  return catalog == CatalogState::unfinished ? DestinationState::leftover : DestinationState::occupied;
}

// Half-built catalogs of killed runs beside `path`. Only the claim's holder calls this.
void removeAbandonedBuilds(const std::string& path) {
  std::error_code ec;
  fs::path target = fs::absolute(fsPath(path), ec);
  if (ec) return;
  const std::string prefix = platform::pathText(target.filename()) + kBuildInfix;
  std::vector<fs::path> builds;
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    const std::string name = platform::pathText(entry.path().filename());
    if (name.starts_with(prefix)) builds.push_back(entry.path());
  }
  for (const auto& build : builds) removeWithCompanions(platform::pathText(build));
}

// Builds a complete new catalog in `tmpPath` (which must not exist), private to this user.
void buildCatalog(const std::string& tmpPath) {
  // Made before SQLite opens it, so the catalog and the journals SQLite makes with its
  // bits are never readable by others while the run writes them.
  if (!platform::createPrivateFile(tmpPath)) throw ScriptError("cannot create " + tmpPath + ": " + std::strerror(errno));
  KxSQLiteDatabase db(tmpPath, OpenMode::readWriteCreate);
  // The file is not under its real name yet: nothing to wait for until it is moved.
  db.execScript("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;");
  Transaction transaction(db, "BEGIN IMMEDIATE");
  KxCatalogSchema::createSchema(db);
  transaction.commit();
}

// Flushes the folder entry of `path` so a new or renamed file keeps its name after a crash.
void syncParentFolder(const std::string& path) { platform::syncParentFolder(path); }

}  // namespace

DestinationState destinationState(const std::string& path) {
  try {
    if (path.empty()) return DestinationState::occupied;
    std::optional<MadeFile> claimed;
    // A shared lock only asks: it never blocks a run that is claiming.
    if (!foreignFileBeside(path).empty()) return DestinationState::foreign;
    bool held = false;
    int fd = platform::openLockedFile(path + kClaimSuffix, false, held);
    if (held) return DestinationState::busy;
    if (fd >= 0) {
      claimed = claimedFile(fd);
      platform::closeFile(fd);
    }
    return existingState(path, claimed);
  } catch (const std::exception& e) {
    kLog.warn("destinationState cannot tell what is at", path, e.what());
    return DestinationState::occupied;
  }
}

std::string unfinishedDestinationProblem(const std::string& path) {
  try {
    const std::string suffix = kClaimSuffix;
    if (path.size() > suffix.size() && path.ends_with(suffix)) {
      const platform::SmallFile claim = platform::readSmallFile(path, 4096);
      if (claim.outcome == platform::SmallFile::Outcome::read && claim.bytes.starts_with(kClaimMarker)) {
        const std::string destination = path.substr(0, path.size() - suffix.size());
        if (destinationState(destination) == DestinationState::busy)
          return path + " marks the conversion that is writing " + destination + " now";
        return path + " was left by a conversion into " + destination +
               " that was stopped before it finished; the next conversion into " + destination + " removes it";
      }
    }
    if (catalogState(path) != CatalogState::unfinished) return {};
    if (destinationState(path) == DestinationState::busy)
      return path + " is a Tolvane catalog that a conversion is writing now; it is done when that conversion ends";
    return path + " is an unfinished Tolvane catalog, left by a conversion that was stopped before it finished; "
                  "converting into the same path again replaces it";
  } catch (const std::exception& e) {
    kLog.warn("unfinishedDestinationProblem cannot tell what is at", path, e.what());
    return {};
  }
}

std::string destinationProblem(DestinationState state, const std::string& path) {
  switch (state) {
    case DestinationState::busy: return "another conversion is writing " + path;
    case DestinationState::occupied: return "something is already at " + path + "; choose a new destination";
    case DestinationState::foreign: {
      const std::string file = foreignFileBeside(path);
      return (file.empty() ? path : file) + " belongs to another user; choose a new destination";
    }
    default: return {};
  }
}

DestinationClaim::DestinationClaim(DestinationClaim&& other) noexcept
    : path_(std::move(other.path_)), problem_(std::move(other.problem_)), fd_(std::exchange(other.fd_, -1)) {}

DestinationClaim& DestinationClaim::operator=(DestinationClaim&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    problem_ = std::move(other.problem_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void DestinationClaim::release() {
  if (fd_ < 0) return;
  unpinFile(path_);
  // Removed while still locked, so no other run can be between its lock and its check.
  const std::string claimPath = path_ + kClaimSuffix;
  std::error_code ec;
  if (platform::isFileAt(fd_, claimPath)) fs::remove(fsPath(claimPath), ec);
  platform::closeFile(fd_);
  fd_ = -1;
}

DestinationClaim DestinationClaim::createAtPath(const std::string& path) {
  DestinationClaim claim;
  claim.path_ = path;
  try {
    std::error_code ec;
    const fs::path target = fsPath(path);
    fs::path parent = fs::absolute(target, ec).parent_path();
    if (path.empty() || ec || !fs::is_directory(parent, ec)) {
      kLog.warn("createAtPath: no folder for", path);
      claim.problem_ = "the destination folder " + platform::pathText(parent) + " does not exist";
      return claim;
    }
    bool busy = false, foreign = false;
    claim.fd_ = lockClaimFile(path + kClaimSuffix, busy, foreign);
    if (claim.fd_ < 0) {
      kLog.warn("createAtPath: cannot claim", path,
                foreign ? "another user's file is there" : busy ? "another conversion holds it" : std::strerror(errno));
      claim.problem_ = foreign ? path + kClaimSuffix + " belongs to another user; choose a new destination"
                       : busy  ? destinationProblem(DestinationState::busy, path)
                               : "the destination folder " + platform::pathText(parent) + " cannot be written";
      return claim;
    }
    if (!claimFileIsOurs(claim.fd_)) {
      // Someone's own file of that name: neither written nor removed.
      platform::closeFile(std::exchange(claim.fd_, -1));
      claim.problem_ = destinationProblem(DestinationState::occupied, path + kClaimSuffix);
      return claim;
    }
    const DestinationState state = existingState(path, claimedFile(claim.fd_));
    if (state != DestinationState::free && state != DestinationState::leftover) {
      kLog.warn("createAtPath: refusing to replace", path);
      claim.release();
      claim.problem_ = destinationProblem(DestinationState::occupied, path);
      return claim;
    }
    // SQLite would play a journal beside the name into the new catalog: another user's is
    // refused, this user's own is a killed run's and goes with the claim's holder.
    if (std::string file = foreignFileBeside(path); !file.empty()) {
      kLog.warn("createAtPath: another user's file beside", path, file);
      claim.release();
      claim.problem_ = file + " belongs to another user; choose a new destination";
      return claim;
    }
    removeAbandonedBuilds(path);
    std::string tmpPath = path + kBuildInfix + KxUUID::generateUUID();
    std::optional<MadeFile> made;
    try {
      buildCatalog(tmpPath);
      made = madeFileAt(tmpPath);
      // Recorded before the catalog takes its name: whatever a crash leaves there is ours.
      if (!made || !recordClaimedFile(claim.fd_, *made)) throw ScriptError("cannot write " + path + kClaimSuffix);
    } catch (const ScriptError& e) {
      removeWithCompanions(tmpPath);
      kLog.error("createAtPath: cannot make a catalog at", path, e.what());
      claim.release();
      const auto* fault = dynamic_cast<const DatabaseError*>(&e);
      claim.problem_ = fault && fault->primaryCode() == SQLITE_FULL ? e.what() : "a new catalog cannot be written at " + path;
      return claim;
    }
    // A journal left beside the name would be played into the new file; only the claim's
    // holder may remove it.
    for (const char* suffix : kCompanionSuffixes) fs::remove(fsPath(path + suffix), ec);
    ec.clear();
    if (state == DestinationState::leftover) {
      fs::rename(fsPath(tmpPath), target, ec);
    } else {
      // A hard link never replaces a file that appeared meanwhile; a file system
      // without hard links gets a plain move after a last check.
      fs::create_hard_link(fsPath(tmpPath), target, ec);
      if (ec && ec != std::errc::file_exists && !fs::exists(fs::symlink_status(target))) {
        fs::rename(fsPath(tmpPath), target, ec);
      } else if (!ec) {
        fs::remove(fsPath(tmpPath), ec);
        ec.clear();
      }
    }
    removeWithCompanions(tmpPath);
    if (ec) {
      kLog.error("createAtPath: cannot move the new catalog to", path, ec.message());
      claim.release();
      claim.problem_ = "a new catalog cannot be written at " + path;
      return claim;
    }
    pinFile(path, made->id);
    return claim;
  } catch (const std::exception& e) {
    kLog.error("createAtPath fails for", path, e.what());
    claim.release();
    if (claim.problem_.empty()) claim.problem_ = "a new catalog cannot be written at " + path;
    return claim;
  }
}

bool createAtPath(const std::string& path) { return static_cast<bool>(DestinationClaim::createAtPath(path)); }

bool isFinishedCatalog(const std::string& path) { return catalogState(path) == CatalogState::finished; }

bool isUnfinishedCatalog(const std::string& path) { return catalogState(path) == CatalogState::unfinished; }

bool isLockedByAnotherProgram(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fsPath(path), ec)) return false;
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
  {
    // Opened first: a file that took a pinned catalog's name is refused as such.
    KxSQLiteDatabase db(path, kCatalogOpenMode);
    try {
      auto app = db.firstRow("PRAGMA application_id");
      if (!app || app->at(0).integer() != KxCatalogSchema::kCatalogApplicationID ||
          !db.firstRow("SELECT finished FROM KxCatalogState WHERE id_local = 1"))
        throw ScriptError("no catalog mark");
    } catch (const ScriptError&) {
      throw ScriptError("not a host catalog: " + path);
    }
    // The deferred indexes are new pages: the larger cache keeps their sort in memory.
    db.execScript("PRAGMA synchronous = FULL; PRAGMA cache_size = -65536;");
    Transaction transaction(db, "BEGIN IMMEDIATE");
    KxCatalogSchema::createDeferredIndexes(db);
    db.exec("UPDATE KxCatalogState SET finished = 1, finishedTime = ? WHERE id_local = 1 AND finished = 0",
            KxDate::timeIntervalSinceReferenceDate());
    transaction.commit();
    // The commit above synced the file; a checkpoint matters only when some step
    // switched the catalog to WAL mode.
    db.execScript("PRAGMA wal_checkpoint(TRUNCATE);");
    std::optional<std::string> source;
    try {
      if (auto row = db.firstRow("SELECT path FROM KxConversionSource WHERE id_local = 1"); row && row->at(0).text())
        source = *row->at(0).text();
    } catch (const ScriptError&) {
      // A catalog made without a conversion records no source.
    }
    if (!platform::setPermissionBits(path, finishedPermissionBits(source)))
      kLog.warn("markFinished: cannot set the permissions of", path, std::strerror(errno));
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
