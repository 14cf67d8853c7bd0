#include "host/files/KxOwnedFolder.h"

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "host/files/KxPlatformFiles.h"

namespace fs = std::filesystem;

namespace varnholt::host {
namespace {

constexpr const char* kLockName = "owner";

bool isThere(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(platform::fsPath(path), ec));
}

// Removes the folder; once more after its lock file is closed, since Windows keeps a
// folder whose file is still open.
bool removeFolder(const std::string& folder, int lock) {
  std::error_code ec;
  fs::remove_all(platform::fsPath(folder), ec);  // still locked meanwhile: nobody else takes it for abandoned
  if (lock >= 0) platform::closeFile(lock);
  if (isThere(folder)) fs::remove_all(platform::fsPath(folder), ec);
  return !isThere(folder);
}

enum class Verdict { live, removed, noLock };

// Removes `folder` (a real folder of this user) when its lock file is free.
Verdict removeIfUnowned(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(platform::fsPath(folder), ec)) || !platform::ownedByThisUser(folder))
    return Verdict::live;
  const std::string lockPath = folder + "/" + kLockName;
  if (!isThere(lockPath)) return Verdict::noLock;
  bool busy = false;
  int fd = platform::openLockedFile(lockPath, true, busy);
  // Removed while we hold the lock, so its owner cannot be a live process.
  return fd >= 0 && removeFolder(folder, fd) ? Verdict::removed : Verdict::live;
}

std::vector<std::string> entriesOf(const std::string& parent, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::fsPath(parent), ec)) {
    if (platform::pathText(entry.path().filename()).starts_with(prefix)) out.push_back(platform::pathText(entry.path()));
  }
  return out;
}

// Removes the folders in `parent` named with `prefix` whose lock is free and, with
// `unlockedToo`, those without a lock file that are old enough.
size_t removeUnowned(const std::string& parent, const std::string& prefix, bool unlockedToo) {
  size_t removed = 0;
  for (const auto& folder : entriesOf(parent, prefix)) {
    const Verdict verdict = removeIfUnowned(folder);
    if (verdict == Verdict::removed) ++removed;
    if (verdict != Verdict::noLock || !unlockedToo) continue;
    // No lock file: its maker died between making the folder and locking it, or it
    // predates the locks. A minute is far longer than that gap.
    std::error_code ec;
    const auto written = fs::last_write_time(platform::fsPath(folder), ec);
    if (!ec && fs::file_time_type::clock::now() - written > std::chrono::minutes(1) && removeFolder(folder, -1))
      ++removed;
  }
  return removed;
}

}  // namespace

std::string KxOwnedFolder::temporaryFolder() { return platform::makePrivateFolderParent(); }

std::optional<KxOwnedFolder> KxOwnedFolder::make(const std::string& prefix) {
  const std::string folder = platform::makePrivateFolder(prefix);
  if (folder.empty()) return std::nullopt;
  bool busy = false;
  int fd = platform::openLockedFile(folder + "/" + kLockName, true, busy);
  if (fd < 0) {
    removeFolder(folder, -1);
    return std::nullopt;
  }
  return KxOwnedFolder(folder, fd);
}

std::optional<KxOwnedFolder> KxOwnedFolder::claim(const std::string& folder) {
  // Locked under a private name, then moved into place.
  const std::string pending = folder + "/" + kLockName + "." + std::to_string(platform::processID());
  const std::string lockPath = folder + "/" + kLockName;
  if (isThere(pending)) return std::nullopt;
  bool busy = false;
  int fd = platform::openLockedFile(pending, true, busy);
  if (fd < 0) return std::nullopt;
  std::error_code ec;
  fs::rename(platform::fsPath(pending), platform::fsPath(lockPath), ec);
  if (ec) {
    fs::remove(platform::fsPath(pending), ec);
    platform::closeFile(fd);
    return std::nullopt;
  }
  return KxOwnedFolder(folder, fd);
}

KxOwnedFolder::~KxOwnedFolder() { remove(); }

KxOwnedFolder::KxOwnedFolder(KxOwnedFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {
  other.path_.clear();
}

KxOwnedFolder& KxOwnedFolder::operator=(KxOwnedFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    lock_ = std::exchange(other.lock_, -1);
    other.path_.clear();
  }
  return *this;
}

void KxOwnedFolder::remove() {
  if (!path_.empty()) removeFolder(path_, lock_);
  else if (lock_ >= 0) platform::closeFile(lock_);
  path_.clear();
  lock_ = -1;
}

size_t KxOwnedFolder::removeAbandoned(const std::string& prefix) {
  return removeUnowned(temporaryFolder(), prefix, true);
}

size_t KxOwnedFolder::removeAbandonedIn(const std::string& parent) { return removeUnowned(parent, "", false); }

}  // namespace varnholt::host
