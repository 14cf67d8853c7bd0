/*
 * Prepares text for script patterns and terminal display in single passes over its bytes, and
 * passes splitting and lower-casing on to the kernel's helpers.
 */
#include "host/files/KxStringUtils.h"

#include "kernel/KxPlainWork.h"

namespace varnholt::host::KxStringUtils {

std::vector<std::string> split(std::string_view text, std::string_view separator) { return kx::split(text, separator); }

std::string escapeMagicCharacters(std::string_view text) {
  // '%' is in the set itself, so "50%.x" becomes "50%%%.x".
  static constexpr std::string_view kMagic = "^$()%.[]*+-?";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kMagic.find(c) != std::string_view::npos) out += '%';
    out += c;
  }
  return out;
}

// The toolkit's lower-casing is the one copy: both sides compare paths alike.
std::string asciiLower(std::string_view text) { return kx::asciiLower(text); }

std::string escapeControlCharacters(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Zero at the end of the text, so a final lone C2 byte is kept as it is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 15];
      ++i;
    } else if ((c < 0x20 && c != '\n') || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace varnholt::host::KxStringUtils
