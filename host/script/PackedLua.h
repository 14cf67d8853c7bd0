#pragma once
// Packed values to and from a script state, and the task status link as a script value
// (a userdata whose field cancelFlag reads and writes the shared atomic flag).
#include <lua.hpp>

#include <memory>

#include "host/script/KxPackedValues.h"

namespace varnholt::lua {

// A deep copy of the value at `index`. Raises ScriptError for functions, coroutines,
// userdata other than a task status link, and tables nested deeper than 64 (cycles included).
host::PackedValue packValue(lua_State* L, int index);
// The values at first..last (absolute indexes); an empty list when last < first.
host::PackedList packRange(lua_State* L, int first, int last);
// The array in field `field` of the table at `table` (absolute index): its elements 1..n,
// with n its field `n` when set (so nil holes survive), else its length. Not a table: empty.
host::PackedList packArrayField(lua_State* L, int table, const char* field);

void pushPacked(lua_State* L, const host::PackedValue& value);
// Pushes every value of the list; returns how many.
int pushPackedList(lua_State* L, const host::PackedList& values);

void pushStatusLink(lua_State* L, std::shared_ptr<host::TaskStatusLink> link);
// The link at `index`, or null when the value is no link.
std::shared_ptr<host::TaskStatusLink> toStatusLink(lua_State* L, int index);

}  // namespace varnholt::lua
