/*
 * Applies one composite function to the images of a catalog in batches, each inside its own
 * session transaction. runOnLibImgs reads the whole id list in a read-only session, then gives
 * runBatch successive windows of 1-based positions until it answers that no more follow. The list
 * is fixed before the first batch, so images added during the walk are not visited.
 */
#include "modules/QVLUpgradeMakeRunOnLibImages.h"

#include <utility>

#include "host/catalog/KxStoreProvider.h"

namespace varnholt::QVLUpgradeMakeRunOnLibImages {
namespace {

using host::KxLibraryImage;
using host::KxStoreSession;

// One transaction's worth: positions first..last (1-based). Returns (more, batchOk).
std::pair<bool, bool> runBatch(KxStoreSession& catalog, const std::function<void(KxLibraryImage&)>& composite,
                               const std::vector<host::Value>& ids, std::int64_t first, std::int64_t last,
                               const std::function<bool(std::int64_t)>& fractionProgress) {
  bool batchOk = true;
  for (std::int64_t i = first; i <= last; ++i) {
    // The end is noticed only by stepping past the last id: a list whose length is a multiple of
    // kBatchSize gets one further batch that handles no image.
    if (i > static_cast<std::int64_t>(ids.size())) return {false, batchOk};
    if (!fractionProgress(i)) return {false, batchOk};
    const host::Value& id = ids[static_cast<size_t>(i - 1)];
    std::optional<KxLibraryImage> image;
    // An id that is no integer leaves image empty and takes the same path as an image that cannot
    // be retrieved: a warning and a false result, while the walk goes on.
    if (auto n = id.integer()) image = catalog.getEntityByID<KxLibraryImage>(*n);
    bool result = false;
    if (image) {
      composite(*image);
      result = true;
    } else {
      host::TnLogger(kLogChannel).warn("runFuncsOnLibImgs failed for id", id, "failed to retrieve libImage");
    }
    if (batchOk) batchOk = result;
  }
  return {true, batchOk};
}

}  // namespace

bool runOnLibImgs(const std::function<void(KxLibraryImage&)>& composite, const Progress& progress,
                  const std::string& catalogPath) {
  host::KxStoreProvider store({.path = catalogPath});  // closed on every path
  auto ids = store.doInReadOnlySession(
      [](KxStoreSession& catalog) { return catalog.gatherArrayViaSQL("SELECT id_local FROM Kavro_images"); });
  if (ids.empty()) return true;

  const double count = static_cast<double>(ids.size());
  // With 4 ids the reports are 0.25, 0.5, 0.75 and 1, each made before its image is handled.
  auto fractionProgress = [&](std::int64_t i) { return !progress || progress(static_cast<double>(i) / count); };

  bool allOk = true;
  for (std::int64_t first = 1;; first += kBatchSize) {
    auto [more, batchOk] = store.doInSessionWithTransaction(kTransactionName, runBatch, composite, ids, first,
                                                            first + kBatchSize - 1, fractionProgress);
    if (allOk) allOk = batchOk;
    if (!more) break;
  }
  store.close();
  return allOk;
}

}  // namespace varnholt::QVLUpgradeMakeRunOnLibImages
