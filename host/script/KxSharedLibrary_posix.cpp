/*
 * Wraps dlopen and dlsym for the toolkit loader, passing dlopen's failure text back through the
 * caller's string.
 */
#include "host/script/KxSharedLibrary.h"

#include <dlfcn.h>

namespace varnholt::host::platform {

void* openSharedLibrary(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) error = dlerror();
  return handle;
}

void* sharedLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace varnholt::host::platform
