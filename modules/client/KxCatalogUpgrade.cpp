#include "modules/client/KxCatalogUpgrade.h"

namespace varnholt::client::KxCatalogUpgrade {

void holdIfAsked(lua_State* L, std::string_view point) {
  static const HostFunction kHold{"KxCatalogUpgrade", "holdIfAsked"};
  StackGuard guard(L);
  if (!pushHostFunctionIfAny(L, kHold)) return;  // a host without the tests' hold never holds
  lua::pushText(L, point);
  lua::protectedCall(L, 1, 0);
}

}  // namespace varnholt::client::KxCatalogUpgrade
