#pragma once
// The host's file utilities as the toolkit calls them (KxFileUtils), for paths that only
// the host can resolve (a Windows path read on another platform).
#include <optional>
#include <string>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxFileUtils {

// "file", "directory", or nothing when the path names neither (or is empty). Raises
// ScriptError only when the host cannot be called.
std::optional<std::string> exists(lua_State* L, const std::string& path);

}  // namespace varnholt::client::KxFileUtils
