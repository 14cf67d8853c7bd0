#include "host/files/KxOwnedFolder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace varnholt::host {
namespace {

constexpr const char* kLockName = "owner";

enum class Verdict { live, removed, noLock };

#if !defined(_WIN32)
// Removes `folder` (a real folder of this user) when its lock file is free.
Verdict removeIfUnowned(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return Verdict::live;
  int fd = ::open((folder / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Verdict::noLock;
  std::error_code ec;
  // Removed while we hold the lock, so its owner cannot be a live process.
  const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && fs::remove_all(folder, ec) > 0 && !ec;
  ::close(fd);
  return removed ? Verdict::removed : Verdict::live;
}
#endif

// Removes the folders in `parent` named with `prefix` whose lock is free and, with
// `unlockedToo`, those without a lock file that are old enough.
size_t removeUnowned(const fs::path& parent, const std::string& prefix, bool unlockedToo) {
  size_t removed = 0;
#if !defined(_WIN32)
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    if (entry.path().filename().string().starts_with(prefix)) candidates.push_back(entry.path());
  }
  for (const auto& folder : candidates) {
    const Verdict verdict = removeIfUnowned(folder);
    if (verdict == Verdict::removed) ++removed;
    if (verdict != Verdict::noLock || !unlockedToo) continue;
    // No lock file: its maker died between making the folder and locking it, or it
    // predates the locks. A minute is far longer than that gap.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) continue;
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_mtime);
    if (age > std::chrono::minutes(1) && fs::remove_all(folder, ec) > 0 && !ec) ++removed;
  }
#else
  (void)parent, (void)prefix, (void)unlockedToo;
#endif
  return removed;
}

}  // namespace

std::string KxOwnedFolder::temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

std::optional<KxOwnedFolder> KxOwnedFolder::make(const std::string& prefix) {
#if !defined(_WIN32)
  std::string pattern = (fs::path(temporaryFolder()) / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  const std::string lockPath = pattern + "/" + kLockName;
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return std::nullopt;
  }
  return KxOwnedFolder(pattern, fd);
#else
  (void)prefix;
  return std::nullopt;
#endif
}

std::optional<KxOwnedFolder> KxOwnedFolder::claim(const std::string& folder) {
#if !defined(_WIN32)
  // Locked under a private name, then moved into place.
  const std::string pending = folder + "/" + kLockName + "." + std::to_string(::getpid());
  const std::string lockPath = folder + "/" + kLockName;
  int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(pending.c_str(), lockPath.c_str()) != 0) {
    ::close(fd);
    ::unlink(pending.c_str());
    return std::nullopt;
  }
  return KxOwnedFolder(folder, fd);
#else
  (void)folder;
  return std::nullopt;
#endif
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
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);  // still locked meanwhile: nobody else takes it for abandoned
    path_.clear();
  }
#if !defined(_WIN32)
  if (lock_ >= 0) ::close(lock_);
#endif
  lock_ = -1;
}

size_t KxOwnedFolder::removeAbandoned(const std::string& prefix) {
  return removeUnowned(temporaryFolder(), prefix, true);
}

size_t KxOwnedFolder::removeAbandonedIn(const std::string& parent) { return removeUnowned(parent, "", false); }

}  // namespace varnholt::host
