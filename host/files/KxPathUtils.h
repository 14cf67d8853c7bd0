#pragma once
// The host's path text services. Both '/' and '\' separate components (the organizer's
// paths come from either platform); joined paths use the platform's separator ('\\' on
// Windows, '/' elsewhere).
#include <optional>
#include <string>
#include <vector>

namespace varnholt::host::KxPathUtils {

// "a/b/c.jpg" gives "c.jpg"; trailing separators are ignored ("a/b/" gives "b").
std::string lastPathComponent(const std::string& path);
// "a/b/c.jpg" gives "a/b"; "/a" gives "/"; "a" gives "".
std::string stringByDeletingLastPathComponent(const std::string& path);
// "a/b" and "c" give "a/b/c" (one separator between them).
std::string stringByAppendingPathComponent(const std::string& path, const std::string& component);
// The text after the last '.' of the last component, without it; "" when there is none
// (a leading dot, as in ".profile", starts no extension).
std::string pathExtension(const std::string& path);
// The components joined with '/'; a first component "/" makes an absolute path.
std::string pathWithComponents(const std::vector<std::string>& components);

// "temp", "pictures", "desktop", "documents" or "kavroAppData" (the host setting
// kavroAppDataFolder when it is set); nothing for another kind.
std::optional<std::string> getStandardFilePath(const std::string& kind);

}  // namespace varnholt::host::KxPathUtils
