#include "modules/pipeline/KxQVLCatalogFile.h"

#include <exception>
#include <map>
#include <tuple>

#include "modules/source/QVLUpgradeConversionLedger.h"
#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxFileUtils.h"
#include "modules/client/KxSQLiteDatabase.h"
#include "modules/client/TnLogger.h"

namespace varnholt::KxQVLCatalogFile {
namespace {

namespace utils = QVLUpgradeCopyFromQVLSharedUtils;

const client::TnLogger kLog("KxQVLCatalogFile");

// One read against the file through L's host, closed on every path (the handle's destructor).
template <class Fn>
auto withCatalogAtPath(lua_State* L, const std::string& path, Fn&& fn) {
  client::KxSQLiteDatabase db(L, path, client::OpenMode::readOnly);
  return fn(db);
}

bool hasMediaTable(client::KxSQLiteDatabase& db) {
  return client::KxCatalogFile_worker::getFirstRow(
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
void logReadFailure(lua_State* L, const char* what, const std::string& path, const std::exception& e) {
  if (const auto* db = dynamic_cast<const client::DatabaseError*>(&e)) {
    kLog.error(L, what, path, client::sqliteErrorString(db->code()));
    kLog.debugf(L, what, path, e.what());
  } else if (const auto* hostError = dynamic_cast<const client::DatabaseError*>(&e)) {
    kLog.error(L, what, path, client::sqliteErrorString(hostError->code()));
    kLog.debugf(L, what, path, e.what());
  } else {
    kLog.error(L, what, path, e.what());
  }
}

// The SQLite result code of a failure to open: the host's error says it in SQLite's own
// words ("database is locked: <path>"), as an open leaves no database to ask. 0 when it
// names none of the codes the probe tells apart.
int openFailureCode(const std::exception& e) {
  namespace code = client::sqliteCode;
  const std::string_view message = e.what();
  for (int c : {code::kCorrupt, code::kBusy, code::kLocked, code::kNotADB}) {
    const std::string words = client::sqliteErrorString(c);
    if (message.substr(0, words.size()) == words) return c;
  }
  return 0;
}

}  // namespace

std::string catalogProblemAtPath(lua_State* L, const std::string& path) {
  // Why the database cannot be read, as the person is told it.
  auto problemOf = [&](int code) -> std::string {
    switch (code & 0xff) {
      case client::sqliteCode::kCorrupt: return damagedLine(path);
      case client::sqliteCode::kBusy:
      case client::sqliteCode::kLocked:
        return "the organizer catalog " + path + " is locked by another program; close it and try again";
      case client::sqliteCode::kNotADB: return path + " is not a Quorvel Organizer catalog";
      default: return "the organizer catalog " + path + " cannot be read: " + client::sqliteErrorString(code);
    }
  };
  try {
    std::optional<client::KxSQLiteDatabase> opened;
    try {
      opened.emplace(L, path, client::OpenMode::readOnly);
    } catch (const client::ScriptError& e) {
      const int code = openFailureCode(e);
      if (!code) throw;
      kLog.debugf(L, "catalogProblemAtPath", path, e.what());
      return problemOf(code);
    }
    client::KxSQLiteDatabase& db = *opened;
    // The full check: the quick one passes an index that lost rows of its table, and the
    // steps read through those indexes, so such a catalog would convert with rows missing.
    auto verdict = db.gatherArray("PRAGMA integrity_check( 20 )");
    if (verdict.size() != 1 || verdict.front().toString() != "ok") {
      for (const auto& line : verdict) kLog.debugf(L, "integrity_check of", path, line.toString());
      return damagedLine(path);
    }
    auto statement = db.prepareOrRaise(
        "SELECT name FROM sqlite_master WHERE name = ? COLLATE NOCASE AND "
        "( type = 'view' OR ( type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%' ) )");
    for (const char* table : kOrganizerTables) {
      statement.reset();
      statement.bind(table);
      if (statement.step()) {
        kLog.debugf(L, "refusing", path, "because", table, "is a view or a virtual table");
        return path + " is not a Quorvel Organizer catalog: its " + table + " is not a table";
      }
    }
  } catch (const client::DatabaseError& e) {
    // The caller tells the person in words; the database's text is for the log.
    kLog.debugf(L, "catalogProblemAtPath", path, e.what());
    return problemOf(e.code());
  } catch (const std::exception& e) {
    kLog.error(L, "catalogProblemAtPath", path, e.what());
    return e.what();
  }
  return {};
}

std::int64_t photoCountAtPath(lua_State* L, const std::string& path) { return withCatalogAtPath(L, path, utils::photoCount); }

utils::OfflineInfo offlinePhotoInfoAtPath(lua_State* L, const std::string& path) {
  return withCatalogAtPath(L, path, utils::offlinePhotoInfo);
}

std::vector<UnconvertedGroup> unconvertedMediaAtPath(lua_State* L, const std::string& path) {
  namespace ledger = QVLUpgradeConversionLedger;
  std::map<std::tuple<size_t, std::string, std::string>, UnconvertedGroup> groups;
  withCatalogAtPath(L, path, [&](client::KxSQLiteDatabase& db) {
    ledger::forEachMediumOutsideTheWalk(db, [&](const ledger::Entry& e) {
      const auto& info = ledger::infoOf(e.category);
      const size_t order = static_cast<size_t>(&info - ledger::categories().data());
      UnconvertedGroup& g = groups[{order, e.volume.value_or(""), e.detail.value_or("")}];
      g.category = info.key;
      g.volume = e.volume;
      g.kind = e.detail;
      ++g.count;
    });
  });
  std::vector<UnconvertedGroup> out;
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

bool isUpgradeableAtPath(lua_State* L, const std::string& path) {
  try {
    if (client::KxFileUtils::exists(L, path) != "file") return false;
    bool isCatalog = client::KxCatalogFile_worker::openRunAndClose(L, path, client::OpenMode::readOnly, hasMediaTable);
    if (!isCatalog) {
      kLog.trace(L, "isUpgradeableAtPath returning false because not a QVL db at", path);
      return false;
    }
  } catch (const std::exception& e) {
    logReadFailure(L, "cannot read the catalog at", path, e);
    return false;
  }
  bool found = false;
  try {
    found = hasAtLeastOnUpgradeablePhotoAtPath(L, path);
  } catch (const std::exception& e) {
    logReadFailure(L, "cannot count the photos of", path, e);
    return false;
  }
  kLog.trace(L, found ? "Did" : "Did NOT", "find a QVL catalog file without upgradeable images at", path);
  return found;
}

}  // namespace varnholt::KxQVLCatalogFile
