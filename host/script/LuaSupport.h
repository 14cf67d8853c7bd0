#pragma once
// The host's side of the Lua boundary: the kernel's helpers (shared with the plug-ins)
// and the kernel's two native argument helpers.
#include "host/script/ScriptError.h"
#include "host/script/Value.h"
#include "kernel/KxLuaSupport.h"


// The host kernel's argument helper: argument `index` as text (numbers converted), or
// `def` when it is absent, nil or of another kind. Never raises.
extern "C" const char* KxLua_optString(lua_State* L, int index, const char* def);
// Sets t[index] = text for the table at `tableIndex`.
extern "C" void KxLuaTable_setStringAtIndex(lua_State* L, int tableIndex, int index, const char* text);
