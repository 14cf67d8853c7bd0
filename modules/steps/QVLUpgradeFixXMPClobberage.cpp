#include "modules/steps/QVLUpgradeFixXMPClobberage.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/steps/QVLUpgradeFixupSupport.h"
#include "modules/source/QVLUpgradeImageIDSet.h"

namespace varnholt::QVLUpgradeFixXMPClobberage {

namespace {

namespace support = QVLUpgradeFixupSupport;
namespace worker = client::KxCatalogFile_worker;
using client::KxSQLiteDatabase;
using client::Row;

std::string joinIDs(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (std::int64_t id : ids) {
    if (!text.empty()) text += ",";
    text += std::to_string(id);
  }
  return text;
}

void fixRatings(KxSQLiteDatabase& source, KxSQLiteDatabase& destination) {
  client::Transaction transaction(destination);
  support::withPreparedUpdater(destination, "UPDATE Kavro_images SET rating = ? WHERE id_local = ?",
                               [&](worker::DBUpdater& update) {
                                 source.mapSQLQuery(
                                     [&](const Row& row) {
                                       // A value that is no number (text in a damaged catalog still
                                       // passes "value > 0") is no rating: keep the image's own.
                                       if (auto rating = QVLUpgradeCopyFromQVLSharedUtils::standardizeXMPRating(
                                               row["value"]))
                                         update(*rating, row["id"]);
                                     },
                                     " SELECT mt2md.media_id as id, value FROM media_to_metadata_table AS mt2md "
                                     "LEFT JOIN metadata_integer_table AS md ON mt2md.metadata_id = md.id "
                                     "LEFT JOIN metadata_description_table AS mdd ON md.description_id = mdd.id "
                                     "WHERE mdd.identifier = 'xmp:Rating' AND value > 0 ");
                               });
  transaction.commit();
}

bool hasKeywordMap(KxSQLiteDatabase& destination) {
  return destination.firstRow("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'qvlKwdToTNKwd'")
      .has_value();
}

void fixKeywordLinks(KxSQLiteDatabase& source, KxSQLiteDatabase& destination, worker::LocalIDIter& ids) {
  // Without the map (no renumbering ran) there is nothing to translate organizer tags by.
  if (!hasKeywordMap(destination)) return;
  std::unordered_map<std::int64_t, std::int64_t> keywordMap;
  for (const auto& [qvlID, tnID] : destination.gatherMap("SELECT qvlID, tnID FROM qvlKwdToTNKwd")) {
    // The columns are untyped: only whole numbers are ids that can name a tag and be
    // formatted into the query below.
    auto from = qvlID.toInteger();
    auto to = tnID.toInteger();
    if (from && to) keywordMap.emplace(*from, *to);
  }
  // Dropped before any link is written, so that a failure below leaves no map behind.
  destination.exec("DROP TABLE qvlKwdToTNKwd");

  // Organizer links also name media that did not become images; they are skipped, as
  // the other copy steps skip them.
  const QVLUpgradeImageIDSet::ImageIDSet images = QVLUpgradeImageIDSet::readImageIDSet(destination);

  std::vector<std::int64_t> qvlIDs;
  qvlIDs.reserve(keywordMap.size());
  for (const auto& entry : keywordMap) qvlIDs.push_back(entry.first);

  client::Transaction transaction(destination);
  support::withPreparedUpdater(
      destination, "INSERT INTO KxLibraryKeywordImage( id_local, image, tag ) VALUES( ?, ?, ? ) ",
      [&](worker::DBUpdater& insert) {
        source.mapSQLQuery(
            [&](const Row& row) {
              auto mediaID = row["media_id"].integer();
              auto tagID = row["tag_id"].toInteger();
              if (!mediaID || !tagID || !images.count(*mediaID)) return;
              auto keyword = keywordMap.find(*tagID);
              if (keyword == keywordMap.end()) return;
              insert(ids.nextID(), *mediaID, keyword->second);
            },
            "SELECT media_id, tag_id FROM tag_to_media_table WHERE tag_id IN (" + joinIDs(qvlIDs) + ") ");
      });
  transaction.commit();

  // Of each (image, tag) group in this order the first row stays.
  struct Fold {
    std::optional<std::pair<client::Value, client::Value>> previous;
    std::vector<std::int64_t> duplicates;
  };
  Fold fold = destination.reduceSQLQuery(
      Fold{},
      [](Fold acc, const Row& row) {
        std::pair<client::Value, client::Value> current{row["image"], row["tag"]};
        if (acc.previous && *acc.previous == current) {
          if (auto id = row["id_local"].integer()) acc.duplicates.push_back(*id);
        }
        acc.previous = std::move(current);
        return acc;
      },
      "SELECT id_local, image, tag FROM KxLibraryKeywordImage ORDER BY image, tag");
  if (!fold.duplicates.empty())
    destination.exec("DELETE FROM KxLibraryKeywordImage WHERE id_local IN ( " + joinIDs(fold.duplicates) + " )");
}

void fixCaptions(KxSQLiteDatabase& source, KxSQLiteDatabase& destination) {
  client::Transaction transaction(destination);
  support::withPreparedUpdater(destination, "UPDATE KxLibraryIPTC SET caption = ? WHERE image = ?",
                               [&](worker::DBUpdater& update) {
                                 // An image without an IPTC row (or a medium never copied) gets no caption.
                                 source.mapSQLQuery([&](const Row& row) { update(row["value"], row["media_id"]); },
                                                    "SELECT media_id, value FROM media_to_metadata_table as m2md, "
                                                    "metadata_string_table AS md, metadata_description_table as mdd "
                                                    "WHERE m2md.metadata_id = md.id AND md.description_id = mdd.id "
                                                    "AND identifier = 'tiff:ImageDescription'");
                               });
  transaction.commit();
}

}  // namespace

bool fixXMPClobberage(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                      const support::StepProgress& /*progress*/) {
  worker::LocalIDIter ids = worker::getLocalIDIterAndUpdater(L, destinationPath);
  const bool result = support::withBothCatalogs(
      L, sourcePath, destinationPath, [&](KxSQLiteDatabase& source, KxSQLiteDatabase& destination) {
        fixRatings(source, destination);
        fixKeywordLinks(source, destination, ids);
        fixCaptions(source, destination);
        return true;
      });
  // Stored after both catalogs are closed: the ids handed to the links are then taken.
  if (result && !ids.setCounter(ids.nextID())) throw client::ScriptError("failed to set entity counter");
  return result;
}

}  // namespace varnholt::QVLUpgradeFixXMPClobberage
