/*
 * Picks one of two folders from the host settings and converts it from UTF-8; another `csidl`
 * fails before `path` is touched, and invalid text also returns false.
 */
#include "host/app/KxHostSettings.h"
#include "host/files/KxUnicode.h"
#include "native/platform/ShellFolders.h"

namespace varnholt::platform {

bool getSpecialFolderPath(int csidl, std::u16string& path) {
  const auto& settings = host::hostSettings();
  const std::string* folder = nullptr;
  if (csidl == kCsidlAppData) folder = &settings.appDataFolder;
  if (csidl == kCsidlCommonAppData) folder = &settings.commonAppDataFolder;
  if (!folder) return false;
  int err = 0;
  path = host::UTF8ToUTF16(*folder, &err);
  return err == 0;
}

}  // namespace varnholt::platform
