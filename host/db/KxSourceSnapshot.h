#pragma once
// One consistent view of a catalog that is only read (the organizer catalog) for the
// whole of a run: every step of the run, on any thread, and the summary read the same
// bytes, and a change of the file under the run fails it instead of mixing two catalogs.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/files/KxFileUtils.h"
#include "host/files/KxOwnedFolder.h"
#include "host/script/Value.h"

namespace varnholt::host {

// What the database service knows of a snapshot; shared by the snapshot's owners and the
// handles open on it.
struct SourceSnapshotState {
  std::string original;  // the file system path of the catalog
  std::string readPath;  // what handles open: the private copy, or the original
  std::optional<KxOwnedFolder> copy;
  // The original as it was when the snapshot was taken (read in place only).
  KxFileUtils::FileIdentity identity;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  std::uint32_t changeCounter = 0;
  std::atomic<bool> changed{false};
  // Set: statements on the snapshot stop (SQLITE_INTERRUPT) once it reads true.
  std::atomic<const std::atomic<bool>*> cancel{nullptr};
  // What SQLite's integrity check said of these bytes, by the check's text: the bytes do
  // not change while the snapshot lives, so a run's second check (the command's and the
  // conversion's) costs nothing. Guarded by verdictLock: handles of any thread share it.
  std::mutex verdictLock;
  std::map<std::string, std::vector<Value>> verdicts;
};

class KxSourceSnapshot {
 public:
  // Takes the snapshot of the catalog at `path` for this process; while an owner lives,
  // every read-only open of `path` (KxSQLiteDatabase, OpenMode::readOnly) reads it. A
  // catalog in WAL mode or with a journal is copied once into a private folder and made
  // a plain file there; any other is read in place, and every open verifies that it is
  // still the same file, unchanged (device, inode, size, modification time, change
  // counter). A second snapshot of a path that has one shares it.
  // Raises ScriptError with a sentence for the user: the file cannot be read, another
  // program is writing it, or the temporary folder has no room for the copy.
  explicit KxSourceSnapshot(const std::string& path);
  ~KxSourceSnapshot();
  KxSourceSnapshot(const KxSourceSnapshot&) = delete;
  KxSourceSnapshot& operator=(const KxSourceSnapshot&) = delete;

  bool readsPrivateCopy() const { return state_->copy.has_value(); }
  // Statements on the snapshot are interrupted once `*flag` is true; the flag must
  // outlive the snapshot's handles.
  void setCancelFlag(const std::atomic<bool>* flag) { state_->cancel.store(flag); }

  // Raises DatabaseError (SQLITE_ABORT) with a sentence for the user when the original
  // changed since the snapshot was taken (never for a private copy).
  void verifyUnchanged() const;

  // The snapshot of `path` in force in this process, if any.
  static std::shared_ptr<SourceSnapshotState> activeFor(const std::string& path);
  // Raises as verifyUnchanged does.
  static void verify(const SourceSnapshotState& state);

 private:
  std::string key_;
  std::shared_ptr<SourceSnapshotState> state_;
};

}  // namespace varnholt::host
