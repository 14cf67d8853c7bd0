#include "cli/ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace varnholt::cli {

std::string progressLine(const std::string& caption, double fraction, const std::string& elapsed,
                         const std::string& left, size_t columns) {
  // The last column stays free: a character there makes some terminals wrap.
  const size_t room = columns > 1 ? columns - 1 : 0;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%5.1f%%", std::clamp(fraction, 0.0, 1.0) * 100);
  // Without a fraction (negative) only the time passed is known.
  const std::string tails[] = {fraction < 0 ? "elapsed " + elapsed : std::string(percent) + "  elapsed " + elapsed + "  left " + left,
                               fraction < 0 ? "elapsed " + elapsed : std::string(percent) + "  left " + left,
                               fraction < 0 ? std::string() : std::string(percent)};
  constexpr size_t kLeastCaption = 12;
  size_t i = 0;
  while (i + 1 < std::size(tails) && tails[i].size() + 1 + kLeastCaption > room) ++i;
  if (tails[i].size() + 1 > room) return fitColumns(tails[i], room);
  return fitColumns(caption, room - tails[i].size() - 1) + " " + tails[i];
}

std::string fitColumns(const std::string& text, size_t columns) {
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) {  // a continuation byte: part of the character before
      if (!out.empty()) out += text[i];
      continue;
    }
    if (used == columns) break;
    out += c < 0x20 || c == 0x7F ? '?' : text[i];  // control bytes would move the cursor
    ++used;
  }
  return out + std::string(columns - used, ' ');
}

}  // namespace varnholt::cli
