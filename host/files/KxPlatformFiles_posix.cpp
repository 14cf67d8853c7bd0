/*
 * Answers the host's questions about folders, files, locks, the environment and the terminal with
 * POSIX calls, taking paths as bytes. Functions that can report failure do so by return value. The
 * locked-file functions share one descriptor: openLockedFile hands it out, readFileStart,
 * rewriteFile, isOwnPlainFile and isFileAt take it, and closeFile ends descriptor and lock
 * together. No state is kept between calls, though creationMask may briefly change the process's
 * mask.
 */
#include "host/files/KxPlatformFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace varnholt::host::platform {

const char kSeparator = '/';

namespace {
std::string env(const char* name, const std::string& fallback) {
  // Unset and empty count alike here, so an empty TMPDIR still gives /tmp; environment() below
  // keeps the two apart.
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}
}  // namespace

std::optional<std::string> standardFolder(const std::string& kind) {
  const std::string home = env("HOME", "/tmp");
  if (kind == "temp") return env("TMPDIR", "/tmp");
  if (kind == "pictures") return home + "/Pictures";
  if (kind == "desktop") return home + "/Desktop";
  if (kind == "documents") return home + "/Documents";
  if (kind == "kavroAppData") return env("XDG_DATA_HOME", home + "/.local/share") + "/Kavro";
  return std::nullopt;
}

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string pathText(const std::filesystem::path& path) { return path.string(); }

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// fflush must come first: it hands the C library's buffer to the kernel, and fsync can only push
// out what the kernel already has.
bool flushToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0; }

void syncParentFolder(const std::string& path) {
  std::error_code ec;
  // Made absolute first because a bare "a.txt" has an empty parent path, which open would refuse.
  std::filesystem::path parent = std::filesystem::absolute(std::filesystem::path(path), ec).parent_path();
  if (ec) return;
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool fileIsReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Making a file in a folder needs both rights.
bool folderIsWritable(const std::string& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

std::string makePrivateFolderParent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

bool ownedByThisUser(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::string makePrivateFolder(const std::string& namePrefix) {
  std::string pattern = makePrivateFolderParent() + "/" + namePrefix + "XXXXXX";
  // mkdtemp overwrites the six X in place, so it needs a writable, NUL-terminated copy; the folder
  // it makes has mode 0700.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

bool createPrivateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

bool createPrivateFile(const std::string& path) {
  // O_EXCL makes an existing name, even a dangling link, a failure, so true means this call
  // created the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<unsigned> permissionBits(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Keeps the nine rwx bits alone: st_mode 0100644 gives 0644, without the file type.
  return static_cast<unsigned>(info.st_mode & 0777);
}

bool setPermissionBits(const std::string& path, unsigned bits) {
  return ::chmod(path.c_str(), static_cast<mode_t>(bits & 0777)) == 0;
}

unsigned creationMask() {
  // Read where the system tells it: setting it to learn it would change it for every thread.
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return mask & 0777;
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask & 0777);
}

bool isOwnPlainFile(int fd) {
  struct stat info {};
  // Asking the open descriptor rather than a path ties the answer to the very file the caller
  // holds. A second hard link is refused, since a rewrite would show under that other name too.
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

const char* const kTerminalDevice = "/dev/tty";

long processID() { return static_cast<long>(::getpid()); }
const char* const kSeparators = "/";

bool samePathText(std::string_view a, std::string_view b) { return a == b; }

bool isTerminal(std::FILE* stream) { return ::isatty(fileno(stream)) != 0; }

bool writeText(std::FILE* stream, std::string_view utf8) {
  return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

void clearTerminalLine(std::FILE* stream) { std::fputs("\r\033[K", stream); }

std::tm utcTime(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  return tm;
}

std::optional<FileNumber> fileNumber(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileNumber{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A read-lock probe conflicts with write locks only, and F_GETLK sets no lock: it stores F_UNLCK
// when the range is free. This process's own locks are not reported. Closing any descriptor of a
// file drops the process's record locks on it, so call this only while holding none on the
// database.
bool anotherProcessWritesDatabase(const std::string& path) {
  constexpr off_t kPendingByte = 0x40000000;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kPendingByte;
  lock.l_len = 512;  // pending, reserved and the shared range
  bool locked = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// Tries the lock without waiting. An exclusive caller creates a missing file but does not truncate
// an existing one; busy becomes true only when another holder has the lock.
int openLockedFile(const std::string& path, bool exclusive, bool& busy) {
  busy = false;
  int fd = exclusive ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // close may change errno, so the flock error is kept and put back for the caller.
    const int error = errno;
    ::close(fd);
    busy = error == EWOULDBLOCK;
    errno = error;
    return -1;
  }
  return fd;
}

std::string readFileStart(int fd, std::size_t max) {
  std::string bytes;
  char buf[512];
  off_t at = 0;
  ssize_t n = 0;
  // pread leaves the file position alone. max is tested between chunks of up to 512 bytes, so max
  // 600 on a long file returns 1024 bytes.
  while (bytes.size() < max && (n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    bytes.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return bytes;
}

bool rewriteFile(int fd, const std::string& bytes) {
  // Truncating first leaves no old tail behind a shorter text; after a false result the old
  // contents may be gone.
  return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
         ::fsync(fd) == 0;
}

// Device and inode together identify a file. False means the path is gone or names another file,
// so a lock on fd no longer guards what the path names.
bool isFileAt(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

void closeFile(int fd) { ::close(fd); }

// O_NONBLOCK: a FIFO put in place of the file must not block the open.
SmallFile readSmallFile(const std::string& path, std::uint64_t maxSize) {
  using Outcome = SmallFile::Outcome;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {Outcome::missing, {}, {}};
    return {Outcome::failed, {}, std::strerror(errno)};
  }
  // Closes fd on each return below; the strerror text is built before that close can alter errno.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {Outcome::failed, {}, std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {Outcome::notRegular, {}, {}};
  if (static_cast<std::uint64_t>(st.st_size) > maxSize) return {Outcome::tooLarge, {}, {}};
  SmallFile out{Outcome::read, {}, {}};
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Outcome::failed, {}, std::strerror(errno)};
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<size_t>(n));
    // Checked again while reading because the file may grow after fstat; exactly maxSize bytes
    // still pass.
    if (out.bytes.size() > maxSize) return {Outcome::tooLarge, {}, {}};
  }
  return out;
}

}  // namespace varnholt::host::platform
