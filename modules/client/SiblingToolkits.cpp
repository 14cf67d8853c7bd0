#include "modules/client/SiblingToolkits.h"

namespace varnholt::client::SiblingToolkits {
namespace {

constexpr const char* kStoreProvider = "com.kavro.kx.store_provider";
constexpr const char* kSharedUpgraders = "sharedUpgraders.lua";
constexpr const char* kBrannick = "com.kavro.kx.brannick";
constexpr const char* kCatalogUtils = "LibraryUpgradeCatalogUtils.lua";

}  // namespace

void pushToolkitFile(lua_State* L, const std::string& toolkitId, const std::string& fileName) {
  pushHostFunction(L, "KxToolkitLoader", "toolkitRequire");
  lua::pushText(L, toolkitId);
  lua::pushText(L, fileName);
  lua::protectedCall(L, 2, 1);
}

std::shared_ptr<Ref> sharedUpgrader(lua_State* L, const std::string& name) {
  StackGuard guard(L);
  pushToolkitFile(L, kStoreProvider, kSharedUpgraders);
  if (!lua_istable(L, -1)) throw ScriptError(std::string(kSharedUpgraders) + " of " + kStoreProvider + " gave no table");
  lua_getfield(L, -1, name.c_str());
  if (!lua_isfunction(L, -1))
    throw ScriptError(std::string(kSharedUpgraders) + " of " + kStoreProvider + " has no function " + name);
  return std::make_shared<Ref>(L, -1);
}

void recordImportedQVLCatalog(KxSQLiteDatabase& catalog, const std::string& sourcePath, std::int64_t imageCount,
                              const std::function<std::int64_t()>& nextID) {
  lua_State* L = catalog.state();
  StackGuard guard(L);
  pushToolkitFile(L, kBrannick, kCatalogUtils);
  lua_getfield(L, -1, "recordImportedQVLCatalog");
  if (!lua_isfunction(L, -1))
    throw ScriptError(std::string(kCatalogUtils) + " of " + kBrannick + " has no function recordImportedQVLCatalog");
  HostCallback next(L, [&nextID](lua_State* S) {
    lua_pushnumber(S, static_cast<lua_Number>(nextID()));
    return 1;
  });
  catalog.push();
  lua::pushText(L, sourcePath);
  lua_pushnumber(L, static_cast<lua_Number>(imageCount));
  next.push();
  next.protectedCall(4, 0);
}

}  // namespace varnholt::client::SiblingToolkits
