/*
 * Text written to the buffer gathers in waiting_ and leaves through pass, which escapes it before
 * handing it to target_. xsputn releases whole lines, sync nearly all the rest, and the destructor
 * whatever is left, so target_ must outlive the buffer.
 */
#include "cli/TerminalText.h"

#include "host/files/KxStringUtils.h"

namespace varnholt::cli {

PrintableBuffer::~PrintableBuffer() {
  pass(waiting_.size());
  target_->pubsync();
}

PrintableBuffer::int_type PrintableBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize PrintableBuffer::xsputn(const char* s, std::streamsize n) {
  waiting_.append(s, static_cast<size_t>(n));
  // With "a\nb" waiting, rfind gives 1 and pass(2) sends "a\n"; "b" stays.
  if (size_t end = waiting_.rfind('\n'); end != std::string::npos) pass(end + 1);
  return n;
}

int PrintableBuffer::sync() {
  pass(waiting_.size() - (!waiting_.empty() && waiting_.back() == '\xC2' ? 1 : 0));
  return target_->pubsync();
}

void PrintableBuffer::pass(size_t count) {
  if (count == 0) return;
  const std::string shown = host::KxStringUtils::escapeControlCharacters(std::string_view(waiting_).substr(0, count));
  target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
  waiting_.erase(0, count);
}

}  // namespace varnholt::cli
