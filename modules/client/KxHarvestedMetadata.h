#pragma once
// The host's harvest of searchable metadata as the toolkit calls it (KxHarvestedMetadata).
#include <cstdint>
#include <string>

#include "modules/client/KxLibraryImage.h"
#include "modules/client/KxMetadata.h"

namespace varnholt::client::KxHarvestedMetadata {

// Tells the host that `packet`, written from `metadata`, is now image's stored XMP, so
// its harvest may take what it needs from `metadata` instead of parsing the packet.
// Raises ScriptError when the host refuses the call.
void notePacketWritten(lua_State* L, std::int64_t image, const std::string& packet, const KxMetadata& metadata);

// A run's scope of noted packets (beginWrittenPackets): what is noted while it lives is
// this run's alone and goes with it.
class WrittenPacketsScope {
 public:
  explicit WrittenPacketsScope(lua_State* L);
  ~WrittenPacketsScope();
  WrittenPacketsScope(const WrittenPacketsScope&) = delete;
  WrittenPacketsScope& operator=(const WrittenPacketsScope&) = delete;

 private:
  Ref scope_;
};

// KxHarvestedMetadata.harvestOneImage(image): the image's harvested row, inside the
// caller's write transaction. Raises ScriptError when the image's packet cannot be
// harvested, DatabaseError when the catalog fails.
void harvestOneImage(KxLibraryImage& image);

// KxHarvestedMetadata.forgetWrittenPackets(): what notePacketWritten told the host goes.
void forgetWrittenPackets(lua_State* L);

}  // namespace varnholt::client::KxHarvestedMetadata
