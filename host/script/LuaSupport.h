#pragma once
// The host's side of the Lua boundary: the kernel's helpers (shared with the plug-ins)
// and the kernel's two native argument helpers.
#include "host/script/ScriptError.h"
#include "host/script/Value.h"
#include "kernel/KxLuaSupport.h"


// KxLua_optString and KxLuaTable_setStringAtIndex, the kernel's argument helpers.
#include "kernel/KxKernel.h"
