#include "kernel/tamsil/KxNamespace.h"
#include "native/KxQuorvelLocator.h"
#include "native/varnholt.h"

namespace {

// The namespace's registration table, in this order, ended by a pair of nulls.
const luaL_Reg kKxQuorvelFunctions[] = {
    {"defaultCatalogNameForVersion", varnholt::locator::lua_defaultCatalogNameForVersion},
    {"defaultCatalogPathForVersion", varnholt::locator::lua_defaultCatalogPathForVersion},
    {"catalogFoldersForVersion", varnholt::locator::lua_catalogFoldersForVersion},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int KxQuorvelNamespace_load(lua_State* L) {
  KxNamespace_exportFunctions(L, "KxQuorvel", kKxQuorvelFunctions);
  return 0;
}
