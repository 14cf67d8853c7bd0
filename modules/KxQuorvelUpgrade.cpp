/*
 * Finds organizer catalogs that the host can upgrade and remembers where one of them shall go.
 * Both searches walk kVersions and ask the Locator for paths and for the verdict on them:
 * currentCatalogPath stops at the first default path that passes, while getUpgradeables also looks
 * through folders and groups its finds by version. cachedUpgradeables keeps a search result in a
 * cache that the caller owns. A stored destination goes through the preferences under a key made
 * from the source path, and reading it removes it.
 */
#include "modules/KxQuorvelUpgrade.h"

#include <algorithm>
#include <exception>

#include "host/files/KxFileUtils.h"
#include "host/files/KxPathUtils.h"
#include "host/files/KxPlatformPaths.h"
#include "host/app/TnLogger.h"

namespace varnholt::KxQuorvelUpgrade {
namespace {

namespace files = host::KxFileUtils;
namespace paths = host::KxPathUtils;

const host::TnLogger& logger() {
  // Built on first use, so logging does not depend on the order in which static objects are
  // initialized.
  static const host::TnLogger kLogger("KxQuorvelUpgrade");
  return kLogger;
}

// The same catalog file: exact on Windows; elsewhere a Windows spelling from the registry
// ("\tmp\ad\...") and one from a folder walk ("/tmp/ad\...") name one local file.
bool samePath(const std::string& a, const std::optional<std::string>& b) {
  return b && (a == *b || host::fileSystemPath(a) == host::fileSystemPath(*b));
}

std::optional<std::string> upgradeableDefaultPath(const Locator& locator, const std::string& version) {
  auto path = defaultCatalogPath(locator, version);
  if (!path) {
    logger().debugf("firstUpgradeableDefaultPath couldn't find a path for version: " + version);
    return std::nullopt;
  }
  if (locator.isUpgradeableAtPath(*path)) return path;
  // An empty path that fails the probe is passed over without a log line.
  if (!path->empty())
    logger().info("firstUpgradeableDefaultPath found a path for version", version, "but can't upgrade it. path is ",
                  *path);
  return std::nullopt;
}

}  // namespace

const std::vector<std::string> kVersions = {"14.0", "13.0", "12.0", "11.0", "10.0", "9.0", "8.0", "7.0", "6.0"};

std::optional<std::string> defaultCatalogPath(const Locator& locator, const std::string& version) {
  auto path = locator.defaultCatalogPathForVersion(version);
  if (path && locator.winEnv) std::replace(path->begin(), path->end(), '/', '\\');
  return path;
}

std::optional<std::string> currentCatalogPath(const Locator& locator) {
  for (const auto& version : kVersions)
    if (auto path = upgradeableDefaultPath(locator, version)) return path;
  return std::nullopt;
}

bool haveUpgradeableQVLCatalog(const Locator& locator) {
  bool found = currentCatalogPath(locator).has_value();
  logger().trace("haveUpgradeableQVLCatalog returned ", found);
  return found;
}

CandidateList getUpgradeables(const Locator& locator) {
  CandidateList candidates;
  for (const auto& version : kVersions) {
    logger().trace("getUpgradeables looks for catalogs of version", version);
    std::optional<std::string> defaultPath = defaultCatalogPath(locator, version);
    std::vector<std::string> found;
    if (defaultPath && locator.isUpgradeableAtPath(*defaultPath)) found.push_back(*defaultPath);
    std::vector<std::string> folders = locator.catalogFoldersForVersion(version);
    // Leaving here also drops a default path that was already put in found.
    if (folders.empty()) continue;
    const std::string fileName = locator.defaultCatalogNameForVersion(version);
    for (const auto& folder : folders) {
      // A listed folder may be missing or be a plain file; both are skipped before their entries
      // are asked for.
      if (files::exists(folder) != "directory") continue;
      for (const auto& sub : files::directoryEntries(folder)) {
        if (files::exists(sub) != "directory") continue;
        for (const auto& entry : files::directoryEntries(sub)) {
          // The default path was probed above, so skipping it here avoids a second probe and a
          // duplicate entry. The name check stands before the probe, which then sees just the
          // files named like the catalog.
          if (samePath(entry, defaultPath) || paths::lastPathComponent(entry) != fileName) continue;
          if (locator.isUpgradeableAtPath(entry)) found.push_back(entry);
        }
      }
    }
    if (!found.empty()) candidates.emplace_back(version, std::move(found));
  }
  return candidates;
}

std::string nameAtPath(const std::string& path) {
  // For "/a/Trips/main.cat" the file name is cut off first, and "Trips" is then the last
  // component.
  return paths::lastPathComponent(paths::stringByDeletingLastPathComponent(path));
}

bool pathMatchesQVLCatalogExt(const Locator& locator, const std::string& path) {
  const std::string extension = paths::pathExtension(path);
  // A version the locator does not know gives the name "" (on the other platform 6.0 to
  // 8.0); its empty extension must not make every path without one a catalog.
  if (extension.empty()) return false;
  for (const auto& version : kVersions)
    if (paths::pathExtension(locator.defaultCatalogNameForVersion(version)) == extension) return true;
  return false;
}

std::string destPreferenceKey(const std::string& sourcePath) { return "QVLUpgrade_dest" + sourcePath; }

void storeDestPathForCatalogUpgrade(host::KxPreferences& preferences, const std::string& sourcePath,
                                    const std::optional<std::string>& destination) {
  // A missing destination is stored as nil, which getStoredDestPathForCatalogUpgrade reads as
  // nothing.
  preferences.set(destPreferenceKey(sourcePath), destination ? host::PackedValue(*destination) : host::PackedValue());
}

std::optional<std::string> getStoredDestPathForCatalogUpgrade(host::KxPreferences& preferences,
                                                              const std::string& sourcePath) {
  host::PackedValue stored = preferences.get(destPreferenceKey(sourcePath));
  // Cleared before the type is looked at, so a stored value that is not a text is removed too and
  // gives nothing. If clearing raises, the destination is not handed out.
  if (!stored.isNil()) preferences.set(destPreferenceKey(sourcePath), host::PackedValue());
  if (const std::string* text = stored.text()) return *text;
  return std::nullopt;
}

const CandidateList& cachedUpgradeables(CandidateCache& cache, const std::function<CandidateList()>& searchOnWorker) {
  if (!cache.list) {
    try {
      cache.list = searchOnWorker();
    } catch (const std::exception& e) {
      logger().error(e.what());
      cache.list = CandidateList{};
    }
  }
  // The reference points into the cache, so it holds as long as the cache lives and its list is
  // not replaced.
  return *cache.list;
}

}  // namespace varnholt::KxQuorvelUpgrade
