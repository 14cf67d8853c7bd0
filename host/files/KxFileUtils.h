#pragma once
// The host's file services. Paths are UTF-8 text; nothing here raises for a missing or
// unreadable path: the answers say so instead.
// exists and directoryEntries read a path spelled for Windows as KxPlatformPaths.h says.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnholt::host::KxFileUtils {

// "file" for a regular file, "directory" for a folder, nothing for a missing path or
// anything else (links are followed).
std::optional<std::string> exists(const std::string& path);

// The full paths of the folder's entries, sorted by name; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& path);

// Creates the folder and its missing parents; true when it exists afterwards.
bool ensureDirectoryExists(const std::string& path);

// `path` when nothing is there, else the first of "name 2.ext", "name 3.ext", ... that is free.
std::string uniquelyNamedFile(const std::string& path);

// Which file a path names: two identities are equal only for the same file on the same
// device, whatever its name is now.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of what is at `path` (a link itself, not its target); nothing when
// nothing is there or the platform cannot tell.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// Deletes a file, or a folder with everything in it; true when nothing is left at the path.
bool deletePath(const std::string& path);

}  // namespace varnholt::host::KxFileUtils
