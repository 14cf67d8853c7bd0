#include "modules/client/KxSourceSnapshot.h"

namespace varnholt::client {

namespace {
constexpr const char* kKind = "KxSourceSnapshot.snapshot";
}

SourceSnapshot::SourceSnapshot(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxSourceSnapshot", "take");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  snapshot_ = Ref(L, -1);
}

SourceSnapshot::~SourceSnapshot() { callMethodQuietly(snapshot_, "release"); }

void SourceSnapshot::verifyUnchanged() const {
  lua_State* L = snapshot_.state();
  StackGuard guard(L);
  snapshot_.push();
  pushMethod(L, -1, kKind, "verifyUnchanged");
  lua_pushvalue(L, -2);
  lua::protectedCall(L, 1, 0);
}

}  // namespace varnholt::client
