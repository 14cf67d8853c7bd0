#pragma once
// Registry export files made by the tests, in either of the two forms.
#include <string>

#include "kernel/tamsil/KxUnicode.h"

namespace varnholt::test {

enum class RegForm { unicode, regedit4 };

inline const char* regFormName(RegForm form) { return form == RegForm::unicode ? "Unicode" : "Regedit4"; }

// The bytes of a .reg file with the form's header and `body` (UTF-8 text, lines ending
// in "\r\n" or "\n"): UTF-16LE with byte-order mark, or the text itself.
inline std::string regFile(RegForm form, const std::string& body) {
  if (form == RegForm::regedit4) return "REGEDIT4\r\n\r\n" + body;
  int err = 0;
  std::u16string text = tamsil::UTF8ToUTF16("Windows Registry Editor Version 5.00\r\n\r\n" + body, &err);
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

}  // namespace varnholt::test
