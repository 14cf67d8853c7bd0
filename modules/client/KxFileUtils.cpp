#include "modules/client/KxFileUtils.h"

namespace varnholt::client::KxFileUtils {

std::optional<std::string> exists(lua_State* L, const std::string& path) {
  static const HostFunction kExists{"KxFileUtils", "exists"};  // on the per-image path
  StackGuard guard(L);
  pushHostFunction(L, kExists);
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  if (!lua_isstring(L, -1)) return std::nullopt;
  return lua::toText(L, -1);
}

}  // namespace varnholt::client::KxFileUtils
