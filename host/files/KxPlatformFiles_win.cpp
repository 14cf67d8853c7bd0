/*
 * Carries out the host's file, lock, environment and console work through Win32 calls, converting
 * between the host's UTF-8 and the system's UTF-16 with wide and narrow. Handles needed for one
 * call sit in a Handle that closes them. openLockedFile instead moves its handle into a C
 * descriptor, which osHandle lends to the functions that check, read or rewrite the file until
 * closeFile. Both openLockedFile and createPrivateFile translate Win32 errors into errno. Console
 * output passes through consoleOf, which decides between UTF-16 console calls and the plain
 * stream.
 */
#include "host/files/KxPlatformFiles.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "kernel/tamsil/KxUnicode.h"

namespace varnholt::host::platform {
namespace {

// Text that is no valid UTF-8 (a name from a damaged catalog) becomes an empty path,
// which the file system refuses like any missing file.
std::wstring wide(std::string_view utf8) {
  int err = 0;
  std::u16string w = tamsil::UTF8ToUTF16(utf8, &err);
  // wchar_t is 16 bits on Windows, so the UTF-16 units are copied one for one, surrogate pairs
  // included.
  return std::wstring(w.begin(), w.end());
}

std::string narrow(std::wstring_view w) {
  int err = 0;
  return tamsil::UTF16ToUTF8(std::u16string(w.begin(), w.end()), &err);
}

// Has the system allocate the message, hence the cast of a pointer's address and the LocalFree.
// IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no arguments to fill them. A
// code without a message gives "system error " and its number; the trailing line break and full
// stop are cut so the text fits inside a sentence.
std::string systemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? narrow(std::wstring_view(text, n)) : "system error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out;
}

// Owns one file handle for a scope. Copying is deleted because two owners would close the same
// handle twice. The test is against INVALID_HANDLE_VALUE, not null, since that is how CreateFileW
// reports failure.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// Opens an existing file with full sharing, so looking at it neither fails because another program
// has it open for writing nor stops others from renaming or deleting it meanwhile. The caller owns
// the handle.
HANDLE openForReading(const std::string& path, DWORD flags) {
  return CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

}  // namespace

const char kSeparator = '\\';
const char* const kSeparators = "\\/";

// Compares without regard to case, after fsPath has turned '/' into '\': "C:/Pics" and "c:\pics"
// are the same. It is a comparison of text alone, so ".." and links are not resolved.
bool samePathText(std::string_view a, std::string_view b) {
  std::wstring x = fsPath(a).native(), y = fsPath(b).native();
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

std::optional<std::string> standardFolder(const std::string& kind) {
  if (kind == "temp") {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // On success n counts the characters without the final NUL; a larger value is the size the
    // buffer would have needed, and the buffer then holds no path.
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    std::string out = narrow(std::wstring_view(buffer, n));
    if (out.size() > 3 && out.back() == '\\') out.pop_back();  // a drive root keeps its separator
    return out;
  }
  const KNOWNFOLDERID* id = kind == "pictures"       ? &FOLDERID_Pictures
                            : kind == "desktop"      ? &FOLDERID_Desktop
                            : kind == "documents"    ? &FOLDERID_Documents
                            : kind == "kavroAppData" ? &FOLDERID_RoamingAppData
                                                     : nullptr;
  if (!id) return std::nullopt;
  wchar_t* path = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &path))) out = narrow(path);
  // The buffer belongs to the caller even when the lookup fails; freeing null does nothing.
  CoTaskMemFree(path);
  if (out && kind == "kavroAppData") *out += "\\Kavro";
  return out;
}

// Separators in Windows' own spelling: '/' is one on Windows, and some calls (a rooted
// "/folder/file" under Wine's C runtime) find the file only by its '\' spelling.
std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(wide(utf8)).make_preferred(); }
std::string pathText(const std::filesystem::path& path) { return narrow(path.native()); }

std::FILE* openFile(const std::string& path, const char* mode) {
  std::wstring m(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(wide(path).c_str(), m.c_str());
}

bool flushToDisk(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

void syncParentFolder(const std::string&) {}

// The C runtime gives these modes no names: 4 asks for reading, and the 2 in folderIsWritable for
// writing.
bool fileIsReadable(const std::string& path) { return _waccess(wide(path).c_str(), 4) == 0; }

bool folderIsWritable(const std::string& path) { return _waccess(wide(path).c_str(), 2) == 0; }

std::string makePrivateFolderParent() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string() : pathText(temp);
}

// The answer is constant, even for a missing path, so it cannot serve as a test that something
// exists.
bool ownedByThisUser(const std::string&) { return true; }

std::string makePrivateFolder(const std::string& namePrefix) {
  const std::string parent = makePrivateFolderParent();
  if (parent.empty()) return {};
  const std::filesystem::path temp = fsPath(parent);
  std::random_device device;
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = namePrefix;
    // The remainder runs from 0 to 35, over the 26 letters and 10 digits, and so stops short of
    // the array's closing NUL.
    for (int i = 0; i < 8; ++i) name += kChars[device() % 36];
    std::filesystem::path dir = temp / fsPath(name);
    // The user's own temporary folder already keeps other users out.
    if (CreateDirectoryW(dir.c_str(), nullptr)) return pathText(dir);
    // A taken name is worth another try with fresh characters; any other error would meet the next
    // name as well, so it ends the search at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

bool createPrivateFolder(const std::string& path) { return CreateDirectoryW(wide(path).c_str(), nullptr) != 0; }

// CREATE_NEW refuses an existing file, so true means this call made it. On failure errno tells
// EEXIST for a taken name from EACCES for everything else.
bool createPrivateFile(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
  }
  CloseHandle(h);
  return true;
}

// The permission functions have neutral answers here: no bits to read, a successful no-op for
// setting them, and an empty mask. Shared callers must accept nullopt as an ordinary result.
std::optional<unsigned> permissionBits(const std::string&) { return std::nullopt; }
bool setPermissionBits(const std::string&, unsigned) { return true; }
unsigned creationMask() { return 0; }

std::optional<std::string> environment(const char* name) {
  // The wide lookup keeps characters that the process's ANSI code page could not hold. An unset
  // name gives nullopt.
  const wchar_t* v = _wgetenv(wide(name).c_str());
  if (!v) return std::nullopt;
  return narrow(v);
}

const char* const kTerminalDevice = "CONOUT$";

long processID() { return static_cast<long>(GetCurrentProcessId()); }
namespace {
// The console behind `stream`, or null when it goes elsewhere (_isatty also says yes to NUL).
HANDLE consoleOf(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode succeeds for console handles only, which makes it the test; the mode itself is
  // not used.
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

// Turns on virtual-terminal processing of the console once; whether it has it (Windows
// 10 and later, Wine's console; not the console of older systems).
bool takesSequences(HANDLE console) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // The present bits are kept and two added. A console that does not know the sequences refuses
  // the call, and that refusal is the answer; on success the new mode stays on.
  return SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
}  // namespace

bool isTerminal(std::FILE* stream) { return consoleOf(stream) != nullptr; }

// A file or pipe gets the UTF-8 bytes as they are. A console gets UTF-16 through WriteConsoleW, so
// the text shows correctly whatever the console's code page is.
bool writeText(std::FILE* stream, std::string_view utf8) {
  HANDLE console = consoleOf(stream);
  if (!console) return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  // WriteConsoleW goes past the stream's buffer, so text buffered earlier must leave first or it
  // would appear after this text.
  std::fflush(stream);
  // MultiByteToWideChar treats a length of zero as an error, so empty text has to return here.
  if (utf8.empty()) return true;
  // Invalid sequences become U+FFFD, as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
  // Older consoles refuse large writes; pieces end between surrogate pairs.
  constexpr size_t kPiece = 8192;
  for (size_t at = 0; at < text.size();) {
    size_t count = std::min(kPiece, text.size() - at);
    // Example: with 10000 units and a high surrogate at index 8191, the first piece shrinks to
    // 8191 units and the second begins with the whole pair.
    if (at + count < text.size() && IS_HIGH_SURROGATE(text[at + count - 1])) --count;
    DWORD written = 0;
    // Success with nothing written also counts as failure, since the loop would otherwise never
    // advance.
    if (!WriteConsoleW(console, text.data() + at, static_cast<DWORD>(count), &written, nullptr) || written == 0)
      return false;
    // Moves on by what was really written, so a partly accepted piece is continued from where it
    // stopped.
    at += written;
  }
  return true;
}

void clearTerminalLine(std::FILE* stream) {
  HANDLE console = consoleOf(stream);
  if (!console || takesSequences(console)) {
    // The sequence between two returns: Wine's console takes it in as characters, which
    // its terminal reads as the sequence, and would wrap them like text at the line's end.
    writeText(stream, "\r\033[2K\r");
    return;
  }
  std::fflush(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  // Without sequences the row is blanked by hand: on a buffer 80 cells wide with the cursor in row
  // 12, 80 spaces are filled in from column 0 of row 12, then the cursor returns there. Filling
  // does not move the cursor, so the last call is needed.
  const COORD start{0, info.dwCursorPosition.Y};
  DWORD written = 0;
  FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X), start, &written);
  FillConsoleOutputAttribute(console, info.wAttributes, static_cast<DWORD>(info.dwSize.X), start, &written);
  SetConsoleCursorPosition(console, start);
}

std::tm utcTime(std::time_t time) {
  std::tm tm{};
  // Microsoft's gmtime_s takes the destination first, the reverse of gmtime_r.
  gmtime_s(&tm, &time);
  return tm;
}

std::optional<FileNumber> fileNumber(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Backup semantics let a folder be opened too, and the reparse flag opens a link itself instead
  // of its target, as lstat does on POSIX.
  Handle file(openForReading(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  BY_HANDLE_FILE_INFORMATION info{};
  if (file.h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.h, &info)) return std::nullopt;
  // Volume serial and file index together identify the file. The high half is widened before the
  // shift, as a 32-bit value cannot be shifted by 32; high 1 and low 5 give 0x100000005.
  return FileNumber{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

namespace {
// The handle is only lent: the descriptor still owns it, so it must not go to CloseHandle.
HANDLE osHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
}  // namespace

// Tries the lock without waiting and returns a descriptor that owns both file and lock, or -1 with
// errno set. An exclusive caller creates a missing file but keeps the contents of an existing one.
// A link is opened as itself, which isOwnPlainFile then turns down.
int openLockedFile(const std::string& path, bool exclusive, bool& busy) {
  busy = false;
  // Shared deletion: the holder removes the file while it still holds the lock.
  HANDLE h = CreateFileW(wide(path).c_str(), exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         exclusive ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    errno = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return -1;
  }
  // Windows locks are mandatory: a byte far past the text keeps reads open to everyone.
  OVERLAPPED at{};
  // The high half set to 1 places the locked byte at offset 4 GiB; a lock may lie beyond the end
  // of the file.
  at.OffsetHigh = 1;
  if (!LockFileEx(h, (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    // Read before CloseHandle, which may replace the last error.
    busy = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(h);
    errno = busy ? EWOULDBLOCK : EACCES;
    return -1;
  }
  // On success the descriptor takes over the handle, and closing it closes both; on failure the
  // handle is still ours to close.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), exclusive ? 0 : _O_RDONLY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// Judges the open file by its kind and link count: a folder, link, device or file with a second
// hard link is refused. The owner plays no part here.
bool isOwnPlainFile(int fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(osHandle(fd)) == FILE_TYPE_DISK && GetFileInformationByHandle(osHandle(fd), &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && info.nNumberOfLinks == 1;
}

std::string readFileStart(int fd, std::size_t max) {
  std::string bytes;
  char buf[512];
  for (;;) {
    OVERLAPPED at{};
    // Each read names its own offset: 0, 512, 1024 and so on for full chunks. As max is tested
    // between chunks, max 600 on a long file returns 1024 bytes. A failed read ends the loop with
    // what was gathered so far.
    at.Offset = static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (bytes.size() >= max || !ReadFile(osHandle(fd), buf, sizeof buf, &n, &at) || n == 0) break;
    bytes.append(buf, n);
  }
  return bytes;
}

bool rewriteFile(int fd, const std::string& bytes) {
  HANDLE h = osHandle(fd);
  LARGE_INTEGER zero{};
  DWORD written = 0;
  // SetEndOfFile cuts at the file pointer, which readFileStart may have moved, so the pointer goes
  // to 0 first; the write then starts there too. After a false result the old contents may be
  // gone.
  return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
         WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size() &&
         FlushFileBuffers(h);
}

bool isFileAt(int fd, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(osHandle(fd), &info)) return false;
  // This opens the path a second time beside fd, which works because openLockedFile shares
  // reading, writing and deletion. A path that no longer exists gives false.
  auto named = fileNumber(path);
  return named && named->device == info.dwVolumeSerialNumber &&
         named->file == ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

void closeFile(int fd) { _close(fd); }

// SQLite on Windows takes its write locks as exclusive byte-range locks on the pending and
// reserved bytes: a shared lock there is refused while another connection writes.
bool anotherProcessWritesDatabase(const std::string& path) {
  Handle file(openForReading(path, FILE_ATTRIBUTE_NORMAL));
  if (file.h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  // Two bytes are probed, 0x40000000 and 0x40000001. Without the exclusive flag the request is for
  // a shared lock, so other readers probing at the same time do not disturb each other.
  at.Offset = 0x40000000;
  if (!LockFileEx(file.h, LOCKFILE_FAIL_IMMEDIATELY, 0, 2, 0, &at)) return GetLastError() == ERROR_LOCK_VIOLATION;
  // Getting the lock means nobody is writing; it is given back at once, as holding it would keep a
  // writer from starting.
  UnlockFileEx(file.h, 0, 2, 0, &at);
  return false;
}

SmallFile readSmallFile(const std::string& path, std::uint64_t maxSize) {
  using Outcome = SmallFile::Outcome;
  // With backup semantics a folder opens as well and is reported as notRegular below, rather than
  // as a failed open.
  Handle file(openForReading(path, FILE_FLAG_BACKUP_SEMANTICS));
  if (file.h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {Outcome::missing, {}, {}};
    return {Outcome::failed, {}, systemText(code)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return {Outcome::notRegular, {}, {}};
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxSize) return {Outcome::tooLarge, {}, {}};
  SmallFile out{Outcome::read, {}, {}};
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, buffer, sizeof buffer, &n, nullptr)) return {Outcome::failed, {}, systemText(GetLastError())};
    if (n == 0) break;
    out.bytes.append(buffer, n);
    // The size was checked before reading, but the file is shared with writers and may have grown
    // since; exactly maxSize bytes still pass.
    if (out.bytes.size() > maxSize) return {Outcome::tooLarge, {}, {}};
  }
  return out;
}

}  // namespace varnholt::host::platform
