/*
 * Holds the fixed lists of image and video extensions, each built at its first call and kept until
 * the program ends, so the references stay valid. Entries must be lower case without the point:
 * fileFormatFor compares them with an extension already lowered that way.
 */
#include "host/media/KxImageIO.h"

namespace varnholt::host {

const std::vector<std::string>& KxImageIO::supportedExtensions() {
  static const std::vector<std::string> kExtensions = {
      // raster
      "jpg", "jpeg", "jpe", "png", "tif", "tiff", "gif", "bmp", "heic", "heif", "webp", "jp2", "avif",
      // layered documents
      "psd", "psb", "dsm",
      // camera raw
      "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "orf", "raf", "rw2", "pef", "srw", "erf",
      "kdc", "dcr", "mos", "mrw", "x3f", "3fr", "fff", "iiq", "rwl", "raw",
  };
  return kExtensions;
}

const std::vector<std::string>& KxVideoFileSupport::supportedVideoExtensions() {
  static const std::vector<std::string> kExtensions = {
      "mov", "mp4", "m4v", "avi", "mpg", "mpeg", "mpe", "m2t", "m2ts", "mts", "3gp", "3g2", "wmv", "mkv", "avchd",
  };
  return kExtensions;
}

}  // namespace varnholt::host
