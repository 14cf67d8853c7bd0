/*
 * Splits and joins path text by scanning characters, without touching the file system. The
 * splitting functions first drop trailing separators through trimmedEnd, then scan back to the
 * previous separator. pathExtension builds on lastPathComponent, and pathWithComponents folds its
 * list through stringByAppendingPathComponent. Only getStandardFilePath looks outside its
 * arguments, to the host settings and the platform.
 */
#include "host/files/KxPathUtils.h"

#include "host/app/KxHostSettings.h"
#include "host/files/KxPlatformFiles.h"

namespace varnholt::host::KxPathUtils {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The end of the path without its trailing separators (a lone root stays).
size_t trimmedEnd(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && isSeparator(path[end - 1])) --end;
  return end;
}

}  // namespace

std::string lastPathComponent(const std::string& path) {
  size_t end = trimmedEnd(path);
  if (end == 1 && isSeparator(path[0])) return path.substr(0, 1);
  size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return path.substr(start, end - start);
}

std::string stringByDeletingLastPathComponent(const std::string& path) {
  size_t end = trimmedEnd(path);
  size_t cut = end;
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  if (cut == 0) return "";
  // Drops the whole run of separators before the last component: "a//b" has cut 3, keep goes from
  // 2 to 1, and the result is "a".
  size_t keep = cut - 1;
  while (keep > 0 && isSeparator(path[keep - 1])) --keep;
  if (keep == 0) return path.substr(0, 1);  // the root
  return path.substr(0, keep);
}

std::string stringByAppendingPathComponent(const std::string& path, const std::string& component) {
  // An empty path adds no separator, so the component keeps any leading one and "/a" stays
  // absolute.
  if (path.empty()) return component;
  size_t start = 0;
  while (start < component.size() && isSeparator(component[start])) ++start;
  std::string out = path;
  if (!isSeparator(out.back())) out += platform::kSeparator;
  return out + component.substr(start);
}

std::string pathExtension(const std::string& path) {
  std::string last = lastPathComponent(path);
  auto dot = last.rfind('.');
  // Position 0 is a leading dot. "a.tar.gz" gives "gz", and "name." gives "".
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

std::string pathWithComponents(const std::vector<std::string>& components) {
  std::string out;
  // Leading empty components vanish, while a last empty one leaves a trailing separator.
  for (const auto& c : components) out = out.empty() ? c : stringByAppendingPathComponent(out, c);
  return out;
}

std::optional<std::string> getStandardFilePath(const std::string& kind) {
  if (kind == "kavroAppData" && !hostSettings().kavroAppDataFolder.empty()) return hostSettings().kavroAppDataFolder;
  return platform::standardFolder(kind);
}

}  // namespace varnholt::host::KxPathUtils
