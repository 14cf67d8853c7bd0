#pragma once
// The toolkit library's public face: what a host may look up by name in libvarnholt
// (varnholt.dll on Windows). Everything else is reached through the script state.
#include <cstddef>

#include "kernel/KxKernel.h"

#if defined(_WIN32)
#define VARNHOLT_EXPORT __declspec(dllexport)
#else
#define VARNHOLT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Registers the namespace KxQuorvel (the catalog locator) into L through the host's
// KxNamespace_exportFunctions; leaves nothing on the stack and returns 0.
VARNHOLT_EXPORT int KxQuorvelNamespace_load(lua_State* L);

// The toolkit's script resource named `upperName` (a file name in upper case, such as
// "INFO.LUA") and its size, or null. The Windows library carries them as resources of type "LUA".
VARNHOLT_EXPORT const char* KxToolkit_findResource(const char* upperName, size_t* size);
}
