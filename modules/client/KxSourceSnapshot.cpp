#include "modules/client/KxSourceSnapshot.h"

namespace varnholt::client {

namespace {
constexpr const char* kKind = "KxSourceSnapshot.snapshot";
}

SourceSnapshot::SourceSnapshot(lua_State* L, const std::string& path) : L_(L) {
  StackGuard guard(L);
  pushHostFunction(L, "KxSourceSnapshot", "take");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  snapshot_ = Ref(L, -1);
}

SourceSnapshot::~SourceSnapshot() {
  StackGuard guard(L_);
  snapshot_.push();
  lua_getfield(L_, -1, "release");
  lua_pushvalue(L_, -2);
  lua_pcall(L_, 1, 0, 0);  // a destructor must not raise; the collection releases it otherwise
}

void SourceSnapshot::verifyUnchanged() const {
  StackGuard guard(L_);
  snapshot_.push();
  pushMethod(L_, -1, kKind, "verifyUnchanged");
  lua_pushvalue(L_, -2);
  lua::protectedCall(L_, 1, 0);
}

}  // namespace varnholt::client
