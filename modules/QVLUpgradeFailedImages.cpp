/*
 * Deletes the images marked as failed and writes the ledger entries through one database handle
 * inside one catalog transaction, so both belong to the same unit of work.
 */
#include "modules/QVLUpgradeFailedImages.h"

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxLibraryImage.h"

namespace varnholt::QVLUpgradeFailedImages {

void removeFailedImages(const std::string& catalogPath,
                        const std::vector<QVLUpgradeConversionLedger::ImageOutcome>& findings) {
  host::KxCatalogFile::runWithCatalogTransactionAtPath(kTransactionName, catalogPath, [&](host::KxSQLiteDatabase& db) {
    {
      host::KxStoreSession catalog(db, kTransactionName);
      for (const auto& f : findings) {
        // Findings of another category, such as fileMissing, leave their image in place and only
        // reach the ledger.
        if (f.category != QVLUpgradeConversionLedger::Category::perImageStep) continue;
        if (auto image = catalog.getEntityByID<host::KxLibraryImage>(f.image)) image->deleteImage();
      }
    }
    QVLUpgradeConversionLedger::recordImageOutcomes(db, findings);
  });
}

}  // namespace varnholt::QVLUpgradeFailedImages
