/*
 * Asks the host for a file's digest in one protected call and copies the text out of the state.
 */
#include "modules/client/KxFileDigest.h"

namespace varnholt::client::KxFileDigest {

std::string sha256OfFile(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxFileDigest", "sha256OfFile");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  return lua::toText(L, -1);
}

}  // namespace varnholt::client::KxFileDigest
