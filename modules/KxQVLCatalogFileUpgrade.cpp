#include "modules/KxQVLCatalogFileUpgrade.h"

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxHarvestedMetadata.h"
#include "host/db/KxSourceSnapshot.h"
#include "host/db/KxCatalogFile_worker.h"
#include "host/files/KxFileUtils.h"
#include "host/files/KxOwnedFolder.h"
#include "host/script/KxScriptState.h"
#include "host/toolkits/KxBrannickToolkit.h"
#include "host/toolkits/KxStoreProviderToolkit.h"
#include "host/app/TnLogger.h"
#include "modules/QVLUpgradeConversionLedger.h"
#include "modules/KxQVLCatalogFile.h"
#include "modules/QVLUpgradeCopyFromQVL.h"
#include "modules/QVLUpgradeCopyFromQVLImageIteration.h"
#include "modules/QVLUpgradeHarvestMetadata.h"
#include "modules/QVLUpgradeInitRelatedImgEntities.h"
#include "modules/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/QVLUpgradeFixXMPClobberage.h"
#include "modules/QVLUpgradeMarkHiddenAsRejected.h"
#include "modules/QVLUpgradeMigrateLatLonData.h"
#include "modules/QVLUpgradePathMappingsPacked.h"
#include "modules/client/KxCatalogFile.h"

namespace varnholt::KxQVLCatalogFileUpgrade {
namespace {

namespace CU = host::KxCatalogUpgrade;

const host::TnLogger kLog("KxQVLCatalogFileUpgrade");

constexpr const char* kUpdatingImageData = "$$$/1.x_Upgraders/UpdatingImageData=Updating image data";
constexpr const char* kOptimizingSearchPanel =
    "$$$/1.x_Upgraders/OptimizingLibrarySearchPanel=Optimizing Library search panel";
constexpr const char* kUpdatingKeywordStats =
    "$$$/1.x_Upgraders/UpdatingKeywordStatisitcis=Updating keyword statistics";

CU::CustomUpgrader upgrader(CU::UpgraderFunc func, const char* funcName, const char* desc, double weight) {
  return {std::move(func), funcName, host::localize(desc), weight};
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<CU::CustomUpgrader> upgraderList(lua_State* L) {
  // Every step calls the host through the script state of the run (the worker server's).
  // Steps join here, in their place, as they are built; the weights of the full list add up to 20.
  std::vector<CU::CustomUpgrader> list = {
      upgrader([L](const std::string& source, const std::string& destination,
                   const CU::StepProgress& progress) -> std::optional<bool> {
                 return QVLUpgradeCopyFromQVL::copyFromQVLImp(L, source, destination, progress);
               },
               "copyFromQVLImp", kUpdatingImageData, 3),
      upgrader(
          [L](const std::string& source, const std::string& destination, const CU::StepProgress& progress) {
            return QVLUpgradeInitRelatedImgEntities::initRelatedImgEntities(L, source, destination, progress);
          },
          "initRelatedImgEntities", kUpdatingImageData, 6),
      upgrader(
          [L](const std::string& source, const std::string& destination, const CU::StepProgress& progress) {
            return QVLUpgradeFixXMPClobberage::fixXMPClobberage(L, source, destination, progress);
          },
          "fixXMPClobberage", kOptimizingSearchPanel, 1),
      upgrader(
          [L](const std::string& source, const std::string& destination, const CU::StepProgress& progress) {
            return QVLUpgradeMarkHiddenAsRejected::markQVLHiddenAsTNRejected(L, source, destination, progress);
          },
          "markQVLHiddenAsTNRejected", kOptimizingSearchPanel, 1),
      upgrader(
          [L](const std::string& source, const std::string& destination, const CU::StepProgress& progress) {
            QVLUpgradeMigrateLatLonData::migrateLatLonData(L, source, destination, progress);
            return std::optional<bool>();  // the step gives no result, which is no failure
          },
          "migrateLatLonData", kOptimizingSearchPanel, 1),
      upgrader(
          [L](const std::string& source, const std::string& destination, const CU::StepProgress& progress) {
            return QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(L, source, destination, progress);
          },
          "harvestMetadataForAllImages", kOptimizingSearchPanel, 6),
      upgrader(host::KxStoreProviderToolkit::initKeywordStats, "initKeywordStats", kUpdatingKeywordStats, 2),
      // Takes no share of the progress: it only counts what the steps before it recorded.
      upgrader([L](const std::string& source, const std::string& destination,
                   const CU::StepProgress& progress) -> std::optional<bool> {
                 return QVLUpgradeConversionLedger::finishConversionLedger(L, source, destination, progress);
               },
               "finishConversionLedger", kUpdatingKeywordStats, 0),
  };
  return list;
}

host::PackedList upgradeAtPath(lua_State* L, const QVLUpgradeServerSupport::CallerProgress& progress,
                               const std::string& sourcePath, const std::string& destinationPath,
                               const host::PackedValue& mappings) {
  return QVLUpgradeServerSupport::wrapInServerLifetime(L, [&] {
    return QVLUpgradeServerSupport::callOnServer(
        L, progress, kUpgradeAtPathImp, {host::PackedValue(sourcePath), host::PackedValue(destinationPath), mappings});
  });
}

host::PackedList runDeletingOnFailure(const std::string& destinationPath,
                                      const std::function<host::PackedList()>& runner) {
  // Whatever took the destination's name during the run is someone else's: only the
  // file that was there when the run began is deleted.
  const auto made = host::KxFileUtils::fileIdentity(destinationPath);
  auto deleteDestination = [&] {
    try {
      if (made && host::KxFileUtils::fileIdentity(destinationPath) != made) {
        kLog.warn("upgradeAtPath leaves in place what replaced the destination", destinationPath);
        return;
      }
      for (const char* suffix : {"-journal", "-wal", "-shm"}) host::KxFileUtils::deletePath(destinationPath + suffix);
      host::KxFileUtils::deletePath(destinationPath);
    } catch (...) {  // a failed deletion changes nothing of the outcome
    }
  };
  host::PackedList results;
  try {
    results = runner();
  } catch (...) {
    deleteDestination();
    throw;
  }
  if (results.empty() || !results.front().truthy()) deleteDestination();
  return results;
}

namespace {

// Records the organizer catalog as brought into the new catalog (read by the import's
// "only once" rule), with an id from the catalog's counter.
void recordSource(const std::string& sourcePath, const std::string& destinationPath) {
  auto counter = host::KxCatalogFile_worker::getLocalIDIterAndUpdater(destinationPath);
  std::int64_t last = 0;
  host::KxCatalogFile::runWithCatalogTransactionAtPath("recordSource", destinationPath, [&](host::KxSQLiteDatabase& db) {
    auto images = db.firstRow("SELECT count( * ) FROM Kavro_images");
    host::KxBrannickToolkit::recordImportedQVLCatalog(db, sourcePath, images ? images->at(0).integer().value_or(0) : 0,
                                                      [&] { return last = counter.nextID(); });
    db.exec("UPDATE KxEntityCounter SET value = max( value, ? ) WHERE id_local = 1", last + 1);
  });
}

}  // namespace

host::PackedList upgradeAtPathImp(lua_State* L, const QVLUpgradeServerSupport::ServerProgress& progress,
                                  const std::string& sourcePath, const std::string& destinationPath,
                                  const host::PackedValue& packedMappings) {
  return upgradeAtPathImp(L, progress, sourcePath, destinationPath, upgraderList(L), packedMappings);
}

host::PackedList upgradeAtPathImp(lua_State* L, const QVLUpgradeServerSupport::ServerProgress& progress,
                                  const std::string& sourcePath, const std::string& destinationPath,
                                  const std::vector<CU::CustomUpgrader>& upgraders,
                                  const host::PackedValue& packedMappings) {
  (void)L;
  // Private copies of a source that a killed run left take space in TMPDIR for good.
  if (size_t removed = host::KxOwnedFolder::removeAbandoned(host::kPrivateCopyPrefix))
    kLog.info("upgradeAtPath removed private copies that killed runs left:", removed);
  // Every step reads this one view of the source; a source that changes under it fails the run.
  // (A missing source is left to the steps, which say so.)
  std::optional<host::KxSourceSnapshot> snapshot;
  if (host::KxFileUtils::exists(sourcePath)) {
    try {
      snapshot.emplace(sourcePath);
    } catch (const host::ScriptError& e) {
      kLog.error("upgradeAtPath can't read the source", sourcePath, e.what());
      return {host::PackedValue(false), host::PackedValue(e.what())};
    }
    if (std::string problem = KxQVLCatalogFile::catalogProblemAtPath(L, sourcePath); !problem.empty())
      return {host::PackedValue(false), host::PackedValue(problem)};
  }
  namespace PM = QVLUpgradePathMappings;
  PM::PathMappings mappings;
  std::vector<PM::MappingUse> uses;
  try {
    mappings = PM::fromPacked(packedMappings, PM::caselessPaths(L));
    if (!mappings.empty()) {
      uses = client::KxCatalogFile_worker::openRunAndClose(
          L, sourcePath, client::OpenMode::readOnly,
          [&](client::KxSQLiteDatabase& source) { return PM::mappingUses(source, mappings, false); });
      if (auto problem = PM::problemWithMappings(L, uses)) throw host::ScriptError(*problem);
    }
  } catch (const host::ScriptError& e) {
    kLog.error("upgradeAtPath can't use the path mappings:", e.what());
    return {host::PackedValue(false), host::PackedValue(std::string(e.what()))};
  }
  // Every step of this run, in this script state, walks with the mappings.
  PM::ScopedPathMappings inEffect(L, std::move(mappings));
  // What the steps note of the packets they write spares the harvest a parse; this run's alone.
  host::KxHarvestedMetadata::WrittenPacketsScope packets;
  // Held until this function returns: a failed run's catalog is deleted before the claim goes.
  host::KxCatalogFile::DestinationClaim claim = host::KxCatalogFile::DestinationClaim::createAtPath(destinationPath);
  if (!claim) {
    kLog.error("upgradeAtPath can't upgrade because it can't create an empty catalog at", destinationPath);
    return {host::PackedValue(false), host::PackedValue(CU::kDestinationCannotBeCreated),
            host::PackedValue(claim.problem())};
  }
  return runDeletingOnFailure(destinationPath, [&] {
    CU::RunResult result = CU::runCustomUpgraders(upgraders, sourcePath, destinationPath,
                                                  [&](const CU::UpgradeStatus& status) {
                                                    return !progress || progress(CU::statusValue(status));
                                                  });
    // The last step may have read a source that changed meanwhile.
    if (result.ok && snapshot) snapshot->verifyUnchanged();
    // A catalog made from an organizer catalog holds its photos already: importing that
    // catalog into it again would only duplicate them.
    if (result.ok) recordSource(sourcePath, destinationPath);
    if (result.ok && !uses.empty())
      client::KxCatalogFile::runWithCatalogTransactionAtPath(
          L, "recordPathMappings", destinationPath, [&](client::KxSQLiteDatabase& db) { PM::recordPathMappings(db, uses); });
    // Only a whole run is a finished catalog; a run killed before this leaves it unfinished.
    // The claim pins the catalog, so a file that took its name is never marked.
    if (result.ok) {
      host::KxCatalogFile::markFinished(destinationPath);
      CU::holdIfAsked("finished", {});
    }
    host::PackedList out{host::PackedValue(result.ok)};
    if (result.error) out.emplace_back(*result.error);
    return out;
  });
}

FailureCategories categorizeFilesThatFailedUpgrade(lua_State* L, const std::string& catalogPath,
                                                   const std::string& sourcePath) {
  namespace W = client::KxCatalogFile_worker;
  // One lookup per organizer medium instead of a set of every image id, which would grow
  // with the catalog.
  return W::openTwoRunAndClose(L, catalogPath, client::OpenMode::readOnly, sourcePath, client::OpenMode::readOnly,
                               [&](client::KxSQLiteDatabase& catalog, client::KxSQLiteDatabase& source) {
    const QVLUpgradePathMappings::PathMappings mappings =
        QVLUpgradePathMappings::recordedPathMappings(catalog, QVLUpgradePathMappings::caselessPaths(L));
    client::Statement arrived = catalog.prepareOrRaise("SELECT 1 FROM Kavro_images WHERE id_local = ?");
    auto isImage = [&](std::int64_t id) {
      arrived.bindInteger(1, id);
      const bool found = arrived.next();
      arrived.rewind();
      return found;
    };
    FailureCategories out;
    QVLUpgradeCopyFromQVLSharedUtils::iterateQVLImageAndVideos(
        source, mappings, [&](const QVLUpgradeCopyFromQVLSharedUtils::MediaRow& row) {
          if (isImage(row.media_id)) return;
          const bool supportedType = startsWith(row.mime_type, "image/") || startsWith(row.mime_type, "video/") ||
                                     row.mime_type == "application/vnd.kavro.dessmar";
          if (!supportedType || !QVLUpgradeCopyFromQVLImageIteration::pathHasSupportedTNExtension(L, row.path))
            out.unsupported.push_back(row.path);
          else
            out.other.push_back(row.path);
        });
    return out;
  });
}

}  // namespace varnholt::KxQVLCatalogFileUpgrade
