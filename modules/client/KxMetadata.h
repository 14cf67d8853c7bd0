#pragma once
// The host's metadata object as the toolkit calls it (KxMetadata.new(xmp) and the
// object's methods): an image's XMP properties, parsed and written by the host. The
// object lives in the script state it was made in and belongs to that state's thread.
#include <optional>
#include <string>
#include <string_view>

#include "modules/client/KxHostCall.h"

namespace varnholt::client {

class KxMetadata {
 public:
  // Parses an XMP packet; "" gives an empty object. Raises ScriptError "bad XMP: ..." when
  // the text is not an XMP packet.
  static KxMetadata fromXMP(lua_State* L, std::string_view xmp);

  lua_State* state() const { return ref_.state(); }
  // Pushes the host's object, for the host services that take one.   [-0, +1]
  void push() const { ref_.push(); }

  // exif:GPSLatitude / exif:GPSLongitude in the XMP coordinate form ("37,46,29N").
  std::optional<std::string> GPSLatitude() const { return textOf("GPSLatitude"); }
  std::optional<std::string> GPSLongitude() const { return textOf("GPSLongitude"); }
  void setGPSLatitude(std::string_view text) { callWithText("setGPSLatitude", text); }
  void setGPSLongitude(std::string_view text) { callWithText("setGPSLongitude", text); }
  // Any property by the host's key ("Xmp.xmp.Rating").
  std::optional<std::string> property(std::string_view key) const;
  void setProperty(std::string_view key, std::string_view value);
  // The object as an XMP packet that fromXMP reads back. Raises ScriptError when the host
  // cannot write it.
  std::string serialize() const;

 private:
  explicit KxMetadata(Ref ref) : ref_(std::move(ref)) {}
  // Pushes method, self; the caller pushes the arguments and calls.
  void begin(std::string_view method) const;
  std::optional<std::string> textOf(std::string_view method) const;
  void callWithText(std::string_view method, std::string_view text);
  Ref ref_;
};

}  // namespace varnholt::client
