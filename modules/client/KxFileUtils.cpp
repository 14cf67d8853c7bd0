/*
 * Passes each file question to the host as one protected call with the path as its argument. The
 * two lookups that answer with text or nothing share a helper and a fast cached descriptor;
 * deletion and folder listing find their function by name.
 */
#include "modules/client/KxFileUtils.h"

namespace varnholt::client::KxFileUtils {

namespace {

// fn(path) of KxFileUtils, whose one result is text or nothing.
std::optional<std::string> textOf(lua_State* L, const HostFunction& function, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, function);
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  // A number passes this test as well as text; nil, a boolean or a table gives nothing.
  if (!lua_isstring(L, -1)) return std::nullopt;
  return lua::toText(L, -1);
}

}  // namespace

std::optional<std::string> exists(lua_State* L, const std::string& path) {
  static const HostFunction kExists{"KxFileUtils", "exists"};  // on the per-image path
  return textOf(L, kExists, path);
}

std::optional<std::string> fileIdentity(lua_State* L, const std::string& path) {
  // Must be static: its address is the cache key in the state's registry.
  static const HostFunction kIdentity{"KxFileUtils", "fileIdentity"};
  return textOf(L, kIdentity, path);
}

bool deletePath(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxFileUtils", "delete");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  return lua_toboolean(L, -1) != 0;
}

std::vector<std::string> directoryEntries(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxFileUtils", "directoryEntries");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  return lua::toStringArray(L, -1);
}

}  // namespace varnholt::client::KxFileUtils
