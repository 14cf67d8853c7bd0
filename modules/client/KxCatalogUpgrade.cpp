#include "modules/client/KxCatalogUpgrade.h"

namespace varnholt::client::KxCatalogUpgrade {

void holdIfAsked(lua_State* L, std::string_view point) {
  StackGuard guard(L);
  pushHostFunction(L, "KxCatalogUpgrade", "holdIfAsked");
  lua::pushText(L, point);
  lua::protectedCall(L, 1, 0);
}

}  // namespace varnholt::client::KxCatalogUpgrade
