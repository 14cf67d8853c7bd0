/*
 * Keeps the extension lists by which the host tells its image and video types, each built on first
 * use and handed out by reference for the rest of the program. The image list takes in the camera
 * raw list, so an extension added to the raw list becomes supported and is recognised as raw at
 * once.
 */
#include "host/media/KxImageIO.h"

#include <algorithm>

namespace varnholt::host {

namespace {

const std::vector<std::string>& cameraRawExtensions() {
  static const std::vector<std::string> kExtensions = {
      "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "orf", "raf", "rw2", "pef", "srw", "erf",
      "kdc", "dcr", "mos", "mrw", "x3f", "3fr", "fff", "iiq", "rwl", "raw",
  };
  return kExtensions;
}

}  // namespace

bool KxImageIO::isCameraRawExtension(std::string_view extension) {
  const auto& raw = cameraRawExtensions();
  // The match is exact: "cr3" is found, "CR3" and ".cr3" are not, so callers lower the case and
  // drop the point first.
  return std::find(raw.begin(), raw.end(), extension) != raw.end();
}

const std::vector<std::string>& KxImageIO::supportedExtensions() {
  static const std::vector<std::string> kExtensions = [] {
    std::vector<std::string> all = {
        // raster
        "jpg", "jpeg", "jpe", "png", "tif", "tiff", "gif", "bmp", "heic", "heif", "webp", "jp2", "avif",
        // layered documents
        "psd", "psb", "dsm",
    };
    all.insert(all.end(), cameraRawExtensions().begin(), cameraRawExtensions().end());
    return all;
  }();
  return kExtensions;
}

const std::vector<std::string>& KxVideoFileSupport::supportedVideoExtensions() {
  static const std::vector<std::string> kExtensions = {
      "mov", "mp4", "m4v", "avi", "mpg", "mpeg", "mpe", "m2t", "m2ts", "mts", "3gp", "3g2", "wmv", "mkv", "avchd",
  };
  return kExtensions;
}

}  // namespace varnholt::host
