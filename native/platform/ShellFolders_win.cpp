#include <windows.h>
#include <shlobj.h>

#include "native/platform/ShellFolders.h"

namespace varnholt::platform {

bool getSpecialFolderPath(int csidl, std::u16string& path) {
  wchar_t buffer[MAX_PATH + 1] = {};
  // create = true: the organizer's folders live below it, so it should exist.
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, TRUE)) return false;
  buffer[MAX_PATH] = L'\0';
  path.assign(reinterpret_cast<const char16_t*>(buffer));
  return true;
}

}  // namespace varnholt::platform
