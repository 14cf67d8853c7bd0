#include "modules/QVLUpgradeCopyFromQVLSharedUtils.h"

#include <cmath>

#include "host/db/KxCatalogFile_worker.h"
#include "host/app/KxHostSettings.h"
#include "host/script/KxScriptState.h"
#include "host/app/TnLogger.h"

namespace varnholt::QVLUpgradeCopyFromQVLSharedUtils {
namespace {

using host::Value;

// The outer parentheses matter: the text is joined to other conditions with AND, which binds
// tighter than OR. Without them, any video would pass whatever its volume.
constexpr const char* kConvertibleMimeFilter =
    " ( mime_type LIKE 'image/%' OR mime_type LIKE 'video/%' OR mime_type LIKE 'application/vnd.kavro.dessmar' )";

// The online kinds, quoted and joined without blanks.
constexpr const char* kOnlineVolumeTypes = "'network_drive','builtin_drive'";
constexpr const char* kOfflineVolumeTypes = "'removable_drive'";

// Fills one placeholder per call and does not rescan the inserted text. A text without a
// placeholder comes back unchanged.
std::string replaceFirst(std::string text, const std::string& what) {
  auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, what);
  return text;
}

// A drive path of "/" or NULL counts as empty, because the stored path brings its own slash: "/"
// with "/Users/a.jpg" gives "/Users/a.jpg", not "//Users/a.jpg". An empty condition becomes 1,
// which keeps the AND valid and lets every row through.
std::string builtinMediaQuery(bool winEnv, const std::string& condition) {
  const std::string prefix = winEnv ? R"(UPPER(COALESCE( NULLIF( drive_path_if_builtin, "/" ), "" )))"
                                    : R"(COALESCE( NULLIF( drive_path_if_builtin, "/" ), "" ))";
  return replaceFirst("SELECT media_table.id as media_id, mime_type, " + prefix +
                          " || full_filepath as path FROM volume_table, media_table WHERE volume_table.id = volume_id "
                          "AND type = 'builtin_drive' AND %s ORDER BY path",
                      condition.empty() ? "1" : condition);
}

// The serial is the path prefix of a network volume. IFNULL keeps a missing serial from making the
// whole path NULL, since joining NULL to text gives NULL in SQL.
std::string networkMediaQuery(const std::string& condition) {
  return replaceFirst(
      R"(SELECT media_table.id as media_id, mime_type, IFNULL( serial, "" ) || full_filepath as path FROM volume_table, media_table WHERE volume_table.id = volume_id AND type = 'network_drive' AND %s ORDER BY path)",
      condition.empty() ? "1" : condition);
}

Queries buildQueries(bool winEnv) {
  Queries q;
  // The inner call runs first and takes the first placeholder, the volume kinds; the outer one
  // then fills the second with the type filter. Swapping them would put each text in the other's
  // place.
  q.convertibleMediaSource =
      replaceFirst(replaceFirst("volume_table, media_table ON volume_table.id = volume_id WHERE type IN ( %s ) AND %s",
                                kOnlineVolumeTypes),
                   kConvertibleMimeFilter);
  q.builtinMediaQuery = builtinMediaQuery(winEnv, kConvertibleMimeFilter);
  q.networkMediaQuery = networkMediaQuery(kConvertibleMimeFilter);
  return q;
}

const host::TnLogger& walkLogger() {
  static const host::TnLogger logger("KxQVLCatalogFileUpgrade");
  return logger;
}

// Runs one media query, handing rows on in strictly ascending path order. The last path
// lives only for this query. Columns are read in place, not copied into a row record
// first: the walk runs twice over every medium.
void iterateMediaQuery(host::KxSQLiteDatabase& source, const std::string& sql,
                       const std::function<void(const MediaRow&)>& callback, const WalkSkips* skips) {
  host::Statement statement = source.prepareOrRaise(sql);  // finalised on every path by ~Statement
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
        walkLogger().trace("skipping a medium without a file path or id:", statement.columnValue(idColumn));
      }
      continue;
    }
    const std::string_view path = statement.columnText(pathColumn);
    if (passedOne && !(std::string_view(media.path) <= path))
      throw host::ScriptError("image iteration is broken: paths aren't being iterated in ascending order");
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
  // No ids give an empty text; the caller returns early in that case instead of building an empty
  // IN list.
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

// The text pointer is null for a value that holds no text, so it is tested before the string is
// looked at.
bool nonEmptyString(const Value& v) {
  const std::string* s = v.text();
  return s && !s->empty();
}

}  // namespace

// The first call builds both forms, whichever is asked for. The returned reference stays valid for
// the rest of the program.
const Queries& queriesFor(bool winEnv) {
  static const Queries kWindows = buildQueries(true);
  static const Queries kOther = buildQueries(false);
  return winEnv ? kWindows : kOther;
}

const Queries& queries() { return queriesFor(host::hostSettings().winEnv); }

void iterateQVLImageAndVideos(host::KxSQLiteDatabase& source, const std::function<void(const MediaRow&)>& callback,
                              const WalkSkips* skips) {
  const Queries& q = queries();
  iterateMediaQuery(source, q.builtinMediaQuery, callback, skips);
  iterateMediaQuery(source, q.networkMediaQuery, callback, skips);
}

// Counts rows, including media without a path and repeated paths, and leaves out mapped removable
// volumes. The number can therefore differ from how many media the walk hands on.
std::int64_t photoCount(host::KxSQLiteDatabase& source) {
  auto values = source.gatherArray("SELECT count( * ) AS c FROM " + queries().convertibleMediaSource);
  if (values.empty()) return 0;
  return values.front().toInteger().value_or(0);
}

// LIMIT 1 lets the database stop at the first match instead of counting them all.
bool hasAtLeastOnUpgradeablePhoto(host::KxSQLiteDatabase& source) {
  return !source.gatherArray("SELECT media_table.id FROM " + queries().convertibleMediaSource + " LIMIT 1").empty();
}

// Counts all media on removable volumes, whatever their type, and labels only the volumes that
// hold some. Labels come in the database's order and are not paired with counts.
OfflineInfo offlinePhotoInfo(host::KxSQLiteDatabase& source) {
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
    info.labels.push_back(volumeLabel(v[0], v[1], v[2], v[3]));
  }
  return info;
}

std::string volumeLabel(const Value& description, const Value& serial, const Value& drivePathIfBuiltin,
                        const Value& type) {
  if (nonEmptyString(description)) return *description.text();
  const std::string* kind = type.text();
  if (kind && *kind == "removable_drive" && nonEmptyString(serial)) return *serial.text();
  if (nonEmptyString(drivePathIfBuiltin)) return *drivePathIfBuiltin.text();
  return host::localize("$$$/QVLUpgrade/UnknownVolume=Unknown Volume");
}

std::optional<double> standardizeXMPRating(const Value& value) {
  auto n = value.toNumber();
  // "nan" reads as a number to strtod; a rating that is no number is no rating.
  if (!n || std::isnan(*n)) return std::nullopt;
  double v = *n;
  // Zero and negative ratings must leave before the next test, which would otherwise raise them to
  // 1.
  if (v <= 0) return v;
  // Without this step a rating such as 0.3 would round down to 0.
  if (v < 1) return 1.0;
  if (v > 5) return 5.0;
  return std::floor(v + 0.5);
}

// The last slash stays in the result: "/a/b.jpg" gives "/a/". The length limit also turns away a
// bare drive such as "C:/".
std::optional<std::string> FILE_PARENT_FLDR(const std::optional<std::string>& path) {
  if (!path || path->size() <= 3 || path->back() == '/') return std::nullopt;
  auto slash = path->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return path->substr(0, slash + 1);
}

void runInserter(host::Statement& statement, const std::vector<Value>& values) {
  // Reset on every path, so that a failed step leaves the statement ready for the next call.
  struct Resetter {
    host::Statement& s;
    ~Resetter() { s.reset(); }
  } resetter{statement};
  // The resetter already exists at this point, so a failed bind resets the statement just as a
  // failed step does.
  statement.bindByPosition(values);
  statement.step();
}

}  // namespace varnholt::QVLUpgradeCopyFromQVLSharedUtils
