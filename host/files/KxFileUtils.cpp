/*
 * Looks up, lists, creates, names and deletes files and folders, passing an error_code to the file
 * system calls so that their failures do not throw. Only the lookup and the listing translate the
 * path with fileSystemPath first; the other functions use it as given.
 */
#include "host/files/KxFileUtils.h"

#include <algorithm>
#include <filesystem>

#include "host/files/KxPathUtils.h"
#include "host/files/KxPlatformFiles.h"
#include "host/files/KxPlatformPaths.h"

namespace fs = std::filesystem;
using varnholt::host::platform::fsPath;
using varnholt::host::platform::pathText;

namespace varnholt::host::KxFileUtils {

std::optional<std::string> exists(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  // Follows symbolic links, so a link to a file answers "file" and a dangling link answers
  // nothing.
  auto status = fs::status(fsPath(fileSystemPath(path)), ec);
  if (ec) return std::nullopt;
  if (fs::is_regular_file(status)) return "file";
  if (fs::is_directory(status)) return "directory";
  return std::nullopt;
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder read as a Windows path gives its entries in the same spelling.
  const std::string local = fileSystemPath(path);
  const bool windowsSpelling = local != path;
  const bool endsInSeparator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  for (fs::directory_iterator it(fsPath(local), ec), end; !ec && it != end; it.increment(ec)) {
    if (!windowsSpelling) out.push_back(pathText(it->path()));
    else out.push_back(path + (endsInSeparator ? "" : "\\") + pathText(it->path().filename()));
  }
  // The iterator's order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

bool ensureDirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(fsPath(path), ec);
  // The folder's presence decides, because create_directories also returns false when the folder
  // was already there.
  return fs::is_directory(fsPath(path), ec);
}

std::string uniquelyNamedFile(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling symbolic link still counts as a taken name.
  if (!fs::exists(fs::symlink_status(fsPath(path), ec))) return path;
  std::string folder = KxPathUtils::stringByDeletingLastPathComponent(path);
  std::string name = KxPathUtils::lastPathComponent(path);
  std::string ext = KxPathUtils::pathExtension(name);
  // Cuts off the extension and its dot: "a.jpg" leaves "a", and the first candidate is "a 2.jpg".
  std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
  for (int n = 2;; ++n) {
    std::string candidate = stem + " " + std::to_string(n) + (ext.empty() ? "" : "." + ext);
    std::string full = folder.empty() ? candidate : KxPathUtils::stringByAppendingPathComponent(folder, candidate);
    if (!fs::exists(fs::symlink_status(fsPath(full), ec))) return full;
  }
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  auto number = platform::fileNumber(path);
  if (!number) return std::nullopt;
  return FileIdentity{number->device, number->file};
}

bool deletePath(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::remove_all(fsPath(path), ec);
  // Success means nothing is left at the path, so one that never existed also gives true.
  return !fs::exists(fs::symlink_status(fsPath(path), ec));
}

}  // namespace varnholt::host::KxFileUtils
