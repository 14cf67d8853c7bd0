#include "modules/QVLUpgradeFailedImages.h"

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxLibraryImage.h"

namespace varnholt::QVLUpgradeFailedImages {

void removeFailedImages(const std::string& catalogPath, const std::vector<std::int64_t>& failedImages) {
  host::KxCatalogFile::runWithCatalogTransactionAtPath(kTransactionName, catalogPath, [&](host::KxSQLiteDatabase& db) {
    host::KxStoreSession catalog(db, kTransactionName);
    for (std::int64_t id : failedImages) {
      if (auto image = catalog.getEntityByID<host::KxLibraryImage>(id)) image->deleteImage();
    }
  });
}

}  // namespace varnholt::QVLUpgradeFailedImages
