#include "modules/client/KxPathUtils.h"

namespace varnholt::client::KxPathUtils {
namespace {

std::string call(lua_State* L, const char* member, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxPathUtils", member);
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  if (!lua_isstring(L, -1)) throw ScriptError(std::string("the host's KxPathUtils.") + member + " gave no text");
  return lua::toText(L, -1);
}

}  // namespace

std::string lastPathComponent(lua_State* L, const std::string& path) { return call(L, "lastPathComponent", path); }

std::string stringByDeletingLastPathComponent(lua_State* L, const std::string& path) {
  return call(L, "stringByDeletingLastPathComponent", path);
}

std::string pathExtension(lua_State* L, const std::string& path) { return call(L, "pathExtension", path); }

}  // namespace varnholt::client::KxPathUtils
