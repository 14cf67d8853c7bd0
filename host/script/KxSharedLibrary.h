#pragma once
// Opening a shared library and finding its exports, the one platform difference of the
// toolkit loader (KxSharedLibrary_posix.cpp, KxSharedLibrary_win.cpp).
#include <string>

namespace varnholt::host::platform {

// The library at the UTF-8 `path`, kept loaded for the life of the process; null with
// the system's reason in `error` when it cannot be loaded.
void* openSharedLibrary(const std::string& path, std::string& error);
// The export `name` of an opened library; null when it has none.
void* sharedLibrarySymbol(void* library, const char* name);

}  // namespace varnholt::host::platform
