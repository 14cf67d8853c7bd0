#pragma once
// The store face's image objects, for the faces of the per-image services that take one.
#include <lua.hpp>

#include "host/catalog/KxLibraryImage.h"

namespace varnholt::lua {

// The image of the image object at `index`; raises a Lua error for any other value and
// for an image whose session is over (call it before C++ objects with destructors exist).
host::KxLibraryImage& checkImage(lua_State* L, int index);

}  // namespace varnholt::lua
