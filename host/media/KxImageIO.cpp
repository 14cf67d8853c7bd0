#include "host/media/KxImageIO.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <filesystem>

#include "host/media/KxExiv2.h"
#include "host/media/KxHeif.h"
#include "host/media/KxLibRaw.h"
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

// The first bytes of the file, enough to know a HEIF file; empty when it cannot be read
// (the readers then say why).
std::string headOf(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(path, "rb"), std::fclose);
  if (!file) return {};
  std::string head(64, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  return head;
}

// A number as XMP keeps EXIF's: a short decimal, or 1/N for the exposure times cameras use.
std::string numberText(double value, bool asFraction) {
  char text[32];
  if (asFraction && value > 0 && value < 1) {
    const double n = std::round(1 / value);
    if (n >= 1 && std::abs(1 / n - value) <= 0.005 * value) {
      std::snprintf(text, sizeof text, "1/%.0f", n);
      return text;
    }
  }
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// What LibRaw read, where the metadata does not say it already; its artist only when
// exiv2 read nothing (for some formats it is the camera owner's name, no creator's).
void fillFromRaw(KxExiv2::XmpDocument& xmp, const KxLibRaw::RawFile& raw, bool alone) {
  auto fill = [&](const char* key, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    auto present = xmp.text(key);
    if (!present || present->empty()) xmp.setText(key, *value);
  };
  auto number = [](const std::optional<double>& v, bool fraction = false) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return numberText(*v, fraction);
  };
  fill("Xmp.tiff.Make", raw.make);
  fill("Xmp.tiff.Model", raw.model);
  if (!xmp.text("Xmp.photoshop.DateCreated")) fill("Xmp.exif.DateTimeOriginal", raw.captureTime);
  if (raw.iso) fill("Xmp.exif.ISOSpeedRatings", std::to_string(std::lround(*raw.iso)));
  fill("Xmp.exif.FNumber", number(raw.aperture));
  fill("Xmp.exif.ExposureTime", number(raw.shutter, true));
  fill("Xmp.exif.FocalLength", number(raw.focalLength));
  if (!xmp.text("Xmp.aux.Lens")) fill("Xmp.exifEX.LensModel", raw.lens);
  if (alone) fill("Xmp.dc.creator", raw.artist);
}

// A camera raw file: exiv2 for its metadata where it reads them, LibRaw for the size and
// orientation a raw converter gives and for the files exiv2 cannot read.
KxExiv2::FileInfo readRawFile(const std::string& path, bool wantMetadata) {
  std::optional<KxExiv2::FileInfo> fromExiv2;
  std::string exiv2Error;
  try {
    fromExiv2 = KxExiv2::readFile(path, wantMetadata);
  } catch (const ScriptError& e) {
    exiv2Error = e.what();
  }
  auto raw = KxLibRaw::read(path);
  if (!raw) {
    if (fromExiv2) return std::move(*fromExiv2);
    throw ScriptError(exiv2Error);
  }
  KxExiv2::FileInfo info;
  const bool alone = !fromExiv2 || !fromExiv2->hasExif;
  if (!alone) {
    info = std::move(*fromExiv2);
  } else {
    // What exiv2 made of it (a CR3 read as a video, say) is no photo's metadata.
    info = KxExiv2::readBlocks(path, {}, raw->xmp, wantMetadata);
    info.mimeType = "image/x-raw";
  }
  if (raw->width > 0 && raw->height > 0) {
    info.pixelWidth = raw->width;
    info.pixelHeight = raw->height;
  }
  if (raw->exifOrientation) info.exifOrientation = raw->exifOrientation;
  if (wantMetadata) fillFromRaw(info.metadata, *raw, alone);
  return info;
}

// The file read by the reader for its kind.
KxExiv2::FileInfo readAnyFile(const std::string& path, bool wantMetadata) {
  // No other reader may open what is no regular file (a pipe would never answer): exiv2's
  // reader refuses it with the host's words.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::fsPath(path), ec)) return KxExiv2::readFile(path, wantMetadata);
  const std::string head = headOf(path);
  if (KxHeif::isHeifFile(head)) {
    KxHeif::HeifFile heif = KxHeif::read(path);
    KxExiv2::FileInfo info = KxExiv2::readBlocks(path, heif.exif, heif.xmp, wantMetadata);
    info.mimeType = heif.mimeType;
    info.pixelWidth = heif.width;
    info.pixelHeight = heif.height;
    return info;
  }
  if (isCameraRawExtension(lowerExtension(path))) return readRawFile(path, wantMetadata);
  return KxExiv2::readFile(path, wantMetadata);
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
  KxExiv2::FileInfo file = readAnyFile(path, options.needMetadata);
  InitialImageInfo info;
  info.metadata = KxMetadata(std::move(file.metadata));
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
    KxExiv2::FileInfo file = readAnyFile(path, false);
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
