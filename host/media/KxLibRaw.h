#pragma once
// Camera raw files through LibRaw, the one unit that includes it: the image's size as a
// raw converter puts it out, its orientation, and the camera's facts (for the raw files
// exiv2 cannot read, CR3 among them). Only the file's headers are read, never its
// pixels. Data read from files is distrusted. Every function may be called from any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace varnholt::host::KxLibRaw {

// Whether this build reads raw files through LibRaw.
bool available();

struct RawFile {
  std::int64_t width = 0;              // the converted image before its rotation; 0 when
  std::int64_t height = 0;             // the file does not say
  std::optional<int> exifOrientation;  // 1 to 8, the rotation the converter applies
  std::string make, model, lens, artist;  // empty when the file does not say
  std::optional<std::string> captureTime;  // "2021-05-12T12:21:21", the camera's clock
  std::optional<double> iso, aperture, shutter, focalLength;  // F number; seconds; mm
  std::string xmp;                     // the file's XMP packet, when LibRaw found one
};

// The file as LibRaw reads it; nothing when LibRaw cannot read it, or this build has no
// LibRaw. Never raises.
std::optional<RawFile> read(const std::string& path);

}  // namespace varnholt::host::KxLibRaw
