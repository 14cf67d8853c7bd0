#pragma once
// Where photos are now when they are no longer where the organizer catalog says: a
// removable or optical volume mounted at some folder, or a path prefix of builtin and
// network volumes that moved (another drive letter, a NAS, another platform). The walk
// over the organizer's media applies them where it assembles absolute paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradePathMappings {

// A removable or optical volume, named by its label (volumeLabel of the shared utils),
// and the folder where its files are now: a medium's path becomes folder + stored path.
struct VolumeMapping {
  std::string label;
  std::string folder;
};
// A path prefix of builtin or network media and what replaces it. Both are kept with
// '/' separators and without a trailing '/'; the prefix matches whole path components.
struct MoveMapping {
  std::string from;
  std::string to;
};
struct PathMappings {
  std::vector<VolumeMapping> volumes;
  std::vector<MoveMapping> moves;
  bool empty() const { return volumes.empty() && moves.empty(); }
};

// The volume types whose media stay out unless their volume is mapped.
bool isMappableVolumeType(std::string_view type);

// "LABEL=PATH" and "OLD=NEW", split at the first '='; '\' becomes '/' in paths.
// Raises ScriptError with a sentence for an argument without '=' or with an empty side.
VolumeMapping parseVolumeArgument(std::string_view argument);
MoveMapping parseMoveArgument(std::string_view argument);
// Adds a mapping; raises ScriptError when its label or prefix is already mapped
// (compared without letter case for prefixes when `caseless`).
void addVolume(PathMappings& mappings, VolumeMapping mapping);
void addMove(PathMappings& mappings, MoveMapping mapping, bool caseless);

// A folder as mappings keep it: '\' becomes '/', trailing '/' removed.
std::string mappedFolder(std::string_view text);

// Whether prefixes compare without letter case: both platforms whose catalogs are read
// keep names that way (ASCII letters only, as every path comparison of the copy). Asks
// L's WIN_ENV and MAC_ENV.
bool caselessPaths(lua_State* L);

// What one mapping does to a catalog: the convertible media it maps and, when asked,
// how many of their mapped files exist now.
struct MappingUse {
  std::string kind;    // "volume" or "move"
  std::string source;  // the label, or the old prefix
  std::string target;  // the folder, or the new prefix
  std::int64_t media = 0;
  std::optional<std::int64_t> present;
};

// A removable or optical volume that holds convertible media, as a mapping names it.
// Volumes sharing a label are one entry (one mapping maps them all).
struct MappableVolume {
  std::string label;
  std::string type;
  std::int64_t photos = 0;  // convertible media rows
};
std::vector<MappableVolume> mappableVolumes(client::KxSQLiteDatabase& source);

// The volume ids that each volume mapping names, in mapping order (a label may name
// several volumes). Only removable and optical volumes count.
std::vector<std::vector<std::int64_t>> volumeIDsOfMappings(client::KxSQLiteDatabase& source,
                                                           const PathMappings& mappings);

// One use per mapping, volumes first, in the order given. A medium counts for the
// mapping that applies to it (the longest matching prefix). With `checkFiles`, each
// mapped path is looked up on disk. Raises what the database raises.
std::vector<MappingUse> mappingUses(client::KxSQLiteDatabase& source, const PathMappings& mappings, bool checkFiles);

// The first problem with the mappings for this catalog as a sentence for the user, or
// nothing: a mapping that maps no medium, or whose folder does not exist (looked up on
// this machine as L's settings spell paths).
std::optional<std::string> problemWithMappings(lua_State* L, const std::vector<MappingUse>& uses);

// The mappings of the run in L's script state (a worker server's state runs one
// conversion at a time); none outside a run.
const PathMappings& currentPathMappings(lua_State* L);
// Makes `mappings` the run's for the life of the object, and what was before afterwards.
class ScopedPathMappings {
 public:
  ScopedPathMappings(lua_State* L, PathMappings mappings);
  ~ScopedPathMappings();
  ScopedPathMappings(const ScopedPathMappings&) = delete;
  ScopedPathMappings& operator=(const ScopedPathMappings&) = delete;

 private:
  lua_State* L_;
  PathMappings mappings_;
  const PathMappings* saved_;
};

// Writes the uses into the host catalog's record of mappings; the caller owns the
// transaction. Raises ScriptError.
void recordPathMappings(client::KxSQLiteDatabase& destination, const std::vector<MappingUse>& uses);
// The mappings a host catalog records; none when it records none.
PathMappings recordedPathMappings(client::KxSQLiteDatabase& catalog, bool caseless);

}  // namespace varnholt::QVLUpgradePathMappings
