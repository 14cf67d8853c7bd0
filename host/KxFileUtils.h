#pragma once
// The host's file services. Paths are UTF-8 text; nothing here raises for a missing or
// unreadable path: the answers say so instead.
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

// Deletes a file, or a folder with everything in it; true when nothing is left at the path.
bool deletePath(const std::string& path);

}  // namespace varnholt::host::KxFileUtils
