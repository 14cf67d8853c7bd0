/*
 * Settles the cheap cases in memory first, then probes the disk, and swaps separators in a copy as
 * the last resort.
 */
#include "host/files/KxPlatformPaths.h"

#include <algorithm>
#include <filesystem>

#include "host/app/KxHostSettings.h"
#include "host/files/KxPlatformFiles.h"

namespace varnholt::host {

std::string fileSystemPath(const std::string& path) {
#if defined(_WIN32)
  return path;
#else
  if (!hostSettings().winEnv || path.find('\\') == std::string::npos) return path;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link whose name holds a backslash still
  // counts.
  if (std::filesystem::exists(std::filesystem::symlink_status(platform::fsPath(path), ec))) return path;
  std::string local = path;
  std::replace(local.begin(), local.end(), '\\', '/');
  return local;
#endif
}

}  // namespace varnholt::host
