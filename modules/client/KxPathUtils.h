#pragma once
// The host's path text work as the toolkit calls it (KxPathUtils), where the host's
// reading of a path decides (a Windows spelling read on another platform). Each raises
// ScriptError only when the host cannot be called.
#include <string>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxPathUtils {

std::string lastPathComponent(lua_State* L, const std::string& path);
std::string stringByDeletingLastPathComponent(lua_State* L, const std::string& path);
// The extension without its dot; "" when there is none.
std::string pathExtension(lua_State* L, const std::string& path);

}  // namespace varnholt::client::KxPathUtils
