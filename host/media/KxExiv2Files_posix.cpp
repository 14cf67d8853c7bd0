/*
 * Hands the path to Exiv2 unchanged, as the bytes it holds.
 */
#include "host/media/KxExiv2Files.h"

namespace varnholt::host::KxExiv2 {

ImagePointer openImageFile(const std::string& path) { return Exiv2::ImageFactory::open(path); }

}  // namespace varnholt::host::KxExiv2
