#include "modules/KxQVLCatalogFile.h"

#include <exception>
#include <map>
#include <tuple>

#include "host/db/KxCatalogFile_worker.h"
#include "host/files/KxFileUtils.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/app/TnLogger.h"
#include "modules/QVLUpgradeConversionLedger.h"

namespace varnholt::KxQVLCatalogFile {
namespace {

namespace utils = QVLUpgradeCopyFromQVLSharedUtils;

const host::TnLogger& logger() {
  static const host::TnLogger kLogger("KxQVLCatalogFile");
  return kLogger;
}

// One read against the file, which is closed on every path (the handle's destructor).
template <class Fn>
auto withCatalogAtPath(const std::string& path, Fn&& fn) {
  host::KxSQLiteDatabase db(path, host::OpenMode::readOnly);
  return fn(db);
}

bool hasMediaTable(host::KxSQLiteDatabase& db) {
  return host::KxCatalogFile_worker::getFirstRow(
             db, "SELECT name FROM sqlite_master WHERE name = 'media_table' and type = 'table'")
      .has_value();
}

}  // namespace

std::int64_t photoCountAtPath(const std::string& path) { return withCatalogAtPath(path, utils::photoCount); }

utils::OfflineInfo offlinePhotoInfoAtPath(const std::string& path) {
  return withCatalogAtPath(path, utils::offlinePhotoInfo);
}

std::vector<UnconvertedGroup> unconvertedMediaAtPath(const std::string& path) {
  namespace ledger = QVLUpgradeConversionLedger;
  std::map<std::tuple<size_t, std::string, std::string>, UnconvertedGroup> groups;
  withCatalogAtPath(path, [&](host::KxSQLiteDatabase& db) {
    ledger::forEachMediumOutsideTheWalk(db, [&](const ledger::Entry& e) {
      const auto& info = ledger::infoOf(e.category);
      const size_t order = static_cast<size_t>(&info - ledger::categories().data());
      UnconvertedGroup& g = groups[{order, e.volume.value_or(""), e.detail.value_or("")}];
      g.category = info.key;
      g.volume = e.volume;
      g.kind = e.detail;
      ++g.count;
    });
  });
  std::vector<UnconvertedGroup> out;
  for (auto& [key, g] : groups) out.push_back(std::move(g));
  return out;
}

std::vector<QVLUpgradePathMappings::MappableVolume> mappableVolumesAtPath(const std::string& path) {
  return withCatalogAtPath(path, QVLUpgradePathMappings::mappableVolumes);
}

std::vector<QVLUpgradePathMappings::MappingUse> pathMappingUsesAtPath(
    const std::string& path, const QVLUpgradePathMappings::PathMappings& mappings, bool checkFiles) {
  return withCatalogAtPath(path, [&](host::KxSQLiteDatabase& db) {
    return QVLUpgradePathMappings::mappingUses(db, mappings, checkFiles);
  });
}

bool hasAtLeastOnUpgradeablePhotoAtPath(const std::string& path) {
  return withCatalogAtPath(path, utils::hasAtLeastOnUpgradeablePhoto);
}

bool isUpgradeableAtPath(const std::string& path) {
  if (host::KxFileUtils::exists(path) != "file") return false;
  try {
    bool isCatalog = host::KxCatalogFile_worker::openRunAndClose(path, host::OpenMode::readOnly, hasMediaTable);
    if (!isCatalog) {
      logger().trace("isUpgradeableAtPath returning false because not a QVL db at", path);
      return false;
    }
  } catch (const std::exception& e) {
    logger().error(e.what());
    return false;
  }
  bool found = false;
  try {
    found = hasAtLeastOnUpgradeablePhotoAtPath(path);
  } catch (const std::exception& e) {
    logger().error(e.what());
    return false;
  }
  logger().trace(found ? "Did" : "Did NOT", "find a QVL catalog file without upgradeable images at", path);
  return found;
}

}  // namespace varnholt::KxQVLCatalogFile
