#pragma once
// KxCatalogUpgrade's values as script values.
#include <lua.hpp>

namespace varnholt::lua {

// Pushes a new table of the upgrade error kinds (kOriginalCatalogMissing ... kUserCancelation
// to their texts), the table every upgrade module publishes as its upgradeErrs.    [-0, +1]
void pushUpgradeErrs(lua_State* L);

}  // namespace varnholt::lua
