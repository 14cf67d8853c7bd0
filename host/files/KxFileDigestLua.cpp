// The script face of the host's file digests:
//   KxFileDigest.sha256OfFile(path) -> lower-case hex; raises naming the file when it
//     cannot be opened or read
#include <string>

#include "host/files/KxFileDigest.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

// sha256OfFile(path) -> text                                             [-0, +1]
int lua_sha256OfFile(lua_State* L) {
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  return guarded(L, [&] {
    const std::string digest = host::KxFileDigest::sha256OfFile(std::string(path, length));
    lua_pushlstring(L, digest.data(), digest.size());
    return 1;
  });
}

int openFileDigest(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_sha256OfFile);
  lua_setfield(L, -2, "sha256OfFile");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxFileDigest", openFileDigest), true);

}  // namespace
}  // namespace varnholt::lua
