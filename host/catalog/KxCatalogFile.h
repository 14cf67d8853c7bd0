#pragma once
// The host's catalog files: creating a new catalog, opening one for the upgrade steps,
// and the finished mark that tells a complete catalog from one an interrupted
// conversion left behind.
//
// Life of a destination: a run claims it (DestinationClaim), which makes it, marked
// unfinished, and holds an exclusive lock on a claim file beside it until the run ends.
// The steps open it with openForWriting, which skips waiting for the disk on commits
// while the catalog is unfinished (a failed run deletes the file, and an interrupted one
// leaves it unfinished, so nothing of value can be lost). markFinished flips the mark in
// a commit that waits for the disk; that commit's fsync flushes every earlier write too.
// A catalog that is not marked finished is never a finished catalog to the host.
//
// The claim file (kClaimSuffix) records which file the run made. Its lock dies with the
// process, so a claim file that no process holds marks a killed run's leftover, which
// the next run replaces even when a power loss tore it; a held one refuses a second run.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/db/KxSQLiteDatabase.h"
#include "host/db/KxTransaction.h"

namespace varnholt::host::KxCatalogFile {

// The claim file of the destination `path` is `path` + kClaimSuffix.
inline constexpr const char* kClaimSuffix = ".converting";

// What a run would find at a destination.
enum class DestinationState {
  free,      // nothing there
  leftover,  // an unfinished catalog or a killed run's leftover: a new run replaces it
  busy,      // another conversion holds the claim
  occupied,  // anything else: never replaced
  foreign,   // another user's file is in the claim's place or beside it (a journal): never used
};
// Never raises; a folder that cannot be read gives occupied when something is there.
DestinationState destinationState(const std::string& path);

// The line a person reads when a destination in `state` cannot be used (empty for free
// and leftover).
std::string destinationProblem(DestinationState state, const std::string& path);

// The line a person reads about `path` when it is a conversion's destination that is not
// done: a catalog, or its claim file, that a run stopped before the end left (a killed
// run leaves both: nothing runs in a process that is killed, on any system), which the
// next run into that destination replaces; or one another run is writing now. Empty for
// anything else. Never raises.
std::string unfinishedDestinationProblem(const std::string& path);

// A run's hold on its destination catalog, from its creation to the end of the run.
// While held, the catalog's file is pinned (pinFile): every open of the destination
// checks that it reaches the file this run made. Releasing (destruction) unpins it and
// removes the claim file; delete a failed catalog before that. Move only.
class DestinationClaim {
 public:
  DestinationClaim() = default;
  ~DestinationClaim() { release(); }
  DestinationClaim(DestinationClaim&& other) noexcept;
  DestinationClaim& operator=(DestinationClaim&& other) noexcept;
  DestinationClaim(const DestinationClaim&) = delete;
  DestinationClaim& operator=(const DestinationClaim&) = delete;

  // Claims `path` and makes a new catalog there with the full schema, marked unfinished,
  // in one transaction (built beside the path and moved into place, so no half-made
  // catalog is left under that name). Replaces a leftover (destinationState) together
  // with its journal. The claim file is this run's new file or this user's own claim
  // file; the catalog is private to this user until markFinished. An empty claim with
  // problem() set when another conversion holds the claim, the folder is missing or
  // cannot be written, another user's file is in the claim's place or beside `path`, or
  // anything else is at `path` (nothing is then touched). Never raises.
  static DestinationClaim createAtPath(const std::string& path);

  explicit operator bool() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Why the claim is empty: one line for a person, or empty.
  const std::string& problem() const { return problem_; }
  // Unpins the catalog, removes the claim file and drops the lock. Safe to call twice.
  void release();

 private:
  std::string path_;
  std::string problem_;
  int fd_ = -1;
};

// Makes a new catalog as DestinationClaim::createAtPath does and releases the claim at
// once. True when it did. Never raises.
bool createAtPath(const std::string& path);

// Whether `path` is a host catalog of this schema marked finished. Never raises.
bool isFinishedCatalog(const std::string& path);
// Whether `path` is a host catalog that is not marked finished. Never raises.
bool isUnfinishedCatalog(const std::string& path);

// Whether another connection holds a write lock on the database at `path` right now (a
// program writing it). Asks without waiting and changes nothing. Never raises.
bool isLockedByAnotherProgram(const std::string& path);

// Marks the host catalog at `path` finished and makes it durable: the mark is
// committed with synchronous=FULL (fsync of the file) and, on POSIX, the folder is
// synced so the file's name survives too. Raises ScriptError when `path` is no host
// catalog or the write fails. Marking a finished catalog again changes nothing. Then
// the catalog is opened to others as far as the organizer catalog it records as its
// source is (group and other bits, within the umask; the owner keeps reading and
// writing), or as a new file is without such a record.
void markFinished(const std::string& path);

// The mode in which the steps open a destination catalog: it must exist.
inline constexpr OpenMode kCatalogOpenMode = OpenMode::readWrite;

// Sets the connection's pragmas for writing a host catalog: while the catalog is
// unfinished, bulk loading (synchronous=OFF, the rollback journal in memory, a larger
// page cache); synchronous=FULL once finished. Every connection that writes an
// unfinished destination is opened this way.
// Raises ScriptError on an SQL error.
void applyWritePragmas(KxSQLiteDatabase& db);

// Opens the host catalog at `path` (kCatalogOpenMode) with applyWritePragmas.
// Raises ScriptError when it cannot be opened.
KxSQLiteDatabase openForWriting(const std::string& path);

// Opens the catalog, calls fn(db), closes it; returns fn's result.
template <class Fn>
auto runWithCatalogSessionAtPath(const std::string& path, Fn&& fn) {
  KxSQLiteDatabase db = openForWriting(path);
  return fn(db);
}

// The same inside one write transaction: committed when fn returns, rolled back when
// it raises (the error then leaves this function). `name` names the transaction in
// error messages.
template <class Fn>
auto runWithCatalogTransactionAtPath(std::string_view name, const std::string& path, Fn&& fn) {
  KxSQLiteDatabase db = openForWriting(path);
  Transaction transaction = [&] {
    try {
      return Transaction(db, "BEGIN IMMEDIATE");
    } catch (const DatabaseError& e) {
      throw DatabaseError(e.code(), "cannot begin transaction " + std::string(name) + ": " + e.what());
    }
  }();
  if constexpr (std::is_void_v<decltype(fn(db))>) {
    fn(db);
    transaction.commit();
  } else {
    auto result = fn(db);
    transaction.commit();
    return result;
  }
}

}  // namespace varnholt::host::KxCatalogFile
