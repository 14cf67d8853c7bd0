#pragma once
// What the image file face hands out and takes, for the other faces that read or apply
// what a file says of itself.
#include <lua.hpp>

#include <optional>

#include "host/media/KxImageIO.h"

namespace varnholt::lua {

// The options table at `index` (needMetadata, needThumbnail, needDevelopSettings,
// allowCMYK; an absent field keeps the host's default; none or nil: all defaults).
host::KxImageIO::InitialImageInfoOptions toInitialImageInfoOptions(lua_State* L, int index);

// Pushes {metadata = KxMetadata object, additionalInfo = {width, height, orientation,
// fileFormat, mimeType}}.                                                  [-0, +1]
void pushInitialImageInfo(lua_State* L, host::KxImageIO::InitialImageInfo info);

// The additional-info table at `index` as pushInitialImageInfo makes it; nothing for nil
// or none. Raises a Lua argument error for any other value.
std::optional<host::KxImageIO::AdditionalInfo> toAdditionalInfo(lua_State* L, int index);

}  // namespace varnholt::lua
