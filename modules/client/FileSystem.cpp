/*
 * Converts between UTF-8 text and file system paths, and looks up what a catalog path names.
 * fileKind sends its path through fileSystemPath and then fsPath before asking the system. Lookups
 * take an error code, so a missing or unreadable file gives an answer, not an exception.
 */
#include "modules/client/FileSystem.h"

#include <algorithm>

#include "kernel/tamsil/KxUnicode.h"
#include "modules/client/KxHostSettings.h"

namespace varnholt::client {

namespace fs = std::filesystem;

fs::path fsPath(std::string_view utf8) {
#if defined(_WIN32)
  // Converted and spelled exactly as the host names files (tamsil's UTF-16, backslashes):
  // through the runtime's char8_t path the copy missed files under a non-ASCII folder.
  const std::u16string utf16 = tamsil::UTF8ToUTF16(utf8, nullptr);
  return fs::path(std::wstring(utf16.begin(), utf16.end())).make_preferred();
#else
  return fs::path(utf8);
#endif
}

std::string pathText(const fs::path& path) {
#if defined(_WIN32)
  const std::wstring& wide = path.native();
  return tamsil::UTF16ToUTF8(std::u16string(wide.begin(), wide.end()), nullptr);
#else
  return path.string();
#endif
}

std::string fileSystemPath(lua_State* L, const std::string& path) {
#if defined(_WIN32)
  (void)L;
  return path;
#else
  if (path.find('\\') == std::string::npos || !winEnv(L)) return path;
  std::error_code ec;
  // A backslash is a legal name character outside Windows, so the path as written wins if it
  // exists. symlink_status does not follow links: a dangling link counts as existing. Otherwise
  // C:\a\b.jpg becomes C:/a/b.jpg, returned without a further check.
  if (fs::exists(fs::symlink_status(fsPath(path), ec))) return path;
  std::string local = path;
  std::replace(local.begin(), local.end(), '\\', '/');
  return local;
#endif
}

std::optional<std::string> fileKind(lua_State* L, const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const auto status = fs::status(fsPath(fileSystemPath(L, path)), ec);
  if (ec) return std::nullopt;
  if (fs::is_regular_file(status)) return "file";
  if (fs::is_directory(status)) return "directory";
  return std::nullopt;
}

}  // namespace varnholt::client
