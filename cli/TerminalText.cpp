/*
 * Quotes words for suggested shell commands and escapes control characters in text on its way to a
 * stream. In PrintableBuffer both overflow and xsputn gather text in waiting_, and pass alone
 * hands it to target_, up to the last newline, on a flush or at destruction.
 */
#include "cli/TerminalText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/files/KxStringUtils.h"

namespace varnholt::cli {

std::string quotedArgument(const std::string& argument, ShellQuoting rules) {
  if (rules == ShellQuoting::posix) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: it's becomes 'it'\''s'.
    for (char ch : argument) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char ch : argument) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the quote escaped.
    out.append(ch == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += ch;
  }
  return out.append(2 * backslashes, '\\') + "\"";
}

std::string shellWord(const std::string& argument, ShellQuoting rules) {
  // An empty argument must be quoted or it would vanish. The test for 0 is needed because strchr
  // also finds the terminating zero.
  const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x80 || std::isalnum(c) || (ch != 0 && std::strchr("_-./:=@+,", ch)) || (ch == '\\' && rules == ShellQuoting::windows);
  });
  return plain ? argument : quotedArgument(argument, rules);
}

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
