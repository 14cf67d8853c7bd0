#include "modules/client/KxFileUtils.h"

namespace varnholt::client::KxFileUtils {

std::optional<std::string> exists(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxFileUtils", "exists");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  if (!lua_isstring(L, -1)) return std::nullopt;
  return lua::toText(L, -1);
}

std::vector<std::string> directoryEntries(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxFileUtils", "directoryEntries");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  return lua::toStringArray(L, -1);
}

}  // namespace varnholt::client::KxFileUtils
