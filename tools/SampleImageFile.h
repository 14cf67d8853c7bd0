#pragma once
// Tiny but real image files for the sample catalog: JPEGs carrying EXIF, and the damaged
// bytes a careless reader trips over.
#include <cstdint>
#include <string>
#include <vector>

namespace varnholt::tools {

struct SampleJpeg {
  int width = 16, height = 16;
  int orientation = 1;          // Exif.Image.Orientation, 1 to 8
  std::string dateTimeOriginal; // "YYYY:MM:DD HH:MM:SS"; empty: none written
  std::uint64_t pixelSeed = 0;  // picks the colours
};

// The bytes of a baseline JPEG with the EXIF of `picture`. Raises host::ScriptError when
// the encoder or the metadata writer fails.
std::vector<unsigned char> makeSampleJpeg(const SampleJpeg& picture);

// A JPEG that starts like one and then breaks off into garbage.
std::vector<unsigned char> makeDamagedJpeg(const SampleJpeg& picture);

}  // namespace varnholt::tools
