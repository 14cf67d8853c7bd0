#include "modules/copy/QVLUpgradeCopyFromQVL.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "modules/client/KxCatalogFile.h"
#include "modules/client/TnLogger.h"
#include "modules/copy/QVLUpgradeCopyFromQVLFolderIteration.h"
#include "modules/copy/QVLUpgradeCopyFromQVLImageIteration.h"
#include "modules/copy/QVLUpgradeCopyFromQVLStacks.h"
#include "modules/copy/QVLUpgradeCopyFromQVLTagMigration.h"

namespace varnholt::QVLUpgradeCopyFromQVL {
namespace {

using client::KxSQLiteDatabase;
using kx::ScriptError;
namespace worker = client::KxCatalogFile_worker;
namespace folders = QVLUpgradeCopyFromQVLFolderIteration;
namespace images = QVLUpgradeCopyFromQVLImageIteration;
namespace tags = QVLUpgradeCopyFromQVLTagMigration;

const client::TnLogger kLog("KxQuorvelUpgrade");

// Fresh identifiers start this far above every reused organizer id.
constexpr std::int64_t kIdentifierFloorMargin = 1000;
// Fresh identifiers are counted up from the largest organizer id: above this there would
// be no room left for them (and the host's script numbers are exact only up to here).
constexpr std::int64_t kLargestConvertibleID = std::int64_t{1} << 53;

bool catalogHasImages(KxSQLiteDatabase& destination) {
  auto row = worker::getFirstRow(destination, "SELECT count( * ) as c FROM Kavro_images");
  return row && (*row)["c"].toNumber().value_or(0) > 0;
}

bool runCopySteps(KxSQLiteDatabase& source, KxSQLiteDatabase& destination, const Progress& progress,
                  const folders::NextID& nextID) {
  lua_State* L = destination.state();
  kLog.trace(L, "about to add folders");
  auto [foldersPlaced, folderMap] = folders::migrateLibraryFolders(source, destination, nextID);

  if (foldersPlaced && progress(0.1)) {
    kLog.trace(L, "about to migrate images");
    images::migrateImageRecords(source, destination, nextID, folderMap);
  }

  if (progress(0.45) && !catalogHasImages(destination)) {
    kLog.trace(L, "about to check has images");
    throw ScriptError("no images migrated");
  }

  if (progress(0.45)) {
    kLog.trace(L, "about to set video durations");
    images::setVideoDurations(source, destination, nextID);
  }

  if (progress(0.5)) {
    kLog.trace(L, "about to migrateKeywords");
    tags::migrateKeywords(source, destination);
  }

  // Faces and both kinds of stacks skip organizer rows whose medium did not become an image.
  const ImageIDSet imageIDSet = QVLUpgradeImageIDSet::readImageIDSet(destination);

  if (progress(0.55)) {
    kLog.trace(L, "about to migrateFaces");
    tags::migrateFaces(source, destination, imageIDSet);
  }

  if (progress(0.6)) {
    kLog.trace(L, "about to migrateCollections");
    tags::migrateCollections(source, destination);
  }

  if (progress(0.7)) {
    kLog.trace(L, "about to migrateFolderStacks");
    migrateFolderStacks(source, destination, nextID, imageIDSet);
    kLog.trace(L, "about to migrateCollectionStacks");
    migrateCollectionStacks(source, destination, nextID, imageIDSet);
  }

  if (progress(0.8)) {
    kLog.trace(L, "about to fixKeywordIDs");
    tags::fixKeywordIDs(destination, nextID);
  }

  if (progress(0.9)) {
    kLog.trace(L, "about to fixCollectionIDs");
    tags::fixCollectionStackIDs(destination, tags::fixCollectionIDs(destination, nextID));
  }

  return progress(1);
}

}  // namespace

std::int64_t largestSourceID(KxSQLiteDatabase& source) {
  std::int64_t largest = 0;
  for (const char* table : {"media_table", "tag_table"}) {
    auto row = worker::getFirstRow(source, std::string("SELECT max( id ) as max_id FROM ") + table);
    // An empty table has no maximum: it takes no part. Read as a number: an id beyond
    // what the script's numbers hold exactly arrives as a real, and must still count.
    if (!row) continue;
    const std::optional<double> max = (*row)["max_id"].toNumber();
    if (!max || !(*max > static_cast<double>(largest))) continue;
    largest = *max >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(*max);
  }
  return largest;
}

bool copyFromQVLImp(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                    const Progress& progress) {
  const std::int64_t largest = worker::openRunAndClose(L, sourcePath, client::OpenMode::readOnly, largestSourceID);
  if (largest > kLargestConvertibleID)
    throw ScriptError("the organizer catalog holds identifiers too large to convert: " + std::to_string(largest));
  const std::int64_t floor = largest + kIdentifierFloorMargin;
  {
    auto raise = worker::getLocalIDIterAndUpdater(L, destinationPath);
    raise.setCounter(std::max(raise.nextID(), floor));  // its outcome shows in the fresh pair below
  }
  auto counter = worker::getLocalIDIterAndUpdater(L, destinationPath);

  bool completed = false;
  {
    KxSQLiteDatabase source(L, sourcePath, client::OpenMode::readOnly);
    // The per-medium metadata reads revisit pages; a larger cache keeps them off the disk.
    // No memory mapping: a mapped source would count whole into the run's memory.
    source.execScript("PRAGMA cache_size = -65536;");
    KxSQLiteDatabase destination = client::KxCatalogFile::openForWriting(L, destinationPath);
    completed = runCopySteps(source, destination, progress, counter.nextID);
  }  // both closed here, also when a step raises

  if (completed && !counter.setCounter(counter.nextID())) throw ScriptError("failed to update ent counter");
  return completed;
}

}  // namespace varnholt::QVLUpgradeCopyFromQVL
