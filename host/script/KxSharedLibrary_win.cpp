#include "host/script/KxSharedLibrary.h"

#include <windows.h>

#include "host/files/KxPlatformFiles.h"
#include "host/script/KxMissingLibrary.h"

namespace varnholt::host::platform {

void* openSharedLibrary(const std::string& path, std::string& error) {
  // The library's own folder is searched for the libraries it needs (the host library).
  HMODULE module = LoadLibraryExW(fsPath(path).c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module) {
    const DWORD code = GetLastError();
    std::error_code ec;
    const bool there = std::filesystem::is_regular_file(fsPath(path), ec);
    // "The specified module could not be found" names no module: the imports say which.
    const std::wstring missing = code == ERROR_MOD_NOT_FOUND && there ? firstMissingLibrary(fsPath(path).native()) : L"";
    error = !there             ? "there is no such file"
            : !missing.empty() ? "it needs " + pathText(missing) + ", which is neither beside it nor on the system's search path"
                               : "Windows error " + std::to_string(code);
  }
  return reinterpret_cast<void*>(module);
}

void* sharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace varnholt::host::platform
