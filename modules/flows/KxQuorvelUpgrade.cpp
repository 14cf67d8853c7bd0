/*
 * Walks the versions in kVersions and asks the Locator where each one's catalogs lie and whether
 * the probe accepts them. currentCatalogPath stops at the first accepted default path, while
 * getUpgradeables goes on through the catalog folders and gathers the hits of each version. No
 * result is held here between calls: a finished list lives in the caller's CandidateCache, a
 * stored destination in the user preferences. Storing and fetching a destination must use the same
 * spelling of the source path, because the key is built from that text as it stands.
 */
#include "modules/flows/KxQuorvelUpgrade.h"

#include <algorithm>
#include <exception>

#include "modules/client/FileSystem.h"
#include "modules/client/KxFileUtils.h"
#include "modules/client/KxPathUtils.h"
#include "modules/client/KxPreferences.h"
#include "modules/client/TnLogger.h"

namespace varnholt::KxQuorvelUpgrade {
namespace {

namespace files = client::KxFileUtils;
namespace paths = client::KxPathUtils;

const client::TnLogger kLog("KxQuorvelUpgrade");

bool isDirectory(lua_State* L, const std::string& path) { return files::exists(L, path) == "directory"; }

// The same catalog file: exact on Windows; elsewhere a Windows spelling from the registry
// ("\tmp\ad\...") and one from a folder walk ("/tmp/ad\...") name one local file.
bool samePath(lua_State* L, const std::string& a, const std::optional<std::string>& b) {
  // Without a default path nothing counts as the same, so the folder walk then skips no entry on
  // this ground.
  return b && (a == *b || client::fileSystemPath(L, a) == client::fileSystemPath(L, *b));
}

std::optional<std::string> upgradeableDefaultPath(lua_State* L, const Locator& locator, const std::string& version) {
  auto path = defaultCatalogPath(locator, version);
  if (!path) {
    kLog.debugf(L, "firstUpgradeableDefaultPath couldn't find a path for version: " + version);
    return std::nullopt;
  }
  if (locator.isUpgradeableAtPath(*path)) return path;
  // An empty path goes to the probe like any other, but its rejection is not logged.
  if (!path->empty())
    kLog.info(L, "firstUpgradeableDefaultPath found a path for version", version, "but can't upgrade it. path is ",
                  *path);
  return std::nullopt;
}

}  // namespace

// The order decides the result: with accepted default paths for 14.0 and 12.0, currentCatalogPath
// returns the one for 14.0.
const std::vector<std::string> kVersions = {"14.0", "13.0", "12.0", "11.0", "10.0", "9.0", "8.0", "7.0", "6.0"};

std::optional<std::string> defaultCatalogPath(const Locator& locator, const std::string& version) {
  auto path = locator.defaultCatalogPathForVersion(version);
  if (path && locator.winEnv) std::replace(path->begin(), path->end(), '/', '\\');
  return path;
}

std::optional<std::string> currentCatalogPath(lua_State* L, const Locator& locator) {
  for (const auto& version : kVersions)
    if (auto path = upgradeableDefaultPath(L, locator, version)) return path;
  return std::nullopt;
}

bool haveUpgradeableQVLCatalog(lua_State* L, const Locator& locator) {
  bool found = currentCatalogPath(L, locator).has_value();
  kLog.trace(L, "haveUpgradeableQVLCatalog returned ", found);
  return found;
}

CandidateList getUpgradeables(lua_State* L, const Locator& locator) {
  CandidateList candidates;
  for (const auto& version : kVersions) {
    kLog.trace(L, "getUpgradeables looks for catalogs of version", version);
    std::optional<std::string> defaultPath = defaultCatalogPath(locator, version);
    std::vector<std::string> found;
    // The default path goes in first and so heads its version's list. The walk below skips it by
    // samePath, even when it was rejected here, so it is neither listed twice nor probed again.
    if (defaultPath && locator.isUpgradeableAtPath(*defaultPath)) found.push_back(*defaultPath);
    std::vector<std::string> folders = locator.catalogFoldersForVersion(version);
    if (folders.empty()) continue;
    const std::string fileName = locator.defaultCatalogNameForVersion(version);
    for (const auto& folder : folders) {
      if (!isDirectory(L, folder)) continue;
      for (const auto& sub : files::directoryEntries(L, folder)) {
        if (!isDirectory(L, sub)) continue;
        for (const auto& entry : files::directoryEntries(L, sub)) {
          // The name is compared before the probe is asked, so other files in the folder are never
          // probed. For a catalog folder C, a match at C/Trip/name is found, but C/name and
          // C/a/b/name are not.
          if (samePath(L, entry, defaultPath) || paths::lastPathComponent(L, entry) != fileName) continue;
          if (locator.isUpgradeableAtPath(entry)) found.push_back(entry);
        }
      }
    }
    if (!found.empty()) candidates.emplace_back(version, std::move(found));
  }
  return candidates;
}

std::string nameAtPath(lua_State* L, const std::string& path) {
  return paths::lastPathComponent(L, paths::stringByDeletingLastPathComponent(L, path));
}

bool pathMatchesQVLCatalogExt(lua_State* L, const Locator& locator, const std::string& path) {
  const std::string extension = paths::pathExtension(L, path);
  // A version the locator does not know gives the name "" (on the other platform 6.0 to
  // 8.0); its empty extension must not make every path without one a catalog.
  if (extension.empty()) return false;
  for (const auto& version : kVersions)
    if (paths::pathExtension(L, locator.defaultCatalogNameForVersion(version)) == extension) return true;
  return false;
}

// The source "/a/b" gives the key "QVLUpgrade_dest/a/b".
std::string destPreferenceKey(const std::string& sourcePath) { return "QVLUpgrade_dest" + sourcePath; }

void storeDestPathForCatalogUpgrade(lua_State* L, const std::string& sourcePath,
                                    const std::optional<std::string>& destination) {
  client::KxPreferences::setUser(L, destPreferenceKey(sourcePath), destination);
}

std::optional<std::string> getStoredDestPathForCatalogUpgrade(lua_State* L, const std::string& sourcePath) {
  const std::string key = destPreferenceKey(sourcePath);
  client::KxPreferences::Stored stored = client::KxPreferences::user(L, key);
  // Tests for presence, not for a text, so a stored value that yields no text is cleared as well.
  // The value was read beforehand and survives the clearing.
  if (stored.present) client::KxPreferences::setUser(L, key, std::nullopt);
  return stored.text;
}

const CandidateList& cachedUpgradeables(lua_State* L, CandidateCache& cache,
                                        const std::function<CandidateList()>& searchOnWorker) {
  if (!cache.list) {
    try {
      cache.list = searchOnWorker();
    } catch (const std::exception& e) {
      kLog.error(L, e.what());
      cache.list = CandidateList{};
    }
  }
  // The reference points into the caller's cache, so it is valid only while that cache lives and
  // its list is not replaced.
  return *cache.list;
}

}  // namespace varnholt::KxQuorvelUpgrade
