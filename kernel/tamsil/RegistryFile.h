#pragma once
// Reading a Windows registry export (.reg): the "Windows Registry Editor Version 5.00"
// form in UTF-16LE (with its byte-order mark) and the REGEDIT4 form in 8-bit text.
// Only what the locator needs is kept: the string values of keys under HKEY_CURRENT_USER.
//
// Accepted: either header in either encoding (UTF-16LE with BOM, UTF-8 with or without
// BOM); 8-bit text that is not valid UTF-8 is read as Windows-1252, the code page in
// which REGEDIT4 files are usually written. Key lines [HKEY_CURRENT_USER\...] or
// [HKCU\...] (other hives are read and ignored), [-key] deleting a key with its subkeys,
// "name"="text" and @="text" with the escapes \\ and \", "name"=- deleting a value,
// dword:, hex: and hex(N): values (skipped, continuation lines ending in '\'
// included), comment lines starting with ';', blank lines, CRLF or LF.
// Everything else is malformed and refuses the whole file.
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "kernel/tamsil/tamsil.h"

namespace tamsil {

// Files above this size are refused rather than read.
inline constexpr std::size_t kMaxRegistryFileSize = 64u * 1024u * 1024u;

struct RegistryKeyValues {
  // Value name in ASCII lower case ("" for the default value "@") to the string value,
  // with the format's escapes (\\ and \") resolved.
  std::map<std::u16string, std::u16string> strings;
};

struct RegistryHive {
  // Key path below HKEY_CURRENT_USER in ASCII lower case, separators '\', no leading or
  // trailing separator ("software\kavro\quorvel organizer\14.0"). A key also exists when
  // only its subkeys are listed (with no values), as in the registry.
  std::map<std::u16string, RegistryKeyValues> keys;
};

// The hive of HKEY_CURRENT_USER in the file. Nothing, with `problem` set to a sentence
// (naming the line where there is one), when the file is not a regular file or cannot
// be read, is too large, has an unknown encoding or header, is malformed or truncated.
// With `onlyKey` (a folded key path as above) only that key is kept; the whole file
// is still checked. Never throws for bad content; reads at most kMaxRegistryFileSize + 1 bytes.
TAMSIL_API std::optional<RegistryHive> readRegistryFile(const std::string& path, std::string& problem,
                                             const std::u16string* onlyKey = nullptr);

// ASCII lower case, as the registry compares names.
TAMSIL_API std::u16string registryFold(const std::u16string& s);

}  // namespace tamsil
