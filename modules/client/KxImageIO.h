#pragma once
// What the host knows of image and video files, through its KxImageIO and
// KxVideoFileSupport faces: the extensions it takes and a quick read of a file's
// orientation. Errors of the host are ScriptError.
#include <optional>
#include <string>
#include <vector>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxImageIO {

// KxImageIO.supportedExtensions(): the image extensions the host takes, as it gives them.
std::vector<std::string> supportedExtensions(lua_State* L);
// KxVideoFileSupport.supportedVideoExtensions(): the video extensions the host takes.
std::vector<std::string> supportedVideoExtensions(lua_State* L);
// KxImageIO.kNormalOrientation: the orientation code of an unrotated image.
std::string normalOrientation(lua_State* L);
// The orientation code that KxImageIO.readMetadataFromImage(path) gives; nothing when
// the file cannot be read or gives none.
std::optional<std::string> orientationOfImage(lua_State* L, const std::string& path);

// What a read of an image file asks the host for (the options table of getInitialImageInfo).
struct InitialImageInfoOptions {
  bool needMetadata = true;
  bool needThumbnail = false;
  bool needDevelopSettings = false;
  bool allowCMYK = false;
};
// Pushes the options as the table the host takes.                        [-0, +1]
void pushOptions(lua_State* L, const InitialImageInfoOptions& options);

// What the host read from a file: its table {metadata =, additionalInfo =}, kept in the
// state and handed back to the host as it is (KxImageMetadata.initializeMetadataForImage).
class InitialImageInfo {
 public:
  explicit InitialImageInfo(Ref info) : info_(std::move(info)) {}
  // Pushes the info's metadata object and its additional-info table.      [-0, +2]
  void pushMetadataAndAdditionalInfo() const;
  // Pushes the host's table.                                              [-0, +1]
  void push() const { info_.push(); }

 private:
  Ref info_;
};

// KxImageIO.getInitialImageInfo(path, options). Raises ScriptError with the host's text
// when the file cannot be read.
InitialImageInfo getInitialImageInfo(lua_State* L, const std::string& path, const InitialImageInfoOptions& options);

}  // namespace varnholt::client::KxImageIO
