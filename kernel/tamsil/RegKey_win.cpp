#include <windows.h>

#include <vector>

#include "kernel/tamsil/RegKey.h"

namespace tamsil {
namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Registry text may or may not carry its terminating nulls; drop them.
std::u16string fromRegistryText(const std::vector<char16_t>& data, DWORD bytes) {
  size_t n = bytes / sizeof(char16_t);
  while (n > 0 && data[n - 1] == u'\0') --n;
  return std::u16string(data.data(), n);
}

// An expandable string names its folder through environment variables (%USERPROFILE%);
// expanded, it is the folder Windows itself would open.
bool expand(const std::u16string& text, std::u16string& out) {
  DWORD needed = ExpandEnvironmentStringsW(wide(text), nullptr, 0);
  if (needed == 0) return false;
  std::u16string buffer(needed, u'\0');
  DWORD written = ExpandEnvironmentStringsW(wide(text), reinterpret_cast<wchar_t*>(buffer.data()), needed);
  if (written == 0 || written > needed) return false;
  buffer.resize(written - 1);  // the count includes the terminating null
  out = std::move(buffer);
  return true;
}

}  // namespace

RegKey::~RegKey() { close(); }

void RegKey::close() {
  if (key_) RegCloseKey(static_cast<HKEY>(key_));
  key_ = nullptr;
}

bool RegKey::getStringValue(const std::u16string& valueName, std::u16string& out) const {
  if (result_ != 0 || !key_) return false;
  auto key = static_cast<HKEY>(key_);
  std::vector<char16_t> data;
  DWORD type = 0;
  DWORD bytes = 0;
  LONG rc = RegQueryValueExW(key, wide(valueName), nullptr, &type, nullptr, &bytes);
  // The value may grow between the two calls; ask again until the buffer holds it.
  for (int attempt = 0; rc == ERROR_SUCCESS && attempt < 4; ++attempt) {
    data.assign(bytes / sizeof(char16_t) + 1, u'\0');
    DWORD capacity = static_cast<DWORD>(data.size() * sizeof(char16_t));
    rc = RegQueryValueExW(key, wide(valueName), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &capacity);
    if (rc == ERROR_MORE_DATA) {
      bytes = capacity;
      rc = ERROR_SUCCESS;
      continue;
    }
    bytes = capacity;
    break;
  }
  if (rc != ERROR_SUCCESS || data.empty()) return false;
  if (type == REG_SZ) {
    out = fromRegistryText(data, bytes);
    return true;
  }
  if (type == REG_EXPAND_SZ) return expand(fromRegistryText(data, bytes), out);
  return false;  // numbers, binary data, lists: not a folder
}

RegKeyCU::RegKeyCU(const std::u16string& subKey, unsigned long access) : RegKey(subKey) {
  HKEY key = nullptr;
  result_ = RegOpenKeyExW(HKEY_CURRENT_USER, wide(subKey), 0, static_cast<REGSAM>(access), &key);
  if (result_ == ERROR_SUCCESS) key_ = key;
}

RegKeyCU::~RegKeyCU() = default;

}  // namespace tamsil
