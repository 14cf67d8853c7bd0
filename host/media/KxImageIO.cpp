/*
 * Turns what KxExiv2::readFile reports about a file into the host's records. The full read keeps
 * the metadata and derives a format name from the MIME type and the extension; the quick read
 * takes only orientation and size and turns failures into an empty result. Both translate
 * orientation through one code table.
 */
#include "host/media/KxImageIO.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "host/media/KxExiv2.h"
#include "host/files/KxPlatformFiles.h"
#include "host/files/KxStringUtils.h"
#include "host/script/ScriptError.h"

namespace varnholt::host::KxImageIO {
namespace {

// The index is the EXIF value less one: EXIF 6 is kCodes[5], "DA". Both conversions rely on this
// order.
constexpr std::array<const char*, 8> kCodes = {"AB", "AD", "CD", "CB", "DC", "DA", "BA", "BC"};

std::string lowerExtension(const std::string& path) {
  std::string ext = platform::pathText(platform::fsPath(path).extension());
  // extension() keeps its point: "A.NEF" gives ".NEF", then "NEF", then "nef". A name without an
  // extension stays empty.
  if (!ext.empty()) ext.erase(0, 1);
  return KxStringUtils::asciiLower(ext);
}

std::string fileFormatFor(const std::string& mimeType, const std::string& extension) {
  // Tested before the MIME type, so a .dng file is "DNG" whatever type is reported for it.
  if (extension == "dng") return "DNG";
  if (mimeType == "image/jpeg") return "JPG";
  if (mimeType == "image/png") return "PNG";
  if (mimeType == "image/x-photoshop") return "PSD";
  if (mimeType == "image/gif") return "GIF";
  if (mimeType == "image/webp") return "WEBP";
  if (mimeType == "image/heif" || mimeType == "image/heic" || mimeType == "image/avif") return "HEIC";
  // The extension must agree here: image/tiff with "nef" falls through to the list below and
  // becomes "RAW".
  if (mimeType == "image/tiff" && (extension == "tif" || extension == "tiff")) return "TIFF";
  // Camera raw files are TIFF-like or of their own type; the extension tells them apart.
  const auto& supported = supportedExtensions();
  if (std::find(supported.begin(), supported.end(), extension) != supported.end()) return "RAW";
  return "unset";
}

}  // namespace

std::optional<std::string> orientationCodeForExif(int exifOrientation) {
  if (exifOrientation < 1 || exifOrientation > 8) return std::nullopt;
  return kCodes[static_cast<size_t>(exifOrientation - 1)];
}

std::optional<int> exifOrientationForCode(std::string_view code) {
  for (size_t i = 0; i < kCodes.size(); ++i) {
    if (code == kCodes[i]) return static_cast<int>(i + 1);
  }
  return std::nullopt;
}

InitialImageInfo getInitialImageInfo(const std::string& path, const InitialImageInfoOptions& options) {
  KxExiv2::FileInfo file = KxExiv2::readFile(path, options.needMetadata);
  InitialImageInfo info;
  info.metadata = KxMetadata(std::move(file.metadata));
  // An unreadable XMP packet travels with the metadata as its defect, while size and type are
  // still filled in.
  if (file.xmpDefect) info.metadata.setDefect(*file.xmpDefect);
  AdditionalInfo& extra = info.additionalInfo;
  extra.width = file.pixelWidth;
  extra.height = file.pixelHeight;
  if (file.exifOrientation) extra.orientation = *orientationCodeForExif(*file.exifOrientation);
  extra.mimeType = file.mimeType;
  extra.fileFormat = fileFormatFor(file.mimeType, lowerExtension(path));
  return info;
}

std::optional<ImageMetadataRecord> readMetadataFromImage(const std::string& path) {
  try {
    KxExiv2::FileInfo file = KxExiv2::readFile(path, false);
    ImageMetadataRecord record;
    if (file.exifOrientation) record.orientation = orientationCodeForExif(*file.exifOrientation);
    record.width = file.pixelWidth;
    record.height = file.pixelHeight;
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace varnholt::host::KxImageIO
