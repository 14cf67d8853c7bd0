// The script face of the host's metadata rows of an image, module KxImageMetadata:
//   KxImageMetadata.initializeMetadataForImage(image, metadata [, additionalInfo])
//     makes the image's metadata rows from a KxMetadata object; with the additionalInfo
//     table of KxImageIO.getInitialImageInfo the file's own facts go in too; raises when
//     the metadata cannot be applied
#include "host/catalog/KxImageMetadata.h"
#include "host/catalog/KxStoreProviderLua.h"
#include "host/media/KxImageIOLua.h"
#include "host/media/KxMetadataLua.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

// initializeMetadataForImage(image, metadata [, additionalInfo])          [-0, +0]
int lua_initializeMetadataForImage(lua_State* L) {
  auto& image = checkImage(L, 1);
  auto& metadata = checkMetadata(L, 2);
  const auto additionalInfo = toAdditionalInfo(L, 3);
  return guarded(L, [&] {
    host::KxImageMetadata::initializeMetadataForImage(image, metadata, additionalInfo);
    return 0;
  });
}

int openImageMetadata(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_initializeMetadataForImage);
  lua_setfield(L, -2, "initializeMetadataForImage");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxImageMetadata", openImageMetadata), true);

}  // namespace
}  // namespace varnholt::lua
