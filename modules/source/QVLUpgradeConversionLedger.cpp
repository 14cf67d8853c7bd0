#include "modules/source/QVLUpgradeConversionLedger.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/source/QVLUpgradePathMappings.h"
#include "modules/client/FileSystem.h"
#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxFileDigest.h"
#include "modules/client/KxHostSettings.h"

namespace varnholt::QVLUpgradeConversionLedger {
namespace {

using client::KxSQLiteDatabase;
using client::Statement;
using kx::ScriptError;
using kx::Value;
namespace shared = QVLUpgradeCopyFromQVLSharedUtils;

const client::TnLogger kLog("KxQVLCatalogFileUpgrade");

// What the log says of a medium that did not arrive.
const char* skipSentence(Category category) {
  switch (category) {
    case Category::removableVolume: return "not converted, on a removable volume:";
    case Category::otherVolume: return "not converted, on an optical volume or one of unknown kind:";
    case Category::unconvertibleKind: return "not converted, a type Tolvane does not take:";
    case Category::duplicatePath: return "not converted, the path of another medium:";
    case Category::noPath: return "not converted, no usable file path or id:";
    case Category::refused: return "not converted, the catalog refused its record:";
    default: return nullptr;
  }
}

Value optionalText(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// The same condition as the walk's, over a LEFT JOIN: true exactly for the rows the walk
// reads, so its complement is every other row, a NULL in any column included. The
// volumes of the path mappings in effect are walked too.
std::string outsideTheWalkQuery(const std::set<std::int64_t>& mappedVolumes) {
  std::string mapped;
  for (std::int64_t id : mappedVolumes) mapped += (mapped.empty() ? "" : ",") + std::to_string(id);
  const std::string walked = mapped.empty() ? std::string("volume_table.type IN ( 'network_drive','builtin_drive' )")
                                            : "( volume_table.type IN ( 'network_drive','builtin_drive' ) OR "
                                              "volume_table.id IN ( " + mapped + " ) )";
  return "SELECT media_table.id, media_table.full_filepath, media_table.mime_type, volume_table.type, "
         "volume_table.description, volume_table.serial, volume_table.drive_path_if_builtin, volume_table.id "
         "FROM media_table LEFT JOIN volume_table ON volume_table.id = volume_id "
         "WHERE NOT COALESCE( " + walked + " AND ( mime_type LIKE 'image/%' "
         "OR mime_type LIKE 'video/%' OR mime_type LIKE 'application/vnd.kavro.dessmar' ), 0 ) ORDER BY media_table.rowid";
}

bool nonEmpty(const Value& v) { return v.text() && !v.text()->empty(); }

// Seconds since 1970, 0 when the file cannot be asked.
double modificationTime(const std::string& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(client::fsPath(path), ec);
  if (ec) return 0;
  const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

}  // namespace

std::string readableReason(const std::string& error) {
  const auto at = error.find(" (statement: ");
  return at == std::string::npos ? error : error.substr(0, at);
}

std::string readableReason(lua_State* L, const std::string& error) {
  std::string readable = readableReason(error);
  if (readable.size() != error.size()) kLog.debugf(L, error);
  return readable;
}

Recorder::Recorder(KxSQLiteDatabase& destination)
    : L_(destination.state()),
      insert_(destination.prepareOrRaise(
          "INSERT INTO KxConversionLedger ( medium, category, path, volume, detail ) VALUES ( ?, ?, ?, ?, ? )")) {}

void Recorder::record(const Entry& e) {
  if (const char* sentence = skipSentence(e.category)) {
    const std::string where = e.path ? *e.path : "row id " + e.rowText;
    const std::string why = e.detail ? " (" + *e.detail + ")" : "";
    const bool serious = e.category == Category::noPath || e.category == Category::refused;
    if (serious) kLog.warn(L_, sentence, where + why);
    else kLog.info(L_, sentence, where + why);
  }
  shared::runInserter(insert_, {e.medium ? Value(*e.medium) : Value(), Value(infoOf(e.category).key),
                                optionalText(e.path), optionalText(e.volume), optionalText(e.detail)});
}

void forEachMediumOutsideTheWalk(KxSQLiteDatabase& source, const std::function<void(const Entry&)>& fn) {
  lua_State* L = source.state();
  const bool winEnv = client::winEnv(L);
  std::set<std::int64_t> mappedVolumes;
  for (const auto& ids :
       QVLUpgradePathMappings::volumeIDsOfMappings(source, QVLUpgradePathMappings::currentPathMappings(L)))
    mappedVolumes.insert(ids.begin(), ids.end());
  Statement s = source.prepareOrRaise(outsideTheWalkQuery(mappedVolumes));
  while (s.next()) {
    Entry e;
    const Value id = s.columnValue(0), path = s.columnValue(1), mime = s.columnValue(2), type = s.columnValue(3);
    const Value description = s.columnValue(4), serial = s.columnValue(5), drive = s.columnValue(6);
    e.medium = id.integer();
    e.rowText = id.toString();
    const bool hasVolume = !s.columnIsNull(7);
    const std::string kind = type.text() ? *type.text() : "";
    if (path.text()) {
      // Shown as the organizer shows it: a drive letter or a share before the stored path.
      std::string prefix;
      if (kind == "network_drive" && nonEmpty(serial)) prefix = *serial.text();
      else if (nonEmpty(drive) && *drive.text() != "/") prefix = *drive.text();
      if (winEnv && kind != "network_drive")  // as the walk spells it
        for (char& c : prefix)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      e.path = prefix + *path.text();
    }
    const bool mapped = hasVolume && s.columnValue(7).integer() && mappedVolumes.count(*s.columnValue(7).integer());
    if (kind == "removable_drive" && !mapped) {
      e.category = Category::removableVolume;
      e.volume = shared::volumeLabel(L, description, serial, drive, type);
    } else if (!mapped && (!hasVolume || (kind != "builtin_drive" && kind != "network_drive"))) {
      e.category = Category::otherVolume;
      e.volume = hasVolume ? shared::volumeLabel(L, description, serial, drive, type) : "no volume";
      e.detail = kind.empty() ? "unknown kind" : kind;
    } else {
      e.category = Category::unconvertibleKind;
      e.detail = mime.text() && !mime.text()->empty() ? *mime.text() : "no type";
    }
    fn(e);
  }
}

void recordMediaOutsideTheWalk(KxSQLiteDatabase& source, const std::string& sourcePath, Recorder& recorder,
                               KxSQLiteDatabase& destination) {
  forEachMediumOutsideTheWalk(source, [&](const Entry& e) { recorder.record(e); });
  const auto count = source.firstRow("SELECT count( * ) FROM media_table");
  std::error_code ec;
  lua_State* L = source.state();
  std::string absolute = client::pathText(std::filesystem::absolute(client::fsPath(sourcePath), ec).lexically_normal());
  if (ec) absolute = sourcePath;
  // The path keeps its spelling; the file calls need the local file it names.
  const std::string local = client::fileSystemPath(L, sourcePath);
  const auto size = std::filesystem::file_size(client::fsPath(local), ec);
  Value digest;
  try {
    digest = Value(client::KxFileDigest::sha256OfFile(L, local));
  } catch (const ScriptError& e) {
    kLog.warn(L, "the organizer catalog's digest is not recorded:", e.what());
  }
  std::vector<Value> values;
  values.emplace_back(absolute);
  values.push_back(ec ? Value() : Value(static_cast<std::int64_t>(size)));
  values.emplace_back(modificationTime(local));
  values.push_back(std::move(digest));
  values.push_back(count ? count->at(0) : Value(0));
  destination.execValues(
      "INSERT OR REPLACE INTO KxConversionSource ( id_local, path, size, modTime, contentHash, mediaCount ) "
      "VALUES ( 1, ?, ?, ?, ?, ? )",
      values);
}

void finishLedger(KxSQLiteDatabase& destination) {
  const auto source = destination.firstRow("SELECT mediaCount FROM KxConversionSource WHERE id_local = 1");
  if (!source) throw ScriptError("the conversion kept no account of the organizer's media");
  const std::int64_t mediaCount = source->at(0).toInteger().value_or(0);
  std::map<std::string, std::int64_t> counts;
  for (const auto& c : kCategories) counts[c.key] = 0;
  std::int64_t total = 0, arrived = 0;
  for (const auto& row : destination.gatherArrayOfArray(
           "SELECT category, count( * ) FROM KxConversionLedger GROUP BY category")) {
    const std::string key = row.at(0).toString();
    const auto category = categoryOfKey(key);
    if (!category) throw ScriptError("the conversion ledger holds an unknown category: " + key);
    const std::int64_t n = row.at(1).toInteger().value_or(0);
    counts[key] = n;
    total += n;
    if (infoOf(*category).arrived) arrived += n;
  }
  const auto images = destination.firstRow("SELECT count( * ) FROM Kavro_images")->at(0).toInteger().value_or(0);
  if (total != mediaCount || arrived != images) {
    throw ScriptError("the conversion lost count of the organizer's media: " + std::to_string(total) + " of " +
                      std::to_string(mediaCount) + " accounted for, " + std::to_string(arrived) + " arrived but " +
                      std::to_string(images) + " in the catalog");
  }
  Statement put = destination.prepareOrRaise("INSERT OR REPLACE INTO KxConversionCount ( category, count ) VALUES ( ?, ? )");
  for (const auto& [key, n] : counts) shared::runInserter(put, {Value(key), Value(n)});
}

bool finishConversionLedger(lua_State* L, const std::string& /*sourcePath*/, const std::string& destinationPath,
                            const std::function<bool(double)>& progress) {
  if (progress && !progress(0)) return true;  // the runner reports the cancellation
  KxSQLiteDatabase destination = client::KxCatalogFile::openForWriting(L, destinationPath);
  client::Transaction transaction(destination);
  finishLedger(destination);
  transaction.commit();
  if (progress) progress(1);
  return true;
}

}  // namespace varnholt::QVLUpgradeConversionLedger
