#include "modules/client/KxHarvestedMetadata.h"

namespace varnholt::client::KxHarvestedMetadata {

void notePacketWritten(lua_State* L, std::int64_t image, const std::string& packet, const KxMetadata& metadata) {
  StackGuard guard(L);
  pushHostFunction(L, "KxHarvestedMetadata", "notePacketWritten");
  lua_pushnumber(L, static_cast<lua_Number>(image));
  lua::pushText(L, packet);
  metadata.push();
  lua::protectedCall(L, 3, 0);
}

}  // namespace varnholt::client::KxHarvestedMetadata
