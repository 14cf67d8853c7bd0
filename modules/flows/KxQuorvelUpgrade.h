#pragma once
// The candidate search of the upgrade and import flows: which organizer catalogs lie in
// the organizer's default places, version by version, and the destination stored for a
// catalog that the host will upgrade after a relaunch. Logs on the channel "KxQuorvelUpgrade".
// The locator and the probe are reached through Locator, which the script face fills
// from the modules KxQuorvel and KxQVLCatalogFile of the calling state, so either
// platform's locator serves. Files, paths, preferences and the logger are the host's
// services of the script state L that each function takes.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/client/KxHostCall.h"

namespace varnholt::KxQuorvelUpgrade {

// The organizer versions, newest first: every search walks them in this order.
extern const std::vector<std::string> kVersions;

// What the search asks of the locator namespace and of the probe. Each may raise
// ScriptError (a locator written as a script can fail).
struct Locator {
  // KxQuorvel.defaultCatalogPathForVersion; nothing when it gave no text.
  std::function<std::optional<std::string>(const std::string& version)> defaultCatalogPathForVersion;
  std::function<std::string(const std::string& version)> defaultCatalogNameForVersion;
  std::function<std::vector<std::string>(const std::string& version)> catalogFoldersForVersion;
  // KxQVLCatalogFile.isUpgradeableAtPath.
  std::function<bool(const std::string& path)> isUpgradeableAtPath;
  // The host global WIN_ENV: recorded paths are then spelled with '\'.
  bool winEnv = false;
};

// One entry per version that has candidates, in version order: the version and its
// catalog paths (never empty).
using CandidateList = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The version's recorded current catalog path, every '/' turned into '\' under WIN_ENV.
std::optional<std::string> defaultCatalogPath(const Locator& locator, const std::string& version);

// The first upgradeable default path over the versions, or nothing.
std::optional<std::string> currentCatalogPath(lua_State* L, const Locator& locator);

// Whether currentCatalogPath finds one (default paths only, no folder search).
bool haveUpgradeableQVLCatalog(lua_State* L, const Locator& locator);

// The candidate list: per version its upgradeable default path, then the upgradeable
// catalogs named like the version's catalog file exactly one folder below each of its
// catalog folders. A version without catalog folders contributes nothing.
CandidateList getUpgradeables(lua_State* L, const Locator& locator);

// The name of the folder that holds the catalog file.
std::string nameAtPath(lua_State* L, const std::string& path);

// Whether the path's extension is that of one version's catalog file name.
bool pathMatchesQVLCatalogExt(lua_State* L, const Locator& locator, const std::string& path);

// The preference key of the destination stored for `sourcePath`.
std::string destPreferenceKey(const std::string& sourcePath);

// Stores the destination for the source in the host's user preferences (nothing clears
// it). Raises what the preferences raise.
void storeDestPathForCatalogUpgrade(lua_State* L, const std::string& sourcePath,
                                    const std::optional<std::string>& destination);

// The stored destination (a text) or nothing; the preference is cleared, so a stored
// destination is handed out once. Raises what clearing the preference raises.
std::optional<std::string> getStoredDestPathForCatalogUpgrade(lua_State* L, const std::string& sourcePath);

// The candidate cache of one script state: empty until the first search, then kept
// (an empty result too) for the life of the state.
struct CandidateCache {
  std::optional<CandidateList> list;
};

// The cached list, computed with `searchOnWorker` when the cache is empty. A search that
// raises (the worker's error) is logged and cached as an empty list.
const CandidateList& cachedUpgradeables(lua_State* L, CandidateCache& cache,
                                        const std::function<CandidateList()>& searchOnWorker);

}  // namespace varnholt::KxQuorvelUpgrade
