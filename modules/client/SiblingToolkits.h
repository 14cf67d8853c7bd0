#pragma once
// The sibling toolkits the host lends (KxToolkitLoader.toolkitRequire): the store
// provider's shared upgraders and the catalog-import toolkit's catalog utilities.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::client::SiblingToolkits {

// Pushes toolkitRequire(toolkitId, fileName); raises its error unchanged.    [-0, +1]
void pushToolkitFile(lua_State* L, const std::string& toolkitId, const std::string& fileName);

// Member `name` of the store provider's "sharedUpgraders.lua", a step that the host's
// runner calls. Raises when the file cannot be loaded or has no such function.
std::shared_ptr<Ref> sharedUpgrader(lua_State* L, const std::string& name);

// Records in `catalog` (inside the caller's transaction) that the organizer catalog at
// `sourcePath` was brought into it with `imageCount` images, the record's id from nextID.
void recordImportedQVLCatalog(KxSQLiteDatabase& catalog, const std::string& sourcePath, std::int64_t imageCount,
                              const std::function<std::int64_t()>& nextID);

}  // namespace varnholt::client::SiblingToolkits
