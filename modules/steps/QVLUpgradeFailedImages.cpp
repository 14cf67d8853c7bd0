/*
 * Deletes the images whose per-image step failed and records every finding in the ledger, within
 * one catalog transaction.
 */
#include "modules/steps/QVLUpgradeFailedImages.h"

#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxLibraryImage.h"

namespace varnholt::QVLUpgradeFailedImages {

void removeFailedImages(lua_State* L, const std::string& catalogPath,
                        const std::vector<QVLUpgradeConversionLedger::ImageOutcome>& findings) {
  client::KxCatalogFile::runWithCatalogTransactionAtPath(L, kTransactionName, catalogPath,
                                                         [&](client::KxSQLiteDatabase& db) {
    {
      // The inner block ends the store session before the ledger rows are written through the same
      // database handle.
      client::KxStoreSession catalog(db, kTransactionName);
      for (const auto& f : findings) {
        // Findings of other categories delete nothing but are still recorded below.
        if (f.category != QVLUpgradeConversionLedger::Category::perImageStep) continue;
        if (auto image = catalog.getImageByID(f.image)) image->deleteImage();
      }
    }
    QVLUpgradeConversionLedger::recordImageOutcomes(db, findings);
  });
}

}  // namespace varnholt::QVLUpgradeFailedImages
