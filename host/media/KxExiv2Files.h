#pragma once
// How the metadata library opens an image file, the one platform difference of KxExiv2
// (KxExiv2Files_posix.cpp, KxExiv2Files_win.cpp). Included by the exiv2 adapter only.
#include <exiv2/exiv2.hpp>

#include <string>

namespace varnholt::host::KxExiv2 {

using ImagePointer = decltype(Exiv2::ImageFactory::open(std::string()));

// The image at the UTF-8 `path`; on Windows opened by its UTF-16 name, so names outside
// the ANSI code page are found. Raises Exiv2::Error as the library does.
ImagePointer openImageFile(const std::string& path);

}  // namespace varnholt::host::KxExiv2
