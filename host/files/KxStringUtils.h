#pragma once
// The host's text helpers.
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::host::KxStringUtils {

// The pieces of text between occurrences of separator, empty pieces kept ("a,,b" gives
// "a", "", "b"); an empty separator gives the whole text as one piece.
std::vector<std::string> split(std::string_view text, std::string_view separator);

// The text with every magic character of a script pattern (^$()%.[]*+-?) escaped by '%',
// so that it matches itself.
std::string escapeMagicCharacters(std::string_view text);

// The text with its control characters shown as escapes, so that a name from a catalog
// cannot move a terminal's cursor, recolour it or retitle it: C0 bytes but the line break,
// and DEL, as \xHH; C1 characters (UTF-8 C2 80 to C2 9F) as \u00HH. Every other byte is kept.
std::string escapeControlCharacters(std::string_view text);

// ASCII letters lowered, every other byte kept (whatever the C library's locale is).
std::string asciiLower(std::string_view text);

}  // namespace varnholt::host::KxStringUtils
