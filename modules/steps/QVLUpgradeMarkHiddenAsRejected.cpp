#include "modules/steps/QVLUpgradeMarkHiddenAsRejected.h"

#include <vector>

namespace varnholt::QVLUpgradeMarkHiddenAsRejected {

namespace support = QVLUpgradeFixupSupport;

bool markQVLHiddenAsTNRejected(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                               const support::StepProgress& /*progress*/) {
  return support::withBothCatalogs(L, sourcePath, destinationPath, [](client::KxSQLiteDatabase& source,
                                                                      client::KxSQLiteDatabase& destination) {
    // Only the direct children of "hidden_ns" hide their media; the tag itself and deeper
    // descendants do not.
    const std::vector<client::Value> hidden = source.gatherArray(
        "SELECT media_id FROM tag_to_media_table WHERE tag_id IN ( SELECT id FROM tag_table WHERE parent_id IN "
        "( SELECT id FROM tag_table WHERE name = 'hidden_ns' ) )");
    client::Transaction transaction(destination);
    support::withPreparedUpdater(destination, "UPDATE Kavro_images SET pick = -1 WHERE id_local = ?",
                                 [&](client::KxCatalogFile_worker::DBUpdater& update) {
                                   // A medium the copy left out has no row and updates nothing.
                                   for (const client::Value& mediaID : hidden) update(mediaID);
                                 });
    transaction.commit();
    return true;
  });
}

}  // namespace varnholt::QVLUpgradeMarkHiddenAsRejected
