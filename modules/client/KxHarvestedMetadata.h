#pragma once
// The host's harvest of searchable metadata as the toolkit calls it (KxHarvestedMetadata).
#include <cstdint>
#include <string>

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
  lua_State* L_;
  Ref scope_;
};

}  // namespace varnholt::client::KxHarvestedMetadata
