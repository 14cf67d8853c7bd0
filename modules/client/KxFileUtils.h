#pragma once
// The host's file utilities as the toolkit calls them (KxFileUtils), for paths that only
// the host can resolve (a Windows path read on another platform).
#include <optional>
#include <string>
#include <vector>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxFileUtils {

// "file", "directory", or nothing when the path names neither (or is empty). Raises
// ScriptError only when the host cannot be called.
std::optional<std::string> exists(lua_State* L, const std::string& path);

// A text that names what is at `path` (a link itself): the same text later means the
// same file is there. Nothing when nothing is there or the platform cannot tell.
std::optional<std::string> fileIdentity(lua_State* L, const std::string& path);

// Deletes the file (or folder) at `path`; true when nothing is left there.
bool deletePath(lua_State* L, const std::string& path);
// KxFileUtils.directoryEntries(path): the full paths of the folder's entries, in the
// host's order (a folder read with a Windows spelling gives them in that spelling);
// empty when it cannot be read. Raises ScriptError only when the host cannot be called.
std::vector<std::string> directoryEntries(lua_State* L, const std::string& path);

}  // namespace varnholt::client::KxFileUtils
