/*
 * Turns NAME=FOLDER arguments into volume and move mappings, measures what they do to an organizer
 * catalog, and keeps them for the run and on record. Parsing and the add functions build a
 * PathMappings; volumeIDsOfMappings resolves its labels to volume ids, mappingUses counts media
 * through the walk's group queries, and problemWithMappings judges those counts. Position ties
 * these together: a mapping's index counts volumes first, then moves. During a run
 * ScopedPathMappings publishes the mappings through the script state, where currentPathMappings
 * finds them.
 */
#include "modules/source/QVLUpgradePathMappings.h"

#include <algorithm>

#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/client/FileSystem.h"
#include "modules/client/KxHostSettings.h"
#include "kernel/KxPlainWork.h"

namespace varnholt::QVLUpgradePathMappings {
namespace {

using client::KxSQLiteDatabase;
using client::Statement;
using kx::ScriptError;
using kx::Value;

// The run's mappings, kept with the script state that runs it.
struct RunMappings {
  // Not owned: points into the live ScopedPathMappings, and is null outside a run.
  const PathMappings* current = nullptr;
};

std::string slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}


// "A=B=C" gives "A" and "B=C", so a folder may contain '=' but a label or old prefix may not. "=X"
// and "X=" both raise.
std::pair<std::string, std::string> splitArgument(std::string_view argument, const char* what) {
  const auto eq = argument.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == argument.size())
    throw ScriptError(std::string("the ") + what + " mapping \"" + std::string(argument) +
                      "\" is not of the form NAME=FOLDER");
  return {std::string(argument.substr(0, eq)), std::string(argument.substr(eq + 1))};
}

bool samePrefix(const std::string& a, const std::string& b, bool caseless) {
  return caseless ? kx::asciiLower(a) == kx::asciiLower(b) : a == b;
}

// The folder as the file system of this machine names it: "" stands for the root.
std::string folderOnDisk(const std::string& folder) { return folder.empty() ? std::string("/") : folder; }

}  // namespace

// Without a trailing '/': prefixes then compare whole components, and a stored path
// (which starts with '/') follows directly.
std::string mappedFolder(std::string_view text) {
  // "D:\Photos\" becomes "D:/Photos". A lone "/" becomes "", which folderOnDisk turns back into
  // "/" for messages and disk lookups.
  std::string out = slashes(text);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool isMappableVolumeType(std::string_view type) { return type == "removable_drive" || type == "optical_drive"; }

VolumeMapping parseVolumeArgument(std::string_view argument) {
  auto [label, folder] = splitArgument(argument, "volume");
  return {label, mappedFolder(folder)};
}

MoveMapping parseMoveArgument(std::string_view argument) {
  auto [from, to] = splitArgument(argument, "move");
  return {mappedFolder(from), mappedFolder(to)};
}

void addVolume(PathMappings& mappings, VolumeMapping mapping) {
  // Labels compare exactly, letter case included, unlike move prefixes.
  for (const auto& v : mappings.volumes)
    if (v.label == mapping.label) throw ScriptError("the volume \"" + mapping.label + "\" is mapped twice");
  mappings.volumes.push_back(std::move(mapping));
}

void addMove(PathMappings& mappings, MoveMapping mapping, bool caseless) {
  // Expects a prefix already through mappedFolder; otherwise "C:/A" and "C:/A/" would pass as two
  // different folders.
  for (const auto& m : mappings.moves)
    if (samePrefix(m.from, mapping.from, caseless))
      throw ScriptError("the folder \"" + folderOnDisk(mapping.from) + "\" is mapped twice");
  mappings.moves.push_back(std::move(mapping));
}

bool caselessPaths(lua_State* L) { return client::winEnv(L) || client::macEnv(L); }

std::vector<MappableVolume> mappableVolumes(KxSQLiteDatabase& source) {
  std::vector<MappableVolume> out;
  source.mapSQLQuery(
      [&](const kx::Row& row) {
        // Passes the same fixed type as volumeIDsOfMappings, so a label listed here is one that a
        // mapping can match.
        const std::string label = QVLUpgradeCopyFromQVLSharedUtils::volumeLabel(source.state(), row.at(0), row.at(1), row.at(2),
                                                                                 Value("removable_drive"));
        const std::int64_t photos = row.at(4).toInteger().value_or(0);
        // Rows come in volume id order, so a shared label keeps the type of its lowest id: two
        // volumes labelled "USB" with 120 and 30 photos give one entry of 150.
        for (auto& v : out)
          if (v.label == label) {
            v.photos += photos;
            return;
          }
        out.push_back({label, row.at(3).text() ? *row.at(3).text() : std::string(), photos});
      },
      std::string("SELECT description, serial, drive_path_if_builtin, type, COUNT( media_table.id ) FROM volume_table, "
                  "media_table ON volume_table.id = volume_id WHERE type IN ( 'removable_drive','optical_drive' ) AND ") +
          QVLUpgradeCopyFromQVLSharedUtils::convertibleMimeFilter() + " GROUP BY volume_table.id ORDER BY volume_table.id");
  return out;
}

std::vector<std::vector<std::int64_t>> volumeIDsOfMappings(KxSQLiteDatabase& source,
                                                           const PathMappings& mappings) {
  // Sized up front so that ids[i] belongs to mappings.volumes[i] even when no volume carries that
  // label; its list then stays empty.
  std::vector<std::vector<std::int64_t>> ids(mappings.volumes.size());
  if (mappings.volumes.empty()) return ids;
  source.mapSQLQuery(
      [&](const kx::Row& row) {
        auto id = row.at(0).toInteger();
        if (!id) return;
        // An optical volume is labelled like a removable one: its serial is the disc's name.
        const std::string label = QVLUpgradeCopyFromQVLSharedUtils::volumeLabel(source.state(), row.at(1), row.at(2), row.at(3),
                                                                                 Value("removable_drive"));
        for (size_t i = 0; i < mappings.volumes.size(); ++i)
          if (mappings.volumes[i].label == label) ids[i].push_back(*id);
      },
      "SELECT id, description, serial, drive_path_if_builtin, type FROM volume_table "
      "WHERE type IN ( 'removable_drive','optical_drive' ) ORDER BY id");
  return ids;
}

std::vector<MappingUse> mappingUses(KxSQLiteDatabase& source, const PathMappings& mappings, bool checkFiles) {
  std::vector<MappingUse> uses;
  // This order must match the index that the group queries return: with two volumes and one move,
  // the move is index 2.
  for (const auto& v : mappings.volumes) uses.push_back({"volume", v.label, v.folder, 0, std::nullopt});
  for (const auto& m : mappings.moves) uses.push_back({"move", m.from, m.to, 0, std::nullopt});
  if (mappings.empty()) return uses;
  // A count of 0 means looked up and none found, while nothing means not looked up. Setting it
  // here also makes the increment below valid.
  if (checkFiles)
    for (auto& use : uses) use.present = 0;
  namespace shared = QVLUpgradeCopyFromQVLSharedUtils;
  const auto volumeIDs = volumeIDsOfMappings(source, mappings);
  lua_State* L = source.state();
  for (const auto& group : shared::mappedGroupQueries(mappings, volumeIDs, client::winEnv(L), caselessPaths(L),
                                                      shared::convertibleMimeFilter())) {
    // The outer filter drops media that no mapping touches, which carry -1. Counting needs no
    // order, so none is asked for.
    Statement statement =
        source.prepareOrRaise("SELECT mapping, path FROM ( " + group.sql + " ) WHERE mapping >= 0");
    statement.bindByPosition(group.values);
    while (statement.next()) {
      auto index = statement.columnValue(0).toInteger();
      if (!index || *index < 0 || static_cast<size_t>(*index) >= uses.size()) continue;
      MappingUse& use = uses[static_cast<size_t>(*index)];
      // Counts rows as the query gives them, without the walk's merging of media that share a
      // path.
      ++use.media;
      // One disk lookup per mapped medium, so this can be slow on large catalogs or network
      // folders. A directory at the path does not count as present.
      if (checkFiles && statement.columnIsText(1) &&
          client::fileKind(L, std::string(statement.columnText(1))) == std::optional<std::string>("file"))
        ++*use.present;
    }
  }
  return uses;
}

// Reports in mapping order and, within one mapping, an unused source before a bad target. It reads
// only media, never present, so uses made without checkFiles will do.
std::optional<std::string> problemWithMappings(lua_State* L, const std::vector<MappingUse>& uses) {
  for (const auto& use : uses) {
    const bool volume = use.kind == "volume";
    if (use.media == 0)
      return volume ? "no removable or optical volume named \"" + use.source + "\" holds photos of this catalog"
                    : "no photo of this catalog lies in \"" + folderOnDisk(use.source) + "\"";
    // An empty target is looked up as "/". Anything other than a directory, a plain file included,
    // gets this message.
    if (client::fileKind(L, folderOnDisk(use.target)) != std::optional<std::string>("directory"))
      return "the folder \"" + folderOnDisk(use.target) + "\" given for \"" +
             (volume ? use.source : folderOnDisk(use.source)) + "\" does not exist";
  }
  return std::nullopt;
}

// The reference is good only while the ScopedPathMappings that set it lives; the static empty
// value covers the time outside a run.
const PathMappings& currentPathMappings(lua_State* L) {
  static const PathMappings kNone;
  const PathMappings* current = client::stateData<RunMappings>(L).current;
  return current ? *current : kNone;
}

// The script state receives the address of the member, so the object must stay where it is, hence
// the deleted copies. The earlier pointer is saved so that scopes can nest.
ScopedPathMappings::ScopedPathMappings(lua_State* L, PathMappings mappings)
    : L_(L), mappings_(std::move(mappings)), saved_(client::stateData<RunMappings>(L).current) {
  client::stateData<RunMappings>(L_).current = &mappings_;
}

// Nested scopes must end in reverse order, or this would put back a pointer to mappings that are
// already gone.
ScopedPathMappings::~ScopedPathMappings() { client::stateData<RunMappings>(L_).current = saved_; }

void recordPathMappings(KxSQLiteDatabase& destination, const std::vector<MappingUse>& uses) {
  // Returning before the prepare means that a run without mappings never touches the table.
  if (uses.empty()) return;
  Statement insert = destination.prepareOrRaise(
      "INSERT INTO KxQVLPathMapping ( id_local, kind, source, target, mediaCount ) VALUES ( ?, ?, ?, ?, ? )");
  // Numbering restarts at 1 with each call and keeps the order of the uses, which
  // recordedPathMappings reads back by id_local.
  std::int64_t id = 1;
  for (const auto& use : uses) {
    insert.bindByPosition({Value(id++), Value(use.kind), Value(use.source), Value(use.target), Value(use.media)});
    insert.step();
    insert.reset();
  }
  insert.finalize();
}

PathMappings recordedPathMappings(KxSQLiteDatabase& catalog, bool caseless) {
  PathMappings out;
  // A catalog without the table counts as one without mappings; selecting from it directly would
  // raise.
  if (!catalog.firstRow("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'KxQVLPathMapping'")) return out;
  catalog.mapSQLQuery(
      [&](const kx::Row& row) {
        const std::string* kind = row.at(0).text();
        const std::string* from = row.at(1).text();
        const std::string* to = row.at(2).text();
        if (!kind || !from || !to) return;
        // Rows pass through the same duplicate checks as arguments, so prefixes recorded as "C:/a"
        // and "C:/A" raise when caseless is set. Rows of another kind are ignored.
        if (*kind == "volume") addVolume(out, {*from, *to});
        else if (*kind == "move") addMove(out, {*from, *to}, caseless);
      },
      "SELECT kind, source, target FROM KxQVLPathMapping ORDER BY id_local");
  return out;
}

}  // namespace varnholt::QVLUpgradePathMappings
