#pragma once
// UTF-8 and UTF-16 conversions. `err` (may be null) receives 0 on success and a non-zero
// code for input that is not valid UTF-8 (or UTF-16): overlong forms, surrogates in
// UTF-8, values past U+10FFFF and lone surrogates are invalid; the result is then empty.
#include <string>
#include <string_view>

#include "kernel/tamsil/tamsil.h"

namespace tamsil {

TAMSIL_API std::u16string UTF8ToUTF16(std::string_view utf8, int* err);
TAMSIL_API std::string UTF16ToUTF8(std::u16string_view utf16, int* err);

}  // namespace tamsil
