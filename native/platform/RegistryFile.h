#pragma once
// Reading a Windows registry export (.reg): the "Windows Registry Editor Version 5.00"
// form in UTF-16LE (with its byte-order mark) and the REGEDIT4 form in 8-bit text.
// Only what the locator needs is kept: the string values of keys under HKEY_CURRENT_USER.
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace varnholt::platform {

// Files above this size are refused rather than read.
inline constexpr std::size_t kMaxRegistryFileSize = 64u * 1024u * 1024u;

struct RegistryKeyValues {
  // Value name in ASCII lower case ("" for the default value "@") to the string value,
  // with the format's escapes (\\ and \") resolved.
  std::map<std::u16string, std::u16string> strings;
};

struct RegistryHive {
  // Key path below HKEY_CURRENT_USER in ASCII lower case, separators '\', no leading or
  // trailing separator ("software\kavro\quorvel organizer\14.0").
  std::map<std::u16string, RegistryKeyValues> keys;
};

// The hive of HKEY_CURRENT_USER in the file. Nothing, with `problem` set to a sentence,
// when the file cannot be read, is too large, has an unknown encoding or header, is
// malformed or truncated. Never throws for bad content.
std::optional<RegistryHive> readRegistryFile(const std::string& path, std::string& problem);

// ASCII lower case, as the registry compares names.
std::u16string registryFold(const std::u16string& s);

}  // namespace varnholt::platform
