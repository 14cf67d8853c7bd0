/*
 * Answers questions about an organizer catalog given by path, opening it read-only for each
 * question. Two kinds of access are used: the soundness and table checks open the file with the
 * host's own database class, while the queries on photos, volumes and mappings go through the Lua
 * state's client class. Those queries let exceptions reach the caller; catalogProblemAtPath turns
 * them into a sentence and isUpgradeableAtPath into false.
 */
#include "modules/KxQVLCatalogFile.h"

#include <exception>
#include <map>
#include <tuple>

#include "host/db/KxCatalogFile_worker.h"
#include "host/files/KxFileUtils.h"
#include "host/db/KxSQLiteDatabase.h"
#include "modules/client/KxSQLiteDatabase.h"
#include "host/app/TnLogger.h"
#include "modules/QVLUpgradeConversionLedger.h"

namespace varnholt::KxQVLCatalogFile {
namespace {

namespace utils = QVLUpgradeCopyFromQVLSharedUtils;

const host::TnLogger& logger() {
  static const host::TnLogger kLogger("KxQVLCatalogFile");
  return kLogger;
}

// One read against the file through L's host, closed on every path (the handle's destructor).
template <class Fn>
auto withCatalogAtPath(lua_State* L, const std::string& path, Fn&& fn) {
  // The handle lives until after fn returns, so fn's result must not refer to db or its rows.
  client::KxSQLiteDatabase db(L, path, client::OpenMode::readOnly);
  return fn(db);
}

// Looks in the schema instead of querying the table, so a database without it gives false and not
// an SQL error.
bool hasMediaTable(host::KxSQLiteDatabase& db) {
  return host::KxCatalogFile_worker::getFirstRow(
             db, "SELECT name FROM sqlite_master WHERE name = 'media_table' and type = 'table'")
      .has_value();
}

// The tables of the organizer catalog that the conversion reads.
constexpr const char* kOrganizerTables[] = {
    "volume_table",           "media_table",           "media_to_metadata_table",   "metadata_description_table",
    "metadata_integer_table", "metadata_date_time_table", "metadata_string_table", "metadata_decimal_table",
    "tag_table",              "tag_to_media_table",    "media_stack_to_media_table", "version_stack_to_media_table",
};

std::string damagedLine(const std::string& path) {
  return "the organizer catalog " + path +
         " is damaged; repair it with Quorvel Organizer's own catalog repair, or recover its rows into a new "
         "file with `sqlite3 " + path + " .recover | sqlite3 repaired.db`, then convert the repaired catalog";
}

// A failure to read `path` in the log: SQLite's words at error level, the statement that
// failed (internal text) at debug level only.
void logReadFailure(const char* what, const std::string& path, const std::exception& e) {
  // For a database error, e.what() may contain the statement, so the error level gets SQLite's
  // generic text for the code.
  if (const auto* db = dynamic_cast<const host::DatabaseError*>(&e)) {
    logger().error(what, path, sqlite3_errstr(db->code()));
    logger().debugf(what, path, e.what());
  } else {
    logger().error(what, path, e.what());
  }
}

}  // namespace

// Returns an empty string when no problem was found, otherwise a sentence for the person. A table
// that is absent is no problem here; what is refused is a view or virtual table under one of the
// expected names.
std::string catalogProblemAtPath(const std::string& path) {
  try {
    host::KxSQLiteDatabase db(path, host::OpenMode::readOnly);
    // A sound database answers with the single row "ok"; otherwise the rows describe the damage
    // and go to the debug log.
    auto verdict = db.gatherArray("PRAGMA quick_check");
    if (verdict.size() != 1 || verdict.front().toString() != "ok") {
      for (const auto& line : verdict) logger().debugf("quick_check of", path, line.toString());
      return damagedLine(path);
    }
    // SQLite matches table names without regard to case, so the comparison must too, or a view
    // named Media_Table would slip through. Virtual tables have the type 'table' and are told
    // apart by their stored SQL.
    auto statement = db.prepareOrRaise(
        "SELECT name FROM sqlite_master WHERE name = ? COLLATE NOCASE AND "
        "( type = 'view' OR ( type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%' ) )");
    for (const char* table : kOrganizerTables) {
      // SQLite refuses to bind to a statement that has been stepped and not reset; on the first
      // round the reset changes nothing.
      statement.reset();
      statement.bind(table);
      if (statement.step()) {
        logger().debugf("refusing", path, "because", table, "is a view or a virtual table");
        return path + " is not a Quorvel Organizer catalog: its " + table + " is not a table";
      }
    }
  } catch (const host::DatabaseError& e) {
    // The caller tells the person in words; the database's text is for the log.
    logger().debugf("catalogProblemAtPath", path, e.what());
    // The cases are primary result codes, so extended variants of corrupt or busy land in them as
    // well; the default text uses the full code.
    switch (e.primaryCode()) {
      case SQLITE_CORRUPT: return damagedLine(path);
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return "the organizer catalog " + path + " is locked by another program; close it and try again";
      case SQLITE_NOTADB: return path + " is not a Quorvel Organizer catalog";
      default: return "the organizer catalog " + path + " cannot be read: " + sqlite3_errstr(e.code());
    }
  } catch (const std::exception& e) {
    logger().error("catalogProblemAtPath", path, e.what());
    return e.what();
  }
  return {};
}

std::int64_t photoCountAtPath(lua_State* L, const std::string& path) { return withCatalogAtPath(L, path, utils::photoCount); }

utils::OfflineInfo offlinePhotoInfoAtPath(lua_State* L, const std::string& path) {
  return withCatalogAtPath(L, path, utils::offlinePhotoInfo);
}

// Counts the media that the conversion's walk leaves out, one group per category, volume and
// detail. Three entries with the same category and volume and no detail give one group with count
// 3.
std::vector<UnconvertedGroup> unconvertedMediaAtPath(lua_State* L, const std::string& path) {
  namespace ledger = QVLUpgradeConversionLedger;
  std::map<std::tuple<size_t, std::string, std::string>, UnconvertedGroup> groups;
  withCatalogAtPath(L, path, [&](client::KxSQLiteDatabase& db) {
    ledger::forEachMediumOutsideTheWalk(db, [&](const ledger::Entry& e) {
      const auto& info = ledger::infoOf(e.category);
      // The entry's position in the category table, found by subtracting addresses. This holds
      // only while infoOf returns a reference into that same table; a copy would make the result
      // meaningless. As the first part of the map key it puts the groups in table order, then by
      // volume and detail.
      const size_t order = static_cast<size_t>(&info - ledger::categories().data());
      // A missing volume and an empty one share a group, as do a missing and an empty detail.
      UnconvertedGroup& g = groups[{order, e.volume.value_or(""), e.detail.value_or("")}];
      g.category = info.key;
      g.volume = e.volume;
      g.kind = e.detail;
      ++g.count;
    });
  });
  std::vector<UnconvertedGroup> out;
  // The map is dropped right after, so its groups can be moved out; the map key holds its own
  // copies of the strings.
  for (auto& [key, g] : groups) out.push_back(std::move(g));
  return out;
}

std::vector<QVLUpgradePathMappings::MappableVolume> mappableVolumesAtPath(lua_State* L, const std::string& path) {
  return withCatalogAtPath(L, path, QVLUpgradePathMappings::mappableVolumes);
}

std::vector<QVLUpgradePathMappings::MappingUse> pathMappingUsesAtPath(
    lua_State* L, const std::string& path, const QVLUpgradePathMappings::PathMappings& mappings, bool checkFiles) {
  return withCatalogAtPath(L, path, [&](client::KxSQLiteDatabase& db) {
    return QVLUpgradePathMappings::mappingUses(db, mappings, checkFiles);
  });
}

bool hasAtLeastOnUpgradeablePhotoAtPath(lua_State* L, const std::string& path) {
  return withCatalogAtPath(L, path, utils::hasAtLeastOnUpgradeablePhoto);
}

// Goes from cheap to costly: the path must be a file, then hold the media table, and only then is
// the Lua state's database opened to look for photos. A read failure is logged and counts as not
// upgradeable, so a false answer does not prove that the catalog has no photos.
bool isUpgradeableAtPath(lua_State* L, const std::string& path) {
  if (host::KxFileUtils::exists(path) != "file") return false;
  try {
    bool isCatalog = host::KxCatalogFile_worker::openRunAndClose(path, host::OpenMode::readOnly, hasMediaTable);
    if (!isCatalog) {
      logger().trace("isUpgradeableAtPath returning false because not a QVL db at", path);
      return false;
    }
  } catch (const std::exception& e) {
    logReadFailure("cannot read the catalog at", path, e);
    return false;
  }
  bool found = false;
  try {
    found = hasAtLeastOnUpgradeablePhotoAtPath(L, path);
  } catch (const std::exception& e) {
    logReadFailure("cannot count the photos of", path, e);
    return false;
  }
  logger().trace(found ? "Did" : "Did NOT", "find a QVL catalog file without upgradeable images at", path);
  return found;
}

}  // namespace varnholt::KxQVLCatalogFile
