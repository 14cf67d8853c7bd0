#pragma once
// The metadata face's objects, for the other faces that take one.
#include <lua.hpp>

#include "host/media/KxMetadata.h"

namespace varnholt::lua {

// The metadata of the KxMetadata object at `index`; raises a Lua argument error for any
// other value (call it before C++ objects with destructors exist).
host::KxMetadata& checkMetadata(lua_State* L, int index);

// Pushes `metadata` as a metadata object of the KxMetadata face.          [-0, +1]
void pushMetadata(lua_State* L, host::KxMetadata metadata);

}  // namespace varnholt::lua
