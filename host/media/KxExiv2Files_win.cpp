/*
 * Turns the path into a filesystem path first, whose wide text Exiv2 then opens.
 */
#include "host/media/KxExiv2Files.h"

#include "host/files/KxPlatformFiles.h"

namespace varnholt::host::KxExiv2 {

ImagePointer openImageFile(const std::string& path) {
  return Exiv2::ImageFactory::open(platform::fsPath(path).wstring(), false);
}

}  // namespace varnholt::host::KxExiv2
