// On Windows the script modules are resources of the library itself: type "LUA",
// US English, named by the file name in upper case (see windows/varnholt.rc.in).
#include <windows.h>

#include "native/varnholt.h"

namespace {

HMODULE thisLibrary() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&thisLibrary), &module);
  return module;
}

}  // namespace

// The text is not null-terminated: `size` is its length. It lives as long as the library.
extern "C" const char* KxToolkit_findResource(const char* upperName, size_t* size) {
  if (!upperName || !*upperName) return nullptr;
  HMODULE module = thisLibrary();
  if (!module) return nullptr;
  HRSRC found = FindResourceExA(module, "LUA", upperName, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!found) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  const void* text = loaded ? LockResource(loaded) : nullptr;
  if (!text) return nullptr;
  if (size) *size = SizeofResource(module, found);
  return static_cast<const char*>(text);
}
