#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"

#include <cmath>

#include "modules/client/KxHostSettings.h"
#include "modules/client/TnLogger.h"
#include "modules/source/QVLUpgradePathMappings.h"

namespace varnholt::QVLUpgradeCopyFromQVLSharedUtils {
namespace {

using kx::Value;
using client::KxSQLiteDatabase;
using client::Statement;

constexpr const char* kConvertibleMimeFilter =
    " ( mime_type LIKE 'image/%' OR mime_type LIKE 'video/%' OR mime_type LIKE 'application/vnd.kavro.dessmar' )";

// The online kinds, quoted and joined without blanks.
constexpr const char* kOnlineVolumeTypes = "'network_drive','builtin_drive'";
constexpr const char* kOfflineVolumeTypes = "'removable_drive'";

std::string replaceFirst(std::string text, const std::string& what) {
  auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, what);
  return text;
}

std::string builtinMediaQuery(bool winEnv, const std::string& condition) {
  const std::string prefix = winEnv ? R"(UPPER(COALESCE( NULLIF( drive_path_if_builtin, "/" ), "" )))"
                                    : R"(COALESCE( NULLIF( drive_path_if_builtin, "/" ), "" ))";
  return replaceFirst("SELECT media_table.id as media_id, mime_type, " + prefix +
                          " || full_filepath as path FROM volume_table, media_table WHERE volume_table.id = volume_id "
                          "AND type = 'builtin_drive' AND %s ORDER BY path",
                      condition.empty() ? "1" : condition);
}

std::string networkMediaQuery(const std::string& condition) {
  return replaceFirst(
      R"(SELECT media_table.id as media_id, mime_type, IFNULL( serial, "" ) || full_filepath as path FROM volume_table, media_table WHERE volume_table.id = volume_id AND type = 'network_drive' AND %s ORDER BY path)",
      condition.empty() ? "1" : condition);
}

Queries buildQueries(bool winEnv) {
  Queries q;
  q.convertibleMediaSource =
      replaceFirst(replaceFirst("volume_table, media_table ON volume_table.id = volume_id WHERE type IN ( %s ) AND %s",
                                kOnlineVolumeTypes),
                   kConvertibleMimeFilter);
  q.builtinMediaQuery = builtinMediaQuery(winEnv, kConvertibleMimeFilter);
  q.networkMediaQuery = networkMediaQuery(kConvertibleMimeFilter);
  return q;
}

const client::TnLogger kWalkLog("KxQVLCatalogFileUpgrade");

// Runs one media query, handing rows on in strictly ascending path order. The last path
// lives only for this query. Columns are read in place, not copied into a row record
// first: the walk runs twice over every medium.
void iterateMediaQuery(KxSQLiteDatabase& source, const std::string& sql, const std::vector<Value>& values,
                       const std::function<void(const MediaRow&)>& callback, const WalkSkips* skips) {
  Statement statement = source.prepareOrRaise(sql);  // finalised on every path by ~Statement
  if (!values.empty()) statement.bindByPosition(values);
  const int idColumn = statement.columnIndex("media_id");
  const int mimeColumn = statement.columnIndex("mime_type");
  const int pathColumn = statement.columnIndex("path");
  bool passedOne = false;
  MediaRow media;  // holds the last path handed on
  while (statement.next()) {
    // A medium without a file path (or without a usable id) cannot be placed by any copy
    // step: skip it rather than hand on a record the steps would choke on.
    std::optional<std::int64_t> id;
    if (statement.columnIsInteger(idColumn)) id = statement.columnInteger(idColumn);
    else id = statement.columnValue(idColumn).toInteger();
    if (!statement.columnIsText(pathColumn) || !id) {
      // Whoever keeps account of the media logs it, once per run rather than once per walk.
      if (skips && skips->withoutPathOrID) {
        std::optional<std::string> path;
        if (statement.columnIsText(pathColumn)) path.emplace(statement.columnText(pathColumn));
        skips->withoutPathOrID(statement.columnValue(idColumn), path);
      } else {
        kWalkLog.trace(source.state(), "skipping a medium without a file path or id:", statement.columnValue(idColumn));
      }
      continue;
    }
    const std::string_view path = statement.columnText(pathColumn);
    if (passedOne && !(std::string_view(media.path) <= path))
      throw kx::ScriptError("image iteration is broken: paths aren't being iterated in ascending order");
    if (passedOne && media.path == path) {
      if (skips && skips->duplicatePath) skips->duplicatePath(*id, media.path, media.media_id);
      continue;
    }
    passedOne = true;
    media.media_id = *id;
    media.path.assign(path);
    if (statement.columnIsText(mimeColumn)) media.mime_type.assign(statement.columnText(mimeColumn));
    else media.mime_type.clear();
    callback(media);
  }
}

// Volume ids as SQL integer literals joined by ','; values that are not whole numbers are
// left out, so nothing but digits ever reaches the statement text.
std::string joinIds(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (auto id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

std::vector<std::int64_t> integerIds(const std::vector<Value>& values) {
  std::vector<std::int64_t> ids;
  for (const auto& v : values)
    if (auto i = v.integer()) ids.push_back(*i);
  return ids;
}

bool nonEmptyString(const Value& v) {
  const std::string* s = v.text();
  return s && !s->empty();
}

}  // namespace

const Queries& queriesFor(bool winEnv) {
  static const Queries kWindows = buildQueries(true);
  static const Queries kOther = buildQueries(false);
  return winEnv ? kWindows : kOther;
}

const Queries& queries(lua_State* L) { return queriesFor(client::winEnv(L)); }

void iterateQVLImageAndVideos(KxSQLiteDatabase& source, const std::function<void(const MediaRow&)>& callback,
                              const WalkSkips* skips) {
  iterateQVLImageAndVideos(source, QVLUpgradePathMappings::currentPathMappings(source.state()), callback, skips);
}

void iterateQVLImageAndVideos(KxSQLiteDatabase& source, const QVLUpgradePathMappings::PathMappings& mappings,
                              const std::function<void(const MediaRow&)>& callback, const WalkSkips* skips) {
  if (mappings.empty()) {
    const Queries& q = queries(source.state());
    iterateMediaQuery(source, q.builtinMediaQuery, {}, callback, skips);
    iterateMediaQuery(source, q.networkMediaQuery, {}, callback, skips);
    return;
  }
  lua_State* L = source.state();
  for (const auto& group : mappedGroupQueries(mappings, QVLUpgradePathMappings::volumeIDsOfMappings(source, mappings),
                                              client::winEnv(L), QVLUpgradePathMappings::caselessPaths(L),
                                              kConvertibleMimeFilter))
    iterateMediaQuery(source, "SELECT media_id, mime_type, path FROM ( " + group.sql + " ) ORDER BY path", group.values,
                      callback, skips);
}

const char* convertibleMimeFilter() { return kConvertibleMimeFilter; }

std::vector<GroupQuery> mappedGroupQueries(const QVLUpgradePathMappings::PathMappings& mappings,
                                           const std::vector<std::vector<std::int64_t>>& volumeIDs, bool upperDrive,
                                           bool caseless, std::string_view condition) {
  const std::string where = condition.empty() ? std::string("1") : std::string(condition);
  std::vector<GroupQuery> groups;

  // Builtin and network media: the longest matching prefix of a move is replaced.
  std::vector<size_t> order(mappings.moves.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return mappings.moves[a].from.size() > mappings.moves[b].from.size();
  });
  auto withMoves = [&](const std::string& inner) {
    GroupQuery q;
    std::string paths, indexes;
    for (size_t i : order) {
      const std::string from = "?" + std::to_string(q.values.size() + 1);
      const std::string to = "?" + std::to_string(q.values.size() + 2);
      q.values.emplace_back(mappings.moves[i].from);
      q.values.emplace_back(mappings.moves[i].to);
      const std::string head = "substr( path, 1, length( " + from + " ) )";
      const std::string match = "( " + (caseless ? "lower( " + head + " ) = lower( " + from + " )" : head + " = " + from) +
                                " AND ( length( path ) = length( " + from + " ) OR substr( path, length( " + from +
                                " ) + 1, 1 ) = '/' ) )";
      paths += " WHEN " + match + " THEN " + to + " || substr( path, length( " + from + " ) + 1 )";
      indexes += " WHEN " + match + " THEN " + std::to_string(mappings.volumes.size() + i);
    }
    if (order.empty()) q.sql = "SELECT media_id, mime_type, path, -1 AS mapping FROM ( " + inner + " )";
    else
      q.sql = "SELECT media_id, mime_type, CASE" + paths + " ELSE path END AS path, CASE" + indexes +
              " ELSE -1 END AS mapping FROM ( " + inner + " )";
    return q;
  };
  const std::string drive = upperDrive ? R"(UPPER(COALESCE( NULLIF( drive_path_if_builtin, "/" ), "" )))"
                                       : R"(COALESCE( NULLIF( drive_path_if_builtin, "/" ), "" ))";
  groups.push_back(withMoves("SELECT media_table.id as media_id, mime_type, " + drive +
                             " || full_filepath as path FROM volume_table, media_table WHERE volume_table.id = "
                             "volume_id AND type = 'builtin_drive' AND " + where));
  groups.push_back(withMoves(
      R"(SELECT media_table.id as media_id, mime_type, IFNULL( serial, "" ) || full_filepath as path FROM volume_table, media_table WHERE volume_table.id = volume_id AND type = 'network_drive' AND )" +
      where));

  // Media of mapped volumes: the folder where the volume is now, then the stored path.
  GroupQuery volumes;
  std::string folders, indexes, ids;
  for (size_t i = 0; i < mappings.volumes.size() && i < volumeIDs.size(); ++i) {
    if (volumeIDs[i].empty()) continue;
    volumes.values.emplace_back(mappings.volumes[i].folder);
    const std::string folder = "?" + std::to_string(volumes.values.size());
    for (std::int64_t id : volumeIDs[i]) {  // a volume has one label, so one mapping at most
      folders += " WHEN " + std::to_string(id) + " THEN " + folder;
      indexes += " WHEN " + std::to_string(id) + " THEN " + std::to_string(i);
      ids += (ids.empty() ? "" : ",") + std::to_string(id);
    }
  }
  if (!ids.empty()) {
    volumes.sql = "SELECT media_table.id as media_id, mime_type, CASE volume_id" + folders +
                  " END || CASE WHEN substr( full_filepath, 1, 1 ) = '/' THEN '' ELSE '/' END || full_filepath AS "
                  "path, CASE volume_id" + indexes +
                  " END AS mapping FROM volume_table, media_table WHERE volume_table.id = volume_id AND volume_id IN ( " +
                  ids + " ) AND " + where;
    groups.push_back(std::move(volumes));
  }
  return groups;
}

MediaFilePaths::MediaFilePaths(KxSQLiteDatabase& source) {
  const auto& mappings = QVLUpgradePathMappings::currentPathMappings(source.state());
  if (mappings.empty()) {
    lookups_.push_back({source.prepareOrRaise(
                            "SELECT COALESCE( NULLIF( drive_path_if_builtin, '/' ), '' ) || full_filepath FROM "
                            "volume_table, media_table WHERE volume_table.id = volume_id AND type = 'builtin_drive' "
                            "AND media_table.id = ?1"),
                        {}});
    return;
  }
  auto groups = mappedGroupQueries(mappings, QVLUpgradePathMappings::volumeIDsOfMappings(source, mappings), false,
                                   QVLUpgradePathMappings::caselessPaths(source.state()), "");
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i == 1) continue;  // network media have no file path here
    const std::string id = "?" + std::to_string(groups[i].values.size() + 1);
    lookups_.push_back(
        {source.prepareOrRaise("SELECT path FROM ( " + groups[i].sql + " ) WHERE media_id = " + id),
         std::move(groups[i].values)});
  }
}

std::optional<std::string> MediaFilePaths::pathOf(std::int64_t mediaID) {
  std::optional<std::string> path;
  for (Lookup& lookup : lookups_) {
    std::vector<Value> values = lookup.values;
    values.emplace_back(mediaID);
    lookup.statement.bindByPosition(values);
    // A medium lies on one volume, so one group at most has it; a later one would win.
    while (lookup.statement.next())
      if (lookup.statement.columnIsText(0)) path.emplace(lookup.statement.columnText(0));
    lookup.statement.reset();
  }
  return path;
}

std::int64_t photoCount(KxSQLiteDatabase& source) {
  auto values = source.gatherArray("SELECT count( * ) AS c FROM " + queries(source.state()).convertibleMediaSource);
  if (values.empty()) return 0;
  return values.front().toInteger().value_or(0);
}

bool hasAtLeastOnUpgradeablePhoto(KxSQLiteDatabase& source) {
  return !source.gatherArray("SELECT media_table.id FROM " + queries(source.state()).convertibleMediaSource + " LIMIT 1").empty();
}

OfflineInfo offlinePhotoInfo(KxSQLiteDatabase& source) {
  OfflineInfo info;
  auto volumeIds =
      integerIds(source.gatherArray(std::string("SELECT id FROM volume_table WHERE type IN( ") + kOfflineVolumeTypes + " )"));
  if (volumeIds.empty()) return info;

  std::vector<std::int64_t> withMedia;
  auto rows = source.gatherArrayOfArray("SELECT COUNT( * ) AS c, volume_id FROM media_table WHERE volume_id IN ( " +
                                        joinIds(volumeIds) + " ) GROUP BY volume_id HAVING c > 0");
  for (const auto& row : rows) {
    if (row.size() < 2) continue;
    auto count = row[0].toInteger().value_or(0);
    if (count <= 0) continue;
    info.count += count;
    if (auto id = row[1].toInteger()) withMedia.push_back(*id);
  }
  if (withMedia.empty()) return info;

  auto volumes = source.gatherArrayOfArray(
      "SELECT description, serial, drive_path_if_builtin, type FROM volume_table WHERE id IN( " + joinIds(withMedia) + " )");
  for (const auto& v : volumes) {
    if (v.size() < 4) continue;
    info.labels.push_back(volumeLabel(source.state(), v[0], v[1], v[2], v[3]));
  }
  return info;
}

std::string volumeLabel(lua_State* L, const Value& description, const Value& serial, const Value& drivePathIfBuiltin,
                        const Value& type) {
  if (nonEmptyString(description)) return *description.text();
  const std::string* kind = type.text();
  if (kind && *kind == "removable_drive" && nonEmptyString(serial)) return *serial.text();
  if (nonEmptyString(drivePathIfBuiltin)) return *drivePathIfBuiltin.text();
  return client::localize(L, "$$$/QVLUpgrade/UnknownVolume=Unknown Volume");
}

std::optional<double> standardizeXMPRating(const Value& value) {
  auto n = value.toNumber();
  // "nan" reads as a number to strtod; a rating that is no number is no rating.
  if (!n || std::isnan(*n)) return std::nullopt;
  double v = *n;
  if (v <= 0) return v;
  if (v < 1) return 1.0;
  if (v > 5) return 5.0;
  return std::floor(v + 0.5);
}

std::optional<std::string> FILE_PARENT_FLDR(const std::optional<std::string>& path) {
  if (!path || path->size() <= 3 || path->back() == '/') return std::nullopt;
  auto slash = path->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return path->substr(0, slash + 1);
}

void runInserter(Statement& statement, const std::vector<Value>& values) {
  // The host resets the statement on every path, so that a failed step leaves it ready
  // for the next call.
  statement.run(values);
}

}  // namespace varnholt::QVLUpgradeCopyFromQVLSharedUtils
