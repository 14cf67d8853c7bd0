#pragma once
// The special folders of Windows' shell: on Windows SHGetSpecialFolderPathW; elsewhere
// tamsil's stand-in, with the folders the host application set.
#include <string>

namespace varnholt::platform {

inline constexpr int kCsidlAppData = 26;        // CSIDL_APPDATA
inline constexpr int kCsidlCommonAppData = 35;  // CSIDL_COMMON_APPDATA

// False when the folder is unknown (or its name is not valid text).
bool getSpecialFolderPath(int csidl, std::u16string& path);

}  // namespace varnholt::platform
