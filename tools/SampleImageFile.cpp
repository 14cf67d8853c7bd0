/*
 * Builds small JPEGs in memory for sample data. A picture description is first turned into an RGB
 * gradient, which libjpeg compresses; Exiv2 then opens those bytes, adds the EXIF tags and gives
 * back the finished file. The damaged variant starts from that same finished file and spoils its
 * tail. Output depends on the description alone, apart from what the two libraries do, and
 * failures of either library leave as host::ScriptError.
 */
#include "tools/SampleImageFile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>

#include "host/script/ScriptError.h"

extern "C" {
#include <jpeglib.h>
}

namespace varnholt::tools {
namespace {

// libjpeg's default error handler exits the process; this one jumps back instead.
struct JpegError {
  // Must stay the first member: libjpeg only knows the address of mgr, and onJpegError casts that
  // address back to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  // libjpeg requires that error_exit never returns, so control goes back to the setjmp in
  // encodeRgb, which reports false.
  std::longjmp(err->jump, 1);
}

// Kept free of C++ objects with destructors: longjmp must not skip any.
bool encodeRgb(const unsigned char* rgb, int width, int height, unsigned char** out, unsigned long* outSize,
               char* message) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  err.message[0] = '\0';
  // Set before the first libjpeg call that can fail, since onJpegError needs a valid jump target.
  if (setjmp(err.jump)) {
    std::strncpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With *out null, libjpeg allocates the buffer itself and grows it as needed; the caller
  // releases it.
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(width) * 3;
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    auto* row = const_cast<JSAMPLE*>(rgb + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

std::vector<unsigned char> encodePixels(const SampleJpeg& picture) {
  // Checked before allocating: the largest picture needs 4096 * 4096 * 3 = 50331648 bytes.
  if (picture.width <= 0 || picture.height <= 0 || picture.width > 4096 || picture.height > 4096)
    throw host::ScriptError("sample image size out of range: " + std::to_string(picture.width) + "x" +
                            std::to_string(picture.height));
  // A gradient whose colours follow the seed, so files differ from one another.
  std::vector<unsigned char> rgb(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
  // Seeds that differ by a multiple of 251 give the same colours. With base 1, the pixel at x = 2,
  // y = 1 becomes 27, 20, 22.
  const auto base = static_cast<unsigned>(picture.pixelSeed % 251);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      size_t i = (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 3;
      rgb[i] = static_cast<unsigned char>((base + static_cast<unsigned>(x) * 13) & 0xff);
      rgb[i + 1] = static_cast<unsigned char>((base * 3 + static_cast<unsigned>(y) * 17) & 0xff);
      rgb[i + 2] = static_cast<unsigned char>((base * 7 + static_cast<unsigned>(x + y) * 5) & 0xff);
    }
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  char message[JMSG_LENGTH_MAX] = {};
  bool ok = encodeRgb(rgb.data(), picture.width, picture.height, &out, &outSize, message);
  std::vector<unsigned char> bytes;
  if (ok && out) bytes.assign(out, out + outSize);
  // The buffer comes from malloc inside libjpeg, hence free and not delete; null is fine here.
  std::free(out);
  if (!ok) throw host::ScriptError(std::string("could not encode a sample JPEG: ") + message);
  return bytes;
}

void initializeExiv2Once() {
  // Exiv2's XMP setup is not thread-safe, so concurrent callers wait until the first has done it.
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::XmpParser::initialize(); });
}

}  // namespace

std::vector<unsigned char> makeSampleJpeg(const SampleJpeg& picture) {
  if (picture.orientation < 1 || picture.orientation > 8)
    throw host::ScriptError("EXIF orientation out of range: " + std::to_string(picture.orientation));
  std::vector<unsigned char> pixels = encodePixels(picture);
  initializeExiv2Once();
  try {
    // The image works on the memory of pixels, which must therefore outlive it.
    auto image = Exiv2::ImageFactory::open(pixels.data(), pixels.size());
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("Varnholt");
    exif["Exif.Image.Model"] = std::string("Sample Camera");
    // The integer width picks the EXIF type: 16 bits store a SHORT, 32 bits a LONG.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(picture.orientation);
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(picture.width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(picture.height);
    if (!picture.dateTimeOriginal.empty()) {
      exif["Exif.Image.DateTime"] = picture.dateTimeOriginal;
      exif["Exif.Photo.DateTimeOriginal"] = picture.dateTimeOriginal;
    }
    image->setExifData(exif);
    image->writeMetadata();
    // The rewritten file lives in the image's own io, not in pixels, so it is read back from
    // there.
    auto& io = image->io();
    if (io.open() != 0) throw host::ScriptError("could not read back a sample JPEG");
    io.seek(0, Exiv2::BasicIo::beg);
    std::vector<unsigned char> bytes(io.size());
    auto got = io.read(bytes.data(), bytes.size());
    io.close();
    if (static_cast<size_t>(got) != bytes.size())
      throw host::ScriptError("could not read back a sample JPEG");
    return bytes;
  } catch (const Exiv2::Error& e) {
    throw host::ScriptError(std::string("could not write EXIF into a sample JPEG: ") + e.what());
  }
}

std::vector<unsigned char> makeDamagedJpeg(const SampleJpeg& picture) {
  std::vector<unsigned char> bytes = makeSampleJpeg(picture);
  // Keep the markers up to the EXIF block, then overwrite the rest with noise and cut it short.
  size_t keep = bytes.size() / 3;
  // A file of 900 bytes keeps its first 300 and ends after 364.
  bytes.resize(keep + 64);
  // The xorshift below would stay at zero forever from a zero state; setting the lowest bit
  // prevents that, so seeds 2 and 3 share their noise.
  std::uint64_t x = picture.pixelSeed | 1;
  for (size_t i = keep; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = static_cast<unsigned char>(x & 0xff);
  }
  return bytes;
}

}  // namespace varnholt::tools
