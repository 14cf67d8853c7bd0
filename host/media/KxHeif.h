#pragma once
// HEIF files (HEIC, AVIF and their kin) through libheif, the one unit that includes it:
// the primary image's size and its EXIF and XMP blocks, which the exiv2 adapter then
// reads as it reads any other file's. Only the file's boxes are read, never its pixels.
// Data read from files is distrusted: a damaged file gives an error, never a crash.
// Every function may be called from any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt::host::KxHeif {

// Whether this build reads HEIF files (it was built with libheif).
bool available();

// Whether `head`, the first bytes of a file (32 or more, when the file has them), are
// those of a HEIF-family file: an ISO media file whose brands are HEIF's or AVIF's. A
// camera's raw file in the same container (CR3) is not one.
bool isHeifFile(std::string_view head);

struct HeifFile {
  std::string mimeType;               // "image/heic", "image/avif" or "image/heif"
  std::int64_t width = 0;             // the primary image as stored, before the rotation
  std::int64_t height = 0;            // the file asks for; 0 when it does not say
  std::string exif;                   // the EXIF block from its TIFF header on; empty when none
  std::string xmp;                    // the XMP packet; empty when none
};

// Reads the file's boxes. Raises ScriptError naming the file when libheif refuses it, or
// when this build has no libheif.
HeifFile read(const std::string& path);

}  // namespace varnholt::host::KxHeif
