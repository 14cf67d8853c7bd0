#pragma once
// The host library's Unicode conversions. `err` receives 0 on success and a non-zero
// code for input that is not valid UTF-8 (or UTF-16); the result is then empty.
#include <string>
#include <string_view>

namespace varnholt::host {

std::u16string UTF8ToUTF16(std::string_view utf8, int* err);
std::string UTF16ToUTF8(std::u16string_view utf16, int* err);

}  // namespace varnholt::host
