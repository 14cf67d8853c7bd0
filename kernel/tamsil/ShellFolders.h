#pragma once
// The stand-in for the shell's special folders (SHGetSpecialFolderPathW) where there is
// no Windows shell: the folders the host set with KxTamsil_setSpecialFolder.
#include <string>

#include "kernel/tamsil/tamsil.h"

namespace tamsil {

inline constexpr int kCsidlAppData = 26;        // CSIDL_APPDATA
inline constexpr int kCsidlCommonAppData = 35;  // CSIDL_COMMON_APPDATA

// The folder as UTF-16 in `path`; false when it is unknown or its name is not valid UTF-8.
TAMSIL_API bool getSpecialFolderPath(int csidl, std::u16string& path);

}  // namespace tamsil
