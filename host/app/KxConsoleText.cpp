/*
 * Text gathers in waiting_ and leaves through pass(): xsputn sends it up to the last line end,
 * sync up to the last complete UTF-8 sequence, the destructor all of it. The buffer sets no put
 * area, so single characters come through overflow and take the same path.
 */
#include "host/app/KxConsoleText.h"

#include "host/files/KxPlatformFiles.h"

namespace varnholt::host {
namespace {

// The length of `text` without an unfinished UTF-8 sequence at its end.
size_t completeLength(const std::string& text) {
  size_t start = text.size();
  for (size_t back = 0; back < 4 && start > 0; ++back) {
    const auto c = static_cast<unsigned char>(text[start - 1]);
    if ((c & 0xC0) != 0x80) {
      // The lead byte tells the sequence's length: for a text ending in E2 82, back is 1 and need
      // is 3, so the cut falls before E2.
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return back + 1 >= need ? text.size() : start - 1;
    }
    --start;
  }
  return text.size();  // no lead byte within reach: not UTF-8 to wait for
}

}  // namespace

ConsoleTextBuffer::~ConsoleTextBuffer() {
  pass(waiting_.size());
  std::fflush(stream_);
}

ConsoleTextBuffer::int_type ConsoleTextBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize ConsoleTextBuffer::xsputn(const char* s, std::streamsize n) {
  waiting_.append(s, static_cast<size_t>(n));
  if (size_t end = waiting_.rfind('\n'); end != std::string::npos && !pass(end + 1)) return 0;
  return n;
}

int ConsoleTextBuffer::sync() {
  const bool passed = pass(completeLength(waiting_));
  return passed && std::fflush(stream_) == 0 ? 0 : -1;
}

bool ConsoleTextBuffer::pass(size_t count) {
  if (count == 0) return true;
  const bool written = platform::writeText(stream_, std::string_view(waiting_).substr(0, count));
  // Removed even after a failed write, so the same text is not sent twice.
  waiting_.erase(0, count);
  return written;
}

}  // namespace varnholt::host
