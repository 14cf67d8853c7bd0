/*
 * Tells the host about packets as they are written and asks it to harvest or forget them. A scope
 * object brackets one run: the constructor opens it at the host and the destructor closes it.
 */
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

WrittenPacketsScope::WrittenPacketsScope(lua_State* L) {
  StackGuard guard(L);
  pushHostFunction(L, "KxHarvestedMetadata", "beginWrittenPackets");
  lua::protectedCall(L, 0, 1);
  // The reference keeps the host's scope object alive after the guard clears the stack.
  scope_ = Ref(L, -1);
}

// Closes quietly because an exception must not leave a destructor.
WrittenPacketsScope::~WrittenPacketsScope() { callMethodQuietly(scope_, "close"); }

void harvestOneImage(KxLibraryImage& image) {
  static const HostFunction kHarvest{"KxHarvestedMetadata", "harvestOneImage"};
  lua_State* L = image.state();
  StackGuard guard(L);
  pushHostFunction(L, kHarvest);
  image.push();
  image.callHost(1, 0);
}

void forgetWrittenPackets(lua_State* L) {
  StackGuard guard(L);
  pushHostFunction(L, "KxHarvestedMetadata", "forgetWrittenPackets");
  lua::protectedCall(L, 0, 0);
}

}  // namespace varnholt::client::KxHarvestedMetadata
