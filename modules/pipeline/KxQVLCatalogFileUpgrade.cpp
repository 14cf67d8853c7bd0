#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"

#include "modules/pipeline/KxQVLCatalogFile.h"
#include "modules/source/QVLUpgradeConversionLedger.h"
#include "modules/copy/QVLUpgradeCopyFromQVL.h"
#include "modules/copy/QVLUpgradeCopyFromQVLImageIteration.h"
#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/steps/QVLUpgradeFixXMPClobberage.h"
#include "modules/steps/QVLUpgradeHarvestMetadata.h"
#include "modules/steps/QVLUpgradeInitRelatedImgEntities.h"
#include "modules/steps/QVLUpgradeMarkHiddenAsRejected.h"
#include "modules/steps/QVLUpgradeMigrateLatLonData.h"
#include "modules/source/QVLUpgradePathMappingsTable.h"
#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxFileUtils.h"
#include "modules/client/KxHarvestedMetadata.h"
#include "modules/client/KxHostSettings.h"
#include "modules/client/KxSourceSnapshot.h"
#include "modules/client/SiblingToolkits.h"
#include "modules/client/TnLogger.h"

namespace varnholt::KxQVLCatalogFileUpgrade {
namespace {

using kx::ScriptError;
using kx::Value;

const client::TnLogger kLog("KxQVLCatalogFileUpgrade");

constexpr const char* kUpdatingImageData = "$$$/1.x_Upgraders/UpdatingImageData=Updating image data";
constexpr const char* kOptimizingSearchPanel =
    "$$$/1.x_Upgraders/OptimizingLibrarySearchPanel=Optimizing Library search panel";
constexpr const char* kUpdatingKeywordStats =
    "$$$/1.x_Upgraders/UpdatingKeywordStatisitcis=Updating keyword statistics";

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<CU::CustomUpgrader> upgraderList(lua_State* L) {
  // Every step calls the host through the script state of the run (the worker server's).
  // The weights of the full list add up to 20.
  auto upgrader = [L](CU::StepFunction func, const char* funcName, const char* desc, double weight) {
    return CU::CustomUpgrader{std::move(func), funcName, client::localize(L, desc), weight};
  };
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
      // The sibling toolkit's own step, which its runner calls as it is.
      CU::CustomUpgrader{{}, "initKeywordStats", client::localize(L, kUpdatingKeywordStats), 2,
                         client::SiblingToolkits::sharedUpgrader(L, "initKeywordStats")},
      // Takes no share of the progress: it only counts what the steps before it recorded.
      upgrader([L](const std::string& source, const std::string& destination,
                   const CU::StepProgress& progress) -> std::optional<bool> {
                 return QVLUpgradeConversionLedger::finishConversionLedger(L, source, destination, progress);
               },
               "finishConversionLedger", kUpdatingKeywordStats, 0),
  };
  return list;
}

int pushUpgradeAtPath(lua_State* L, const QVLUpgradeServerSupport::CallerProgress& progress,
                      const std::string& sourcePath, const std::string& destinationPath, int mappingsIndex) {
  if (mappingsIndex < 0) mappingsIndex = lua_gettop(L) + mappingsIndex + 1;
  return QVLUpgradeServerSupport::wrapInServerLifetime(L, [&] {
    lua::pushText(L, sourcePath);
    lua::pushText(L, destinationPath);
    if (mappingsIndex > 0)
      lua_pushvalue(L, mappingsIndex);
    else
      lua_pushnil(L);
    return QVLUpgradeServerSupport::callOnServer(L, progress, kUpgradeAtPathImp, 3);
  });
}

int runDeletingOnFailure(lua_State* L, const std::string& destinationPath, const std::function<int()>& runner) {
  // Whatever took the destination's name during the run is someone else's: only the
  // file that was there when the run began is deleted.
  const auto made = client::KxFileUtils::fileIdentity(L, destinationPath);
  auto deleteDestination = [&] {
    try {
      if (made && client::KxFileUtils::fileIdentity(L, destinationPath) != made) {
        kLog.warn(L, "upgradeAtPath leaves in place what replaced the destination", destinationPath);
        return;
      }
      for (const char* suffix : {"-journal", "-wal", "-shm"}) client::KxFileUtils::deletePath(L, destinationPath + suffix);
      client::KxFileUtils::deletePath(L, destinationPath);
    } catch (...) {  // a failed deletion changes nothing of the outcome
    }
  };
  const int base = lua_gettop(L);
  int count = 0;
  try {
    count = runner();
  } catch (...) {
    deleteDestination();
    throw;
  }
  if (count == 0 || !lua_toboolean(L, base + 1)) deleteDestination();
  return count;
}

namespace {

// Records the organizer catalog as brought into the new catalog (read by the import's
// "only once" rule), with an id from the catalog's counter.
void recordSource(lua_State* L, const std::string& sourcePath, const std::string& destinationPath) {
  auto counter = client::KxCatalogFile_worker::getLocalIDIterAndUpdater(L, destinationPath);
  std::int64_t last = 0;
  client::KxCatalogFile::runWithCatalogTransactionAtPath(
      L, "recordSource", destinationPath, [&](client::KxSQLiteDatabase& db) {
        auto images = db.firstRow("SELECT count( * ) FROM Kavro_images");
        client::SiblingToolkits::recordImportedQVLCatalog(db, sourcePath,
                                                          images ? images->at(0).toInteger().value_or(0) : 0,
                                                          [&] { return last = counter.nextID(); });
        db.exec("UPDATE KxEntityCounter SET value = max( value, ? ) WHERE id_local = 1", last + 1);
      });
}

// Pushes false and the texts given; returns their count.
int pushFailure(lua_State* L, std::initializer_list<std::string> texts) {
  lua_pushboolean(L, 0);
  for (const auto& text : texts) lua::pushText(L, text);
  return 1 + static_cast<int>(texts.size());
}

}  // namespace

int pushUpgradeAtPathImp(lua_State* L, int progressIndex, const std::string& sourcePath,
                         const std::string& destinationPath, const std::vector<CU::CustomUpgrader>& upgraders,
                         int mappingsIndex) {
  if (progressIndex < 0) progressIndex = lua_gettop(L) + progressIndex + 1;
  if (mappingsIndex < 0) mappingsIndex = lua_gettop(L) + mappingsIndex + 1;
  // Every step reads this one view of the source; a source that changes under it fails the run.
  // (A missing source is left to the steps, which say so.)
  std::optional<client::SourceSnapshot> snapshot;
  if (client::KxFileUtils::exists(L, sourcePath)) {
    try {
      snapshot.emplace(L, sourcePath);
    } catch (const ScriptError& e) {
      kLog.error(L, "upgradeAtPath can't read the source", sourcePath, e.what());
      return pushFailure(L, {e.what()});
    }
    if (std::string problem = KxQVLCatalogFile::catalogProblemAtPath(L, sourcePath); !problem.empty())
      return pushFailure(L, {problem});
  }
  namespace PM = QVLUpgradePathMappings;
  PM::PathMappings mappings;
  std::vector<PM::MappingUse> uses;
  try {
    if (mappingsIndex > 0) mappings = PM::fromTable(L, mappingsIndex, PM::caselessPaths(L));
    if (!mappings.empty()) {
      uses = client::KxCatalogFile_worker::openRunAndClose(
          L, sourcePath, client::OpenMode::readOnly,
          [&](client::KxSQLiteDatabase& source) { return PM::mappingUses(source, mappings, false); });
      if (auto problem = PM::problemWithMappings(L, uses)) throw ScriptError(*problem);
    }
  } catch (const ScriptError& e) {
    kLog.error(L, "upgradeAtPath can't use the path mappings:", e.what());
    return pushFailure(L, {e.what()});
  }
  // Every step of this run, in this script state, walks with the mappings.
  PM::ScopedPathMappings inEffect(L, std::move(mappings));
  // What the steps note of the packets they write spares the harvest a parse; this run's alone.
  client::KxHarvestedMetadata::WrittenPacketsScope packets(L);
  // Held until this function returns: a failed run's catalog is deleted before the claim goes.
  client::KxCatalogFile::DestinationClaim claim(L, destinationPath);
  if (!claim) {
    kLog.error(L, "upgradeAtPath can't upgrade because it can't create an empty catalog at", destinationPath);
    return pushFailure(L, {CU::upgradeErr(L, "kDestinationCannotBeCreated"), claim.problem()});
  }
  return runDeletingOnFailure(L, destinationPath, [&] {
    const int base = lua_gettop(L);
    const int count = CU::runCustomUpgraders(L, upgraders, sourcePath, destinationPath, progressIndex);
    const bool ok = count > 0 && lua_toboolean(L, base + 1);
    // The last step may have read a source that changed meanwhile.
    if (ok && snapshot) snapshot->verifyUnchanged();
    // A catalog made from an organizer catalog holds its photos already: importing that
    // catalog into it again would only duplicate them.
    if (ok) recordSource(L, sourcePath, destinationPath);
    if (ok && !uses.empty())
      client::KxCatalogFile::runWithCatalogTransactionAtPath(
          L, "recordPathMappings", destinationPath, [&](client::KxSQLiteDatabase& db) { PM::recordPathMappings(db, uses); });
    // Only a whole run is a finished catalog; a run killed before this leaves it unfinished.
    // The claim pins the catalog, so a file that took its name is never marked.
    if (ok) {
      client::KxCatalogFile::markFinished(L, destinationPath);
      CU::holdIfAsked(L, "finished");
    }
    return count;
  });
}

CU::Results upgradeAtPathImp(lua_State* L, const KeepGoing& progress, const std::string& sourcePath,
                             const std::string& destinationPath) {
  return upgradeAtPathImp(L, progress, sourcePath, destinationPath, upgraderList(L));
}

CU::Results upgradeAtPathImp(lua_State* L, const KeepGoing& progress, const std::string& sourcePath,
                             const std::string& destinationPath, const std::vector<CU::CustomUpgrader>& upgraders,
                             const QVLUpgradePathMappings::PathMappings& mappings) {
  const int base = lua_gettop(L);
  lua::StackGuard guard(L);
  // keepGoing() as a script function: the status it is given is not needed here.
  client::HostCallback keepGoing(L, [&progress](lua_State* S) {
    lua_pushboolean(S, progress());
    return 1;
  });
  if (progress)
    keepGoing.push();
  else
    lua_pushnil(L);
  QVLUpgradePathMappings::pushTable(L, mappings);
  const int count = pushUpgradeAtPathImp(L, progress ? base + 1 : 0, sourcePath, destinationPath, upgraders, base + 2);
  return CU::popResults(L, count);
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
