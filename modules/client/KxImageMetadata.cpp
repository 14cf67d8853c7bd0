#include "modules/client/KxImageMetadata.h"

namespace varnholt::client::KxImageMetadata {
namespace {
const HostFunction kInitialize{"KxImageMetadata", "initializeMetadataForImage"};
}  // namespace

void initializeMetadataForImage(KxLibraryImage& image, const KxImageIO::InitialImageInfo& info) {
  lua_State* L = image.state();
  StackGuard guard(L);
  pushHostFunction(L, kInitialize);
  image.push();
  info.pushMetadataAndAdditionalInfo();
  image.callHost(3, 0);
}

void initializeMetadataForImage(KxLibraryImage& image, const KxMetadata& metadata) {
  lua_State* L = image.state();
  StackGuard guard(L);
  pushHostFunction(L, kInitialize);
  image.push();
  metadata.push();
  lua_pushnil(L);
  image.callHost(3, 0);
}

}  // namespace varnholt::client::KxImageMetadata
