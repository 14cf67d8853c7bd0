#pragma once
// The host's image files: which file types it takes, and what it reads from a file.
// Distrust any data extracted from images: bad files give errors, never crashes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/media/KxMetadata.h"

namespace varnholt::host::KxImageIO {

// File extensions (lower case, without the point) of the image types the host takes:
// common raster formats, camera raw formats and layered image files.
const std::vector<std::string>& supportedExtensions();
// Whether the extension (lower case, without the point) is one of a camera raw format's.
bool isCameraRawExtension(std::string_view extension);

// Orientation codes: how the stored pixels are turned for display. Name the edges of the
// stored image A (top), B (right), C (bottom), D (left); a code is the edge shown at the
// top followed by the edge shown at the right. By EXIF orientation value:
//   1 "AB" normal                      2 "AD" mirrored left to right
//   3 "CD" turned 180 degrees          4 "CB" mirrored top to bottom
//   5 "DC" mirrored along the diagonal from top left (transposed)
//   6 "DA" turned 90 degrees clockwise 7 "BA" mirrored along the other diagonal (transversed)
//   8 "BC" turned 90 degrees counter-clockwise
inline constexpr const char* kNormalOrientation = "AB";
// The code of an EXIF orientation value; nothing outside 1 to 8.
std::optional<std::string> orientationCodeForExif(int exifOrientation);
// The EXIF orientation value of a code; nothing for an unknown code.
std::optional<int> exifOrientationForCode(std::string_view code);

// What to read from a file. Only metadata is read; the other flags are accepted for the
// callers' sake (no thumbnails or develop settings are made here).
struct InitialImageInfoOptions {
  bool needMetadata = true;
  bool needThumbnail = false;
  bool needDevelopSettings = false;
  bool allowCMYK = false;
};

// What the host learns about a file besides its metadata.
struct AdditionalInfo {
  // Pixels as stored, before the orientation turns them; 0 when the file does not say. A
  // camera raw file's are those of the image a raw converter makes of it (LibRaw's).
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string orientation = kNormalOrientation;
  std::string fileFormat;   // "JPG", "PNG", "TIFF", "DNG", "RAW", "PSD", ... as Kavro_images.fileFormat
  std::string mimeType;
};

struct InitialImageInfo {
  KxMetadata metadata;  // EXIF and IPTC as XMP, the file's own XMP over them
  AdditionalInfo additionalInfo;
};

// Reads a file's metadata: HEIF files (HEIC, AVIF) through libheif, camera raw files
// through exiv2 with LibRaw for their size and orientation and for what exiv2 cannot
// read (CR3, for one), every other file through exiv2. Raises ScriptError naming the file
// when it cannot be read: it is missing, a folder, empty, of no known type, or damaged. An unreadable XMP packet inside an
// otherwise readable file does not raise here: it is the metadata's defect().
InitialImageInfo getInitialImageInfo(const std::string& path, const InitialImageInfoOptions& options = {});

// A file's metadata record as a quick read gives it.
struct ImageMetadataRecord {
  std::optional<std::string> orientation;  // the code, when the file gives a valid one
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// The file's record, or nothing when it cannot be read. Never raises.
std::optional<ImageMetadataRecord> readMetadataFromImage(const std::string& path);

}  // namespace varnholt::host::KxImageIO

namespace varnholt::host::KxVideoFileSupport {

// File extensions (lower case) of the video containers the host takes.
const std::vector<std::string>& supportedVideoExtensions();

}  // namespace varnholt::host::KxVideoFileSupport
