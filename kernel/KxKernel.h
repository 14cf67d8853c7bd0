#pragma once
// KxKernel, the host's native script runtime: Lua 5.1 compiled as C++ (a Lua error
// unwinds C++ frames), its whole C API with lauxlib and the standard libraries under
// their C names, and two argument helpers. The host application and every plug-in link
// this one library, so a process has one Lua runtime.
#include <lua.hpp>

#if defined(_WIN32)
#if defined(KXKERNEL_BUILD)
#define KXKERNEL_API __declspec(dllexport)
#else
#define KXKERNEL_API __declspec(dllimport)
#endif
#else
#define KXKERNEL_API __attribute__((visibility("default")))
#endif

extern "C" {
// Argument `index` as text (a number is converted in place, as lua_tostring does), or
// `def` when it is absent, nil or of another kind. Never raises.
KXKERNEL_API const char* KxLua_optString(lua_State* L, int index, const char* def);
// t[i] = text for the table at `tableIndex` (relative, absolute or a pseudo-index), raw.
// Pushes nothing; raises only as lua_pushstring does (out of memory).
KXKERNEL_API void KxLuaTable_setStringAtIndex(lua_State* L, int tableIndex, int i, const char* text);
}
