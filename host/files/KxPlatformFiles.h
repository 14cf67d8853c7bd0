#pragma once
// What the platforms' file systems do differently, behind one small interface; the rest of
// the host spells paths as UTF-8 text and reaches the file system through these (and
// std::filesystem with a path made by fsPath). On Windows a path goes to the system as
// UTF-16: its narrow calls would read the text in the ANSI code page and miss every
// name outside it. Implemented by KxPlatformFiles_posix.cpp and KxPlatformFiles_win.cpp.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt::host::platform {

// The separator of the paths the host joins.
extern const char kSeparator;
// The characters that separate the components of a path of this system: '\\' and '/' on
// Windows, '/' elsewhere.
extern const char* const kSeparators;
// Whether two paths of this system name the same place by their text: Windows compares
// names without letter case (as its file systems do) and takes '/' for '\\'; elsewhere
// the bytes must be equal.
bool samePathText(std::string_view a, std::string_view b);

// "temp", "pictures", "desktop", "documents" or "kavroAppData" as the platform places them
// (Windows: the shell's known folders; elsewhere under $HOME and the XDG folders).
std::optional<std::string> standardFolder(const std::string& kind);

// The file-system path of UTF-8 text, and back. On POSIX both keep the bytes.
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& path);

// std::fopen with a UTF-8 name; null (errno set) when it cannot be opened.
std::FILE* openFile(const std::string& path, const char* mode);
// Writes the file's buffered data through to the disk; false when that fails.
bool flushToDisk(std::FILE* file);
// Makes the folder entry of a new or renamed file at `path` durable (POSIX: syncs the
// folder; Windows journals names with the file, so nothing is needed there).
void syncParentFolder(const std::string& path);
// Whether this user may read the file (the system's own answer).
bool fileIsReadable(const std::string& path);
// Whether this user may make files in the folder (the system's own answer).
bool folderIsWritable(const std::string& path);
// A new folder only this user may read, in the temporary folder, named `namePrefix` and
// random characters; "" when none can be made.
std::string makePrivateFolder(const std::string& namePrefix);
// The folder makePrivateFolder makes its folders in (POSIX: $TMPDIR, else /tmp).
std::string makePrivateFolderParent();
// Whether this user owns what is at `path` (Windows: the user's own temporary folder holds
// only what is theirs, so always).
bool ownedByThisUser(const std::string& path);

// Makes a new folder at `path` that only this user may enter; false when something is
// there already or it cannot be made (Windows: the folder takes its parent's access).
bool createPrivateFolder(const std::string& path);
// Makes a new empty file at `path` that only this user may read and write; false when
// something is there already (errno EEXIST) or it cannot be made.
bool createPrivateFile(const std::string& path);
// The file's permission bits (0777 of its mode); nothing when they cannot be read, and
// always nothing on Windows, whose files carry no such bits.
std::optional<unsigned> permissionBits(const std::string& path);
// Sets them; false when that fails (Windows: true, there is nothing to set).
bool setPermissionBits(const std::string& path, unsigned bits);
// The bits the process takes away from every file it creates (POSIX umask; Windows: 0).
unsigned creationMask();
// Whether the open file is a plain file of this user with no other name: a file another
// user made, or linked there, is not ours to adopt (Windows: a plain file).
bool isOwnPlainFile(int fd);

// The environment variable as UTF-8 text; nothing when it is not set.
std::optional<std::string> environment(const char* name);

// The console device a program writes to past redirected output ("/dev/tty"; Windows: "CONOUT$").
extern const char* const kTerminalDevice;

long processID();
// Whether `stream` shows on a terminal (Windows: a console; the NUL device is none).
bool isTerminal(std::FILE* stream);

// Writes UTF-8 text to `stream`, after what the stream holds already. A Windows console
// gets it as UTF-16 (WriteConsoleW), so every character shows whatever code page the
// console has; anything else, and every stream elsewhere, gets the bytes. A sequence
// that is no valid UTF-8 shows as U+FFFD on a console. False when the write fails.
bool writeText(std::FILE* stream, std::string_view utf8);
// Moves the terminal's cursor to the start of its line and clears the line: with escape
// sequences where the terminal takes them (Windows: a console with virtual-terminal
// processing, which is turned on here), with the console's own calls on an older console.
void clearTerminalLine(std::FILE* stream);
std::tm utcTime(std::time_t time);

// The device and file number of what is at `path` (a link itself, not its target).
struct FileNumber {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
};
std::optional<FileNumber> fileNumber(const std::string& path);

// A lock file as a descriptor of the C runtime, locked without waiting: exclusive (opened
// for writing, created when missing) or shared (an existing file, read only). -1 when it
// cannot be had: with `busy` set when another holder has the lock, else errno says why.
// The lock lies beyond the file's text, so holders of either kind may read it.
int openLockedFile(const std::string& path, bool exclusive, bool& busy);
// The file's first bytes (at most `max`), read from its start.
std::string readFileStart(int fd, std::size_t max);
// Replaces the file's text and writes it through to the disk; false when that fails.
bool rewriteFile(int fd, const std::string& bytes);
// Whether the open file is still the file at `path`.
bool isFileAt(int fd, const std::string& path);
// Closes the descriptor, which lets go of its lock.
void closeFile(int fd);

// Whether another process holds SQLite's write lock on the database file (a writer in
// rollback mode, or a WAL database in exclusive locking mode); false when unknown.
bool anotherProcessWritesDatabase(const std::string& path);

// A whole small file, read without blocking on what is no regular file (a FIFO).
struct SmallFile {
  enum class Outcome { read, missing, notRegular, tooLarge, failed } outcome = Outcome::failed;
  std::string bytes;
  std::string problem;  // the system's text when failed
};
SmallFile readSmallFile(const std::string& path, std::uint64_t maxSize);

}  // namespace varnholt::host::platform
