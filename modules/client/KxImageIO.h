#pragma once
// What the host knows of image and video files, through its KxImageIO and
// KxVideoFileSupport faces: the extensions it takes and a quick read of a file's
// orientation. Errors of the host are ScriptError.
#include <optional>
#include <string>
#include <vector>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxImageIO {

// KxImageIO.supportedExtensions(): the image extensions the host takes, as it gives them.
std::vector<std::string> supportedExtensions(lua_State* L);
// KxVideoFileSupport.supportedVideoExtensions(): the video extensions the host takes.
std::vector<std::string> supportedVideoExtensions(lua_State* L);
// KxImageIO.kNormalOrientation: the orientation code of an unrotated image.
std::string normalOrientation(lua_State* L);
// The orientation code that KxImageIO.readMetadataFromImage(path) gives; nothing when
// the file cannot be read or gives none.
std::optional<std::string> orientationOfImage(lua_State* L, const std::string& path);

}  // namespace varnholt::client::KxImageIO
