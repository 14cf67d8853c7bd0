// The host's metadata and harvest faces as a script and as the toolkit's client use them.
#include <gtest/gtest.h>

#include "host/media/KxMetadata.h"
#include "host/script/LuaSupport.h"
#include "modules/client/KxHarvestedMetadata.h"
#include "modules/client/KxMetadata.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

// The chunk is asked for exactly one result, so index -1 is that result. The returned string is
// built before the guard's destructor runs, so the Lua value is still on the stack while it is
// read.
std::string runLua(const std::string& code) {
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  lua::runChunk(L, code, "=test", 1);
  return lua::toText(L, -1);
}

// Holds a rating and no GPS, so a test can tell the coordinates it set from what the packet
// brought along.
std::string packetWithRating() {
  host::KxMetadata metadata;
  metadata.setProperty("Xmp.xmp.Rating", "3");
  return metadata.serialize();
}

TEST(KxMetadataFace, ScriptsSetGPSAndReadItBackFromTheSerializedPacket) {
  // The packet sits in a level-two long bracket: quotes, newlines and a plain ]] inside it don't
  // end the Lua string, only ]==] would.
  EXPECT_EQ(runLua("local packet = [==[" + packetWithRating() + "]==]" + R"(
    local KxMetadata = import('KxMetadata')
    local m = KxMetadata.new(packet)
    assert(m:GPSLatitude() == nil and m:GPSLongitude() == nil)
    m:setGPSLatitude('37,46,29N')
    m:setGPSLongitude('122,25,9W')
    m:setProperty('Xmp.dc.format', 'image/jpeg')
    local again = KxMetadata.new(m:serialize())
    return table.concat({again:GPSLatitude(), again:GPSLongitude(), again:property('Xmp.xmp.Rating'),
                         again:property('Xmp.dc.format'), tostring(KxMetadata.new(''):isEmpty())}, ' ')
  )"),
            "37,46,29N 122,25,9W 3 image/jpeg true");
}

TEST(KxMetadataFace, BadXMPAndWrongArgumentsRaiseInTheScript) {
  EXPECT_NE(runLua("return select(2, pcall(import('KxMetadata').new, '<x:xmpmeta>not closed'))").find("bad XMP"),
            std::string::npos);
  // Called with a dot and m alone, the setter gets its object but no coordinate.
  EXPECT_NE(runLua("local m = import('KxMetadata').new() return select(2, pcall(m.setGPSLatitude, m))")
                .find("bad argument"),
            std::string::npos);
  // An empty table stands where a metadata object belongs and is refused; the next check passes a
  // real object in that place and succeeds.
  EXPECT_NE(runLua("return select(2, pcall(import('KxHarvestedMetadata').notePacketWritten, 1, '', {}))")
                .find("bad argument"),
            std::string::npos);
  EXPECT_EQ(runLua("local m = import('KxMetadata').new() "
                   "return tostring(pcall(import('KxHarvestedMetadata').notePacketWritten, 1, m:serialize(), m))"),
            "true");
}

TEST(KxMetadataClient, WritesThroughTheHostAndRaisesItsErrors) {
  lua_State* L = test::hostState();
  // Taken before the first client call and compared at the end, so the depth check also covers the
  // call that throws.
  const int top = lua_gettop(L);
  auto metadata = client::KxMetadata::fromXMP(L, packetWithRating());
  metadata.setGPSLatitude("33,52,7S");
  metadata.setGPSLongitude("151,12,33E");
  const std::string packet = metadata.serialize();
  client::KxHarvestedMetadata::notePacketWritten(L, 7, packet, metadata);

  const auto back = host::KxMetadata::fromXMP(packet);
  EXPECT_EQ(back.GPSLatitude(), "33,52,7S");
  EXPECT_EQ(back.GPSLongitude(), "151,12,33E");
  EXPECT_EQ(metadata.property("Xmp.xmp.Rating"), "3");
  EXPECT_EQ(client::KxMetadata::fromXMP(L, "").GPSLatitude(), std::nullopt);
  EXPECT_THROW(client::KxMetadata::fromXMP(L, "<x:xmpmeta>not closed"), client::ScriptError);
  EXPECT_EQ(lua_gettop(L), top) << "the client left values on the stack";
}

}  // namespace
}  // namespace varnholt
