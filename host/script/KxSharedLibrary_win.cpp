#include "host/script/KxSharedLibrary.h"

#include <windows.h>

#include "host/files/KxPlatformFiles.h"

namespace varnholt::host::platform {

void* openSharedLibrary(const std::string& path, std::string& error) {
  // The library's own folder is searched for the libraries it needs (the host library).
  HMODULE module = LoadLibraryExW(fsPath(path).c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module) error = "Windows error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* sharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace varnholt::host::platform
