#pragma once
// The host library's registration of native namespaces.
#include <lua.hpp>

#if defined(_WIN32)
#define KX_HOST_API __declspec(dllexport)
#else
#define KX_HOST_API __attribute__((visibility("default")))
#endif

// Makes the functions of `regs` (ended by a pair of nulls) the fields of module `name`
// in this state, creating the module or adding to it; leaves the stack as it was.
extern "C" KX_HOST_API void KxNamespace_exportFunctions(lua_State* L, const char* name, const luaL_Reg* regs);
