#pragma once
// What every reader of the organizer catalog shares: which media are convertible, how a
// medium's absolute path is assembled, the walk over convertible media in path order,
// counting, the offline summary, rating normalisation, the parent-folder rule and the
// statement helpers. Every reading function takes an open handle of the source catalog.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradePathMappings {
struct PathMappings;
}

namespace varnholt::QVLUpgradeCopyFromQVLSharedUtils {

// The query texts, each form built once for its platform choice.
struct Queries {
  std::string convertibleMediaSource;
  std::string builtinMediaQuery;
  std::string networkMediaQuery;
};
// The texts for WIN_ENV of L's state at the time of the call.
const Queries& queries(lua_State* L);
const Queries& queriesFor(bool winEnv);

// One convertible medium as the walk hands it on.
struct MediaRow {
  std::int64_t media_id = 0;
  std::string mime_type;
  std::string path;  // absolute, '/' separators
};

// The rows the walk passes over, told to whoever keeps account of every medium.
struct WalkSkips {
  // A row without a file path or a usable id: its id value as stored, its path if any.
  std::function<void(const kx::Value& id, const std::optional<std::string>& path)> withoutPathOrID;
  // A row whose path an earlier row of the same group already had.
  std::function<void(std::int64_t id, const std::string& path, std::int64_t firstID)> duplicatePath;
};

// Calls callback once per convertible path: builtin volumes first, then network volumes,
// paths strictly ascending in byte order within each group, a path shared by several
// media once (with the first row); the rows passed over go to `skips` when given.
// Streams: nothing is held in memory. Raises "image iteration is broken: paths aren't
// being iterated in ascending order" when the database gives rows out of order, and
// what the database raises.
// The mappings of the run in the source's script state (QVLUpgradePathMappings) apply:
// then a third group follows, the media of mapped removable and optical volumes.
void iterateQVLImageAndVideos(client::KxSQLiteDatabase& source, const std::function<void(const MediaRow&)>& callback,
                              const WalkSkips* skips = nullptr);
// The same walk with the given mappings.
void iterateQVLImageAndVideos(client::KxSQLiteDatabase& source, const QVLUpgradePathMappings::PathMappings& mappings,
                              const std::function<void(const MediaRow&)>& callback, const WalkSkips* skips = nullptr);

// The SQL condition that makes a medium's type convertible.
const char* convertibleMimeFilter();

// One group of the walk with mappings applied: a query of media_id, mime_type, path (the
// mapped path) and mapping (the index of the mapping that applied, volumes first, then
// moves, in the order given; -1 for none), with the values to bind. No ORDER BY: the
// walk orders by the mapped path. `volumeIDs` are those of volumeIDsOfMappings; a
// group of mapped volumes is there only when a mapping names a volume. `upperDrive`
// upper-cases builtin drive prefixes as the walk does on Windows.
struct GroupQuery {
  std::string sql;
  std::vector<kx::Value> values;
};
std::vector<GroupQuery> mappedGroupQueries(const QVLUpgradePathMappings::PathMappings& mappings,
                                           const std::vector<std::vector<std::int64_t>>& volumeIDs, bool upperDrive,
                                           bool caseless, std::string_view condition);

// The file path of one medium of a builtin volume (drive prefix as stored) or, with the
// mappings of the run in the source's script state when it is made, of a mapped volume,
// its path mapped.
// What reads a medium's file by the organizer's record uses these paths. Asked per
// medium, so that no map of every medium's path is held. Raises SQL errors.
class MediaFilePaths {
 public:
  explicit MediaFilePaths(client::KxSQLiteDatabase& source);
  // Nothing for a medium on another kind of volume, or without a path.
  std::optional<std::string> pathOf(std::int64_t mediaID);

 private:
  struct Lookup {
    client::Statement statement;
    std::vector<kx::Value> values;  // the mappings' values; the medium's id follows them
  };
  std::vector<Lookup> lookups_;
};

std::int64_t photoCount(client::KxSQLiteDatabase& source);
bool hasAtLeastOnUpgradeablePhoto(client::KxSQLiteDatabase& source);

struct OfflineInfo {
  std::int64_t count = 0;
  std::vector<std::string> labels;
};
OfflineInfo offlinePhotoInfo(client::KxSQLiteDatabase& source);

// The label shown for a volume: description, else a removable volume's serial, else the
// drive path, else the host's localised "Unknown Volume" (asked through L only then).
// Only non-empty text counts.
std::string volumeLabel(lua_State* L, const kx::Value& description, const kx::Value& serial,
                        const kx::Value& drivePathIfBuiltin, const kx::Value& type);

// Star rating: nothing when not a number; 0 or below unchanged; (0, 1) gives 1; above 5
// gives 5; otherwise rounded half up.
std::optional<double> standardizeXMPRating(const kx::Value& value);

// The parent folder of a path, ending in '/'; nothing for no path, a path of 3
// characters or fewer, or one that ends in '/'.
std::optional<std::string> FILE_PARENT_FLDR(const std::optional<std::string>& path);

// Binds the values by position, steps once, resets (one crossing). The caller owns the statement.
void runInserter(client::Statement& statement, const std::vector<kx::Value>& values);
inline void runUpdater(client::Statement& statement, const std::vector<kx::Value>& values) {
  runInserter(statement, values);
}

// Prepares sql (raising DatabaseError "failed to prepare a statement for " + sql when SQLite refuses),
// calls fn(statement), finalises the statement on every path, returns fn's result.
template <class Fn>
auto runWithStatement(client::KxSQLiteDatabase& db, std::string_view sql, Fn&& fn) {
  client::Statement statement = db.prepare(sql);
  if (!statement) {
    const auto failure = db.lastFailure();
    throw client::DatabaseError(failure ? failure->code() : client::sqliteCode::kError,
                                "failed to prepare a statement for " + std::string(sql));
  }
  return fn(statement);  // ~Statement finalises, also when fn throws
}

}  // namespace varnholt::QVLUpgradeCopyFromQVLSharedUtils
