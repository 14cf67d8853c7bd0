/*
 * Answers a special-folder lookup from the host's settings, converting the stored UTF-8 path to
 * UTF-16 on each call.
 */
#include "kernel/tamsil/ShellFolders.h"

#include "kernel/tamsil/KxUnicode.h"
#include "kernel/tamsil/TamsilSettings.h"

namespace tamsil {

bool getSpecialFolderPath(int csidl, std::u16string& path) {
  std::optional<std::string> folder = settings::specialFolder(csidl);
  // `path` keeps its old content here, whereas a failed conversion below leaves it empty.
  if (!folder) return false;
  int err = 0;
  path = UTF8ToUTF16(*folder, &err);
  return err == 0;
}

}  // namespace tamsil
