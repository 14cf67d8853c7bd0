/*
 * Keeps one process-wide table of catalog snapshots, so that owners of the same path share a
 * single state. The first owner records how the original looks, probes it through the database
 * service and either adopts the private copy or settles on reading in place. Later lookups find
 * that state by the path's key, and a check compares the file with what was recorded. The entry
 * goes with its last owner.
 */
#include "host/db/KxSourceSnapshot.h"

#include <fstream>
#include <map>
#include <mutex>

#include "host/db/KxSQLiteDatabase.h"
#include "host/files/KxPlatformFiles.h"
#include "host/files/KxPlatformPaths.h"

namespace fs = std::filesystem;

namespace varnholt::host {
namespace {

struct Registry {
  std::mutex mutex;
  struct Entry {
    std::shared_ptr<SourceSnapshotState> state;
    int owners = 0;
  };
  std::map<std::string, Entry> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The header's file change counter, which every commit in rollback mode moves on.
std::uint32_t changeCounter(const std::string& path) {
  std::ifstream in(platform::fsPath(path), std::ios::binary);
  unsigned char header[28] = {};
  // The counter is stored big-endian in bytes 24 to 27, so 00 00 01 02 gives 258. A file that is
  // unreadable or shorter than 28 bytes gives 0.
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  return static_cast<std::uint32_t>(header[24]) << 24 | static_cast<std::uint32_t>(header[25]) << 16 |
         static_cast<std::uint32_t>(header[26]) << 8 | header[27];
}

void recordOriginal(SourceSnapshotState& state) {
  std::error_code ec;
  state.identity = KxFileUtils::fileIdentity(state.original).value_or(KxFileUtils::FileIdentity{});
  state.size = fs::file_size(platform::fsPath(state.original), ec);
  state.modified = fs::last_write_time(platform::fsPath(state.original), ec);
  state.changeCounter = changeCounter(state.original);
}

std::shared_ptr<SourceSnapshotState> takeSnapshot(const std::string& path) {
  auto state = std::make_shared<SourceSnapshotState>();
  state->original = fileSystemPath(path);
  state->readPath = state->original;
  // Recorded before the probe opens the file, so that a change made meanwhile shows as a
  // difference at the next verify.
  recordOriginal(*state);
  {
    // The database service decides whether the file can be read in place; when it
    // cannot, the private copy it made becomes the run's.
    KxSQLiteDatabase probe(path, OpenMode::readOnly);
    if (probe.readsPrivateCopy()) state->copy = probe.takePrivateCopy();
  }
  if (state->copy) {
    state->readPath = state->copy->path() + "/catalog";
    // Folded into one plain file, the copy is read in place by every later handle.
    KxSQLiteDatabase copy(state->readPath, OpenMode::readWrite);
    copy.execScript("PRAGMA journal_mode = DELETE;");
  }
  return state;
}

}  // namespace

KxSourceSnapshot::KxSourceSnapshot(const std::string& path) : key_(absolutePathKey(fileSystemPath(path))) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (auto it = r.entries.find(key_); it != r.entries.end()) {
      ++it->second.owners;
      state_ = it->second.state;
      return;
    }
  }
  // Runs without the lock, so a long copy does not hold up other threads' lookups. Two threads may
  // both get here; the second to lock drops its own state and shares the first.
  auto state = takeSnapshot(path);
  std::lock_guard lock(r.mutex);
  auto& entry = r.entries[key_];
  if (!entry.state) entry.state = std::move(state);  // another thread may have been quicker
  ++entry.owners;
  state_ = entry.state;
}

KxSourceSnapshot::~KxSourceSnapshot() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(key_);
  // Whoever still holds the state keeps it alive after the entry is erased; the next snapshot of
  // this path starts afresh.
  if (it != r.entries.end() && --it->second.owners == 0) r.entries.erase(it);
}

void KxSourceSnapshot::verifyUnchanged() const { verify(*state_); }

std::shared_ptr<SourceSnapshotState> KxSourceSnapshot::activeFor(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.entries.empty()) return nullptr;
  auto it = r.entries.find(absolutePathKey(path));
  return it == r.entries.end() ? nullptr : it->second.state;
}

void KxSourceSnapshot::verify(const SourceSnapshotState& state) {
  if (state.copy) return;
  SourceSnapshotState now;
  now.original = state.original;
  recordOriginal(now);
  // One difference is enough. The change counter can reveal a commit that left size and
  // modification time alike, and a set `changed` flag fails the check even if the file matches
  // again.
  if (!state.changed.load() && now.identity == state.identity && now.size == state.size &&
      now.modified == state.modified && now.changeCounter == state.changeCounter)
    return;
  throw DatabaseError(SQLITE_ABORT, "the catalog " + state.original +
                                        " was changed or replaced by another program during the conversion; "
                                        "close that program and run the command again");
}

}  // namespace varnholt::host
