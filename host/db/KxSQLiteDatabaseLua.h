#pragma once
// The database face's objects, for the other faces that hand out databases.
#include <lua.hpp>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::lua {

// Pushes `db` as a database object of the KxSQLiteDatabase face (which owns it from now on).
void pushDatabase(lua_State* L, host::KxSQLiteDatabase db);

// The database of the database object at `index`; raises a Lua argument error for any
// other value (call it before C++ objects with destructors exist).
host::KxSQLiteDatabase& checkDatabase(lua_State* L, int index);

}  // namespace varnholt::lua
