#pragma once
// The operating system's file calls as the toolkit makes them, where no catalog is
// touched (a stat, a size, a modification time): UTF-8 paths in, std::filesystem below.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modules/client/KxHostCall.h"

namespace varnholt::client {

// The path of UTF-8 text, and the text of a path.
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& path);

// The file that a catalog path names on this machine: under WIN_ENV (Windows catalogs
// read elsewhere) a path with '\' that names nothing is read with '/' instead.
std::string fileSystemPath(lua_State* L, const std::string& path);

// "file", "directory", or nothing (missing, unreadable, anything else); follows links.
std::optional<std::string> fileKind(lua_State* L, const std::string& path);

}  // namespace varnholt::client
