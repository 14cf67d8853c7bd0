#include "modules/client/KxConfiguration.h"

namespace varnholt::client::KxConfiguration {

bool isOn(lua_State* L, std::string_view section, std::string_view key) {
  StackGuard guard(L);
  pushHostFunction(L, "KxConfiguration", "isOn");
  lua::pushText(L, section);
  lua::pushText(L, key);
  lua::protectedCall(L, 2, 1);
  return lua_toboolean(L, -1) != 0;
}

}  // namespace varnholt::client::KxConfiguration
