/*
 * Recognises HEIF and AVIF files by their first bytes and, where libheif is built in, takes from
 * one its type name, the primary image's size and its first usable EXIF and XMP blocks, without
 * decoding pixels. read() checks the head with isHeifFile, then lets libheif read the same open
 * file through callbacks that share one Reader. A file that cannot be opened or parsed raises
 * ScriptError, while an unusable metadata block is merely passed over. Without libheif,
 * recognition still works but read() always throws.
 */
#include "host/media/KxHeif.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/files/KxPlatformFiles.h"
#include "host/script/ScriptError.h"

#if VARNHOLT_HAVE_LIBHEIF
#include <libheif/heif.h>
#endif

namespace varnholt::host::KxHeif {
namespace {

// The caller makes sure that at + 4 bytes exist. The cast keeps bytes from 0x80 up from being
// sign-extended into the higher bits; 00 00 00 18 gives 24.
std::uint32_t bigEndian32(std::string_view bytes, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// HEIF's and AVIF's brands (ISO/IEC 23008-12, AV1 image format); "crx " and the video
// brands are not among them.
bool isImageBrand(std::string_view brand) {
  static constexpr std::array<std::string_view, 12> kBrands = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                                "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
  for (auto b : kBrands) {
    if (brand == b) return true;
  }
  return false;
}

}  // namespace

bool isHeifFile(std::string_view head) {
  // Sixteen bytes hold the box size, "ftyp", the major brand and the minor version, so the fixed
  // offsets below stay in range.
  if (head.size() < 16 || head.substr(4, 4) != "ftyp") return false;
  const std::uint32_t boxSize = bigEndian32(head, 0);
  if (boxSize < 16) return false;
  const std::string_view major = head.substr(8, 4);
  // Refused before the compatible brands are looked at, so listing "mif1" among them does not let
  // such a file in.
  if (major == "crx ") return false;
  if (isImageBrand(major)) return true;
  // Compatible brands follow the minor version, as far as the box and the head reach.
  const size_t end = std::min<size_t>(boxSize, head.size());
  // With a box of 24 bytes and a head of 32, the brands at 16 and 20 are tried; the bytes from 24
  // on belong to the next box.
  for (size_t at = 16; at + 4 <= end; at += 4) {
    if (isImageBrand(head.substr(at, 4))) return true;
  }
  return false;
}

#if VARNHOLT_HAVE_LIBHEIF

namespace {

// Blocks larger than this are no camera's or editor's metadata: a damaged size.
constexpr size_t kMaxMetadataBlock = 64u << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libheif reads through these, so that the file is opened by its UTF-8 name on every
// platform and only the boxes it asks for are read.
struct Reader {
  std::FILE* file;
  std::int64_t size;
};
std::int64_t getPosition(void* user) {
  return static_cast<std::int64_t>(std::ftell(static_cast<Reader*>(user)->file));
}
// Zero means success to libheif, so a short read counts as a failure.
int readBytes(void* data, size_t size, void* user) {
  return std::fread(data, 1, size, static_cast<Reader*>(user)->file) == size ? 0 : 1;
}
int seekTo(std::int64_t position, void* user) {
  return std::fseek(static_cast<Reader*>(user)->file, static_cast<long>(position), SEEK_SET);
}
// The file is complete on disk, so there is never anything to wait for: with a size of 1000,
// target 1000 is reached and 1001 is beyond the end.
heif_reader_grow_status waitForFileSize(std::int64_t target, void* user) {
  return target <= static_cast<Reader*>(user)->size ? heif_reader_grow_status_size_reached
                                                     : heif_reader_grow_status_size_beyond_eof;
}

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// Goes by the major brand alone: "mif1" gives image/heif even when "heic" is among the compatible
// brands. Needs a head that isHeifFile accepted.
std::string mimeTypeOf(std::string_view head) {
  const std::string_view major = head.substr(8, 4);
  if (major == "avif" || major == "avis") return "image/avif";
  if (major.substr(0, 3) == "hei" || major.substr(0, 3) == "hev") return "image/heic";
  return "image/heif";
}

}  // namespace

bool available() { return true; }

HeifFile read(const std::string& path) {
  File file(platform::openFile(path, "rb"));
  if (!file) throw ScriptError("cannot open image file: " + path);
  Reader reader{file.get(), 0};
  // The size must be known before libheif starts, since waitForFileSize answers from it.
  if (std::fseek(file.get(), 0, SEEK_END) != 0 || (reader.size = std::ftell(file.get())) < 0 ||
      std::fseek(file.get(), 0, SEEK_SET) != 0)
    throw ScriptError("cannot read image file " + path);
  std::string head(32, '\0');
  // Cut to the bytes really read, so that a shorter file is judged by its true length.
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  std::fseek(file.get(), 0, SEEK_SET);
  if (!isHeifFile(head)) throw ScriptError("cannot read image file " + path + ": not a HEIF file");

  // Shared by all calls; what belongs to one call travels in the Reader passed beside it.
  static const heif_reader kReader = [] {
    heif_reader r{};
    r.reader_api_version = 1;
    r.get_position = getPosition;
    r.read = readBytes;
    r.seek = seekTo;
    r.wait_for_file_size = waitForFileSize;
    return r;
  }();
  // Declared after the file and the reader, and so freed before them; the image handle below goes
  // first of all.
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) throw ScriptError("cannot read image file " + path + ": out of memory");
  auto fail = [&](const heif_error& e) {
    return ScriptError("cannot read image file " + path + ": " + (e.message ? e.message : "damaged HEIF file"));
  };
  heif_error e = heif_context_read_from_reader(context.get(), &kReader, &reader, nullptr);
  if (e.code != heif_error_Ok) throw fail(e);
  heif_image_handle* raw = nullptr;
  e = heif_context_get_primary_image_handle(context.get(), &raw);
  if (e.code != heif_error_Ok) throw fail(e);
  std::unique_ptr<heif_image_handle, HandleRelease> handle(raw);

  HeifFile out;
  out.mimeType = mimeTypeOf(head);
  // The stored size ('ispe'); the file's rotation is told by its orientation, as for JPEGs.
  int width = heif_image_handle_get_ispe_width(handle.get());
  int height = heif_image_handle_get_ispe_height(handle.get());
  if (width <= 0 || height <= 0) {
    width = heif_image_handle_get_width(handle.get());
    height = heif_image_handle_get_height(handle.get());
  }
  if (width > 0 && height > 0) {
    out.width = width;
    out.height = height;
  }

  const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
  if (count <= 0) return out;
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
  // Keeps only the IDs that were filled in: of 3 announced and 2 listed, 2 remain, and a negative
  // result leaves none.
  ids.resize(static_cast<size_t>(std::max(0, std::min(listed, count))));
  for (heif_item_id id : ids) {
    const std::string type = heif_image_handle_get_metadata_type(handle.get(), id);
    const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
    const bool isExif = type == "Exif";
    const bool isXmp = type == "mime" && contentType && std::string_view(contentType) == "application/rdf+xml";
    if (!isExif && !isXmp) continue;
    // A block skipped further down leaves its field empty, so a later one of the same kind can
    // still fill it.
    if ((isExif && !out.exif.empty()) || (isXmp && !out.xmp.empty())) continue;  // the first of each
    const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    if (size == 0 || size > kMaxMetadataBlock) continue;
    std::string block(size, '\0');
    if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) continue;
    if (isXmp) {
      out.xmp = std::move(block);
      continue;
    }
    // The block begins with the offset of the TIFF header from the end of that number.
    if (block.size() < 4) continue;
    // Held in 64 bits so that adding 4 cannot wrap round, even for FF FF FF FF.
    const std::uint64_t offset = bigEndian32(block, 0);
    // At least one byte must remain: offset 6 puts the TIFF header at byte 10, so a block of 10
    // bytes is passed over.
    if (offset + 4 >= block.size()) continue;
    out.exif = block.substr(static_cast<size_t>(offset) + 4);
  }
  return out;
}

#else

bool available() { return false; }

HeifFile read(const std::string& path) {
  throw ScriptError("cannot read image file " + path + ": this build reads no HEIF files");
}

#endif

}  // namespace varnholt::host::KxHeif
