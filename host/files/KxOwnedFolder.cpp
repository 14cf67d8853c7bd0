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

fs::path temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

}  // namespace

std::optional<KxOwnedFolder> KxOwnedFolder::make(const std::string& prefix) {
#if !defined(_WIN32)
  std::string pattern = (temporaryFolder() / (prefix + "XXXXXX")).string();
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
  size_t removed = 0;
#if !defined(_WIN32)
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (const auto& entry : fs::directory_iterator(temporaryFolder(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) candidates.push_back(entry.path());
  }
  for (const auto& folder : candidates) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const std::string lockPath = (folder / kLockName).string();
    int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      // Removed while we hold the lock, so its owner cannot be a live process.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && fs::remove_all(folder, ec) > 0 && !ec) ++removed;
      ::close(fd);
      continue;
    }
    // No lock file: its maker died between making the folder and locking it, or it
    // predates the locks. A minute is far longer than that gap.
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_mtime);
    if (age > std::chrono::minutes(1) && fs::remove_all(folder, ec) > 0 && !ec) ++removed;
  }
#else
  (void)prefix;
#endif
  return removed;
}

}  // namespace varnholt::host
