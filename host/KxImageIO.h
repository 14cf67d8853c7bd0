#pragma once
// The host's image files: which file types it takes, and what it reads from a file.
// Distrust any data extracted from images: bad files give errors, never crashes.
#include <optional>
#include <string>
#include <vector>

namespace varnholt::host::KxImageIO {

// File extensions (lower case, without the point) of the image types the host takes:
// common raster formats, camera raw formats and layered image files.
const std::vector<std::string>& supportedExtensions();

}  // namespace varnholt::host::KxImageIO

namespace varnholt::host::KxVideoFileSupport {

// File extensions (lower case) of the video containers the host takes.
const std::vector<std::string>& supportedVideoExtensions();

}  // namespace varnholt::host::KxVideoFileSupport
