// The script face of the host's harvest, module KxHarvestedMetadata:
//   KxHarvestedMetadata.harvestOneImage(image)   makes the image's harvested row, inside
//     the caller's write transaction; raises when the image's packet is not XMP
//   KxHarvestedMetadata.forgetWrittenPackets()   drops what notePacketWritten kept
//   KxHarvestedMetadata.notePacketWritten(image, packet, metadata)   the code that stored
//     `packet` for `image` from the KxMetadata object `metadata` says so, so the harvest
//     may spare itself a parse of it (kept only while a run's scope is in effect)
//   KxHarvestedMetadata.beginWrittenPackets() -> scope   a run's scope of noted packets,
//     which scope:close() (or its collection) ends; scopes nest
#include <cstdint>
#include <memory>
#include <string>

#include "host/catalog/KxHarvestedMetadata.h"
#include "host/catalog/KxStoreProviderLua.h"
#include "host/media/KxMetadataLua.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

// notePacketWritten(image, packet, metadata)                               [-0, +0]
int lua_notePacketWritten(lua_State* L) {
  const auto image = static_cast<std::int64_t>(luaL_checknumber(L, 1));
  size_t size = 0;
  const char* packet = luaL_checklstring(L, 2, &size);
  auto& metadata = checkMetadata(L, 3);
  return guarded(L, [&] {
    host::KxHarvestedMetadata::notePacketWritten(image, std::string(packet, size), metadata);
    return 0;
  });
}

// A scope is not movable: the userdata holds it by pointer, which close() empties.
using PacketsScope = std::unique_ptr<host::KxHarvestedMetadata::WrittenPacketsScope>;
constexpr const char* kScopeMeta = "KxHarvestedMetadata.writtenPackets";

// scope:close()                                                            [-0, +0]
int lua_closeScope(lua_State* L) {
  checkUserdata<PacketsScope>(L, 1, kScopeMeta).reset();
  return 0;
}

// beginWrittenPackets() -> scope                                           [-0, +1]
int lua_beginWrittenPackets(lua_State* L) {
  return guarded(L, [&] {
    static const luaL_Reg methods[] = {{"close", lua_closeScope}, {nullptr, nullptr}};
    pushUserdata(L, std::make_unique<host::KxHarvestedMetadata::WrittenPacketsScope>(), kScopeMeta, methods);
    return 1;
  });
}

// harvestOneImage(image)                                                   [-0, +0]
int lua_harvestOneImage(lua_State* L) {
  auto& image = checkImage(L, 1);
  return guarded(L, [&] {
    host::KxHarvestedMetadata::harvestOneImage(image);
    return 0;
  });
}

// forgetWrittenPackets()                                                   [-0, +0]
int lua_forgetWrittenPackets(lua_State* L) {
  return guarded(L, [&] {
    host::KxHarvestedMetadata::forgetWrittenPackets();
    return 0;
  });
}

int openHarvestedMetadata(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_harvestOneImage);
  lua_setfield(L, -2, "harvestOneImage");
  lua_pushcfunction(L, lua_forgetWrittenPackets);
  lua_setfield(L, -2, "forgetWrittenPackets");
  lua_pushcfunction(L, lua_notePacketWritten);
  lua_setfield(L, -2, "notePacketWritten");
  lua_pushcfunction(L, lua_beginWrittenPackets);
  lua_setfield(L, -2, "beginWrittenPackets");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxHarvestedMetadata", openHarvestedMetadata), true);

}  // namespace
}  // namespace varnholt::lua
