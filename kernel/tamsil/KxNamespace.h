#pragma once
// Native namespaces: a plug-in's table of C functions published as a module of the
// host's module system.
#include "kernel/KxKernel.h"
#include "kernel/tamsil/tamsil.h"

// Makes the functions of `regs` (ended by a pair of nulls) the fields of module `name`
// of this state and publishes it through the host's global `export(name)(table)`, so that
// `import(name)` finds it. A second call for the same name adds to (or replaces the
// functions of) the same table and publishes it again. A state without `export` gets the
// table as package.loaded[name] and as the global `name`, as luaL_register would.
// Leaves the stack as it was and never raises: a failure to publish is logged.
extern "C" TAMSIL_API void KxNamespace_exportFunctions(lua_State* L, const char* name, const luaL_Reg* regs);
