#pragma once
// Plain text work of the toolkit, the one copy of each: no host is needed for it.
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::client {

// The text with the ASCII letters A-Z lower-cased and every other byte (UTF-8 included)
// unchanged: the letter case every path comparison of the conversion ignores.
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The pieces of `text` between occurrences of `separator`, empty pieces kept (so n
// separators give n + 1 pieces); an empty separator gives the text whole.
inline std::vector<std::string> split(std::string_view text, std::string_view separator) {
  if (separator.empty()) return {std::string(text)};
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + separator.size())
    out.emplace_back(text.substr(start, at - start));
  out.emplace_back(text.substr(start));
  return out;
}

}  // namespace varnholt::client
