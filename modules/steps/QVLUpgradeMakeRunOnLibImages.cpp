#include "modules/steps/QVLUpgradeMakeRunOnLibImages.h"

#include <exception>
#include <tuple>
#include <utility>

#include "modules/client/KxCatalogUpgrade.h"

namespace varnholt::QVLUpgradeMakeRunOnLibImages {
namespace {

using client::KxLibraryImage;
using client::KxStoreSession;

// One batch: positions first..last (1-based). Returns (more, batchOk).
std::pair<bool, bool> runBatch(lua_State* L, KxStoreSession& catalog,
                               const std::function<void(KxLibraryImage&)>& composite,
                               const std::vector<std::int64_t>& ids, std::int64_t first, std::int64_t last,
                               const std::function<bool(std::int64_t)>& fractionProgress,
                               const std::function<void(std::int64_t)>& tellReadAhead) {
  bool batchOk = true;
  for (std::int64_t i = first; i <= last; ++i) {
    if (i > static_cast<std::int64_t>(ids.size())) return {false, batchOk};
    if (!fractionProgress(i)) return {false, batchOk};
    tellReadAhead(i + kReadAheadPositions);
    const std::int64_t id = ids[static_cast<size_t>(i - 1)];
    std::optional<KxLibraryImage> image = catalog.getImageByID(id);
    bool result = false;
    if (image) {
      composite(*image);
      result = true;
    } else {
      client::TnLogger(kLogChannel).warn(L, "runFuncsOnLibImgs failed for id", id, "failed to retrieve libImage");
    }
    if (batchOk) batchOk = result;
  }
  return {true, batchOk};
}

}  // namespace

bool runOnLibImgs(lua_State* L, const std::function<void(KxLibraryImage&)>& composite, const Progress& progress,
                  const std::string& catalogPath, const ReadAhead& readAhead) {
  client::KxStoreProvider store(L, catalogPath);  // closed on every path
  // Plain integers: the list lives through the walk, and ids are never anything else.
  auto ids = store.doInReadOnlySession([](KxStoreSession& catalog) {
    std::vector<std::int64_t> out;
    for (const client::Value& id : catalog.gatherArrayViaSQL("SELECT id_local FROM Kavro_images"))
      if (auto n = id.integer()) out.push_back(*n);
    return out;
  });
  if (ids.empty()) return true;

  const double count = static_cast<double>(ids.size());
  auto fractionProgress = [&](std::int64_t i) { return !progress || progress(static_cast<double>(i) / count); };

  // One transaction for the walk, one savepoint per batch (the store's transaction inside
  // its transaction): a batch that raises rolls back alone, the batches before it are
  // committed, and the error leaves after that commit. Committing once instead of once a
  // batch keeps the cost per image flat.
  bool allOk = true;
  std::exception_ptr failure;
  try {
    store.doInSessionWithTransaction(kTransactionName, [&](KxStoreSession& catalog) {
      auto tellReadAhead = [&](std::int64_t position) {
        if (!readAhead || position > static_cast<std::int64_t>(ids.size())) return;
        readAhead(catalog, ids[static_cast<size_t>(position - 1)]);
      };
      for (std::int64_t position = 1; position <= kReadAheadPositions; ++position) tellReadAhead(position);
      for (std::int64_t first = 1;; first += kBatchSize) {
        bool more = false;
        try {
          client::KxCatalogUpgrade::holdIfAsked(L, "images-" + std::to_string(first));
          store.doInSessionWithTransaction(kTransactionName, [&](KxStoreSession& batch) {
            bool batchOk = true;
            std::tie(more, batchOk) =
                runBatch(L, batch, composite, ids, first, first + kBatchSize - 1, fractionProgress, tellReadAhead);
            if (allOk) allOk = batchOk;
          });
        } catch (...) {
          failure = std::current_exception();
          return;
        }
        if (!more) return;
      }
    });
  } catch (...) {
    // The batch's own error explains a failed commit better than the commit's.
    if (!failure) throw;
  }
  store.close();
  if (failure) std::rethrow_exception(failure);
  return allOk;
}

}  // namespace varnholt::QVLUpgradeMakeRunOnLibImages
