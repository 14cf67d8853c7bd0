/*
 * Turns NAME=FOLDER arguments or a packed table into lists of volume and move mappings, measures
 * them against the organizer catalog and stores the outcome in the new one. Parsing and unpacking
 * bring folders to one spelling, and addVolume and addMove refuse duplicates. mappingUses then
 * counts the media each mapping reaches, problemWithMappings judges those counts, and
 * recordPathMappings writes them for recordedPathMappings to read back. Separately, a
 * ScopedPathMappings makes one set current for its thread, which currentPathMappings hands out.
 */
#include "modules/QVLUpgradePathMappings.h"

#include <algorithm>

#include "host/app/KxHostSettings.h"
#include "host/files/KxFileUtils.h"
#include "host/files/KxStringUtils.h"
#include "host/script/ScriptError.h"
#include "modules/QVLUpgradeCopyFromQVLSharedUtils.h"

namespace varnholt::QVLUpgradePathMappings {
namespace {

using host::ScriptError;
using host::Value;

// Not owned: it points into the innermost living ScopedPathMappings of this thread, and null means
// that no mappings are in force.
thread_local const PathMappings* tCurrent = nullptr;

std::string slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Without a trailing '/': prefixes then compare whole components, and a stored path
// (which starts with '/') follows directly.
std::string trimmedFolder(std::string_view text) {
  // Backslashes must be turned first, or a trailing one would survive the trimming: "D:\Old\"
  // becomes "D:/Old". The root "/" becomes "", which folderOnDisk turns back.
  std::string out = slashes(text);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::pair<std::string, std::string> splitArgument(std::string_view argument, const char* what) {
  // The first '=' splits, so a folder may contain further ones but a name cannot: "A=B=C" gives
  // "A" and "B=C". An empty side raises.
  const auto eq = argument.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == argument.size())
    throw ScriptError(std::string("the ") + what + " mapping \"" + std::string(argument) +
                      "\" is not of the form NAME=FOLDER");
  return {std::string(argument.substr(0, eq)), std::string(argument.substr(eq + 1))};
}

bool samePrefix(const std::string& a, const std::string& b, bool caseless) {
  return caseless ? host::KxStringUtils::asciiLower(a) == host::KxStringUtils::asciiLower(b) : a == b;
}

// The folder as the file system of this machine names it: "" stands for the root.
std::string folderOnDisk(const std::string& folder) { return folder.empty() ? std::string("/") : folder; }

}  // namespace

// The queries of mappableVolumes and volumeIDsOfMappings spell out the same two types, so a change
// here has to be made there too.
bool isMappableVolumeType(std::string_view type) { return type == "removable_drive" || type == "optical_drive"; }

VolumeMapping parseVolumeArgument(std::string_view argument) {
  auto [label, folder] = splitArgument(argument, "volume");
  return {label, trimmedFolder(folder)};
}

MoveMapping parseMoveArgument(std::string_view argument) {
  auto [from, to] = splitArgument(argument, "move");
  return {trimmedFolder(from), trimmedFolder(to)};
}

void addVolume(PathMappings& mappings, VolumeMapping mapping) {
  // Labels compare exactly, case included, on every platform. The check comes before the push, so
  // a refused mapping leaves the list as it was.
  for (const auto& v : mappings.volumes)
    if (v.label == mapping.label) throw ScriptError("the volume \"" + mapping.label + "\" is mapped twice");
  mappings.volumes.push_back(std::move(mapping));
}

void addMove(PathMappings& mappings, MoveMapping mapping, bool caseless) {
  // Only equal folders clash; "/a" and "/a/b" may both be mapped. Both sides must already be
  // trimmed, since "/a/" and "/a" would pass as different here.
  for (const auto& m : mappings.moves)
    if (samePrefix(m.from, mapping.from, caseless))
      throw ScriptError("the folder \"" + folderOnDisk(mapping.from) + "\" is mapped twice");
  mappings.moves.push_back(std::move(mapping));
}

host::PackedValue toPacked(const PathMappings& mappings) {
  host::PackedTable volumes, moves;
  for (const auto& v : mappings.volumes) volumes.emplace_back(host::PackedValue(v.label), host::PackedValue(v.folder));
  for (const auto& m : mappings.moves) moves.emplace_back(host::PackedValue(m.from), host::PackedValue(m.to));
  return host::makePackedTable({{host::PackedValue("volumes"), host::makePackedTable(std::move(volumes))},
                                {host::PackedValue("moves"), host::makePackedTable(std::move(moves))}});
}

// A nil value, or a nil field within the table, means no mappings; any other value that is not a
// table raises.
PathMappings fromPacked(const host::PackedValue& packed, bool caseless) {
  PathMappings out;
  if (packed.isNil()) return out;
  if (!packed.table()) throw ScriptError("the path mappings must be a table of volumes and moves");
  auto pairs = [](const host::PackedValue& field, const char* what) {
    std::vector<std::pair<std::string, std::string>> list;
    if (field.isNil()) return list;
    if (!field.table()) throw ScriptError(std::string("the ") + what + " mappings must be a table");
    for (const auto& [key, value] : *field.table()) {
      if (!key.text() || !value.text() || key.text()->empty())
        throw ScriptError(std::string("a ") + what + " mapping must map a name to a folder");
      list.emplace_back(*key.text(), *value.text());
    }
    // Table order is no order: sorted, so that a run is the same every time.
    std::sort(list.begin(), list.end());
    return list;
  };
  // Keys that differ only in spelling meet here: "/a" and "/a/" both trim to "/a", and the second
  // raises as mapped twice.
  for (auto& [label, folder] : pairs(packed.field("volumes"), "volume")) addVolume(out, {label, trimmedFolder(folder)});
  for (auto& [from, to] : pairs(packed.field("moves"), "move"))
    addMove(out, {trimmedFolder(from), trimmedFolder(to)}, caseless);
  return out;
}

// Decided by the platform setting, not by asking the file system that holds a particular folder.
bool caselessPaths() {
  const auto& settings = host::hostSettings();
  return settings.winEnv || settings.macEnv;
}

// Volumes that share a label become one entry, because a mapping names a label and cannot tell
// them apart. Volumes 3 and 7, both labelled "USB" with 40 and 2 photos, give one entry of 42 that
// keeps the type of volume 3. The join leaves out volumes without convertible media.
std::vector<MappableVolume> mappableVolumes(host::KxSQLiteDatabase& source) {
  std::vector<MappableVolume> out;
  source.mapSQLQuery(
      [&](const host::Row& row) {
        const std::string label = QVLUpgradeCopyFromQVLSharedUtils::volumeLabel(row.at(0), row.at(1), row.at(2),
                                                                                 Value("removable_drive"));
        const std::int64_t photos = row.at(4).toInteger().value_or(0);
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

std::vector<std::vector<std::int64_t>> volumeIDsOfMappings(host::KxSQLiteDatabase& source,
                                                           const PathMappings& mappings) {
  // Runs parallel to mappings.volumes: ids[i] holds every volume id labelled like mapping i, and
  // stays empty when none is.
  std::vector<std::vector<std::int64_t>> ids(mappings.volumes.size());
  if (mappings.volumes.empty()) return ids;
  source.mapSQLQuery(
      [&](const host::Row& row) {
        auto id = row.at(0).toInteger();
        if (!id) return;
        // An optical volume is labelled like a removable one: its serial is the disc's name.
        const std::string label = QVLUpgradeCopyFromQVLSharedUtils::volumeLabel(row.at(1), row.at(2), row.at(3),
                                                                                 Value("removable_drive"));
        for (size_t i = 0; i < mappings.volumes.size(); ++i)
          if (mappings.volumes[i].label == label) ids[i].push_back(*id);
      },
      "SELECT id, description, serial, drive_path_if_builtin, type FROM volume_table "
      "WHERE type IN ( 'removable_drive','optical_drive' ) ORDER BY id");
  return ids;
}

std::vector<MappingUse> mappingUses(host::KxSQLiteDatabase& source, const PathMappings& mappings, bool checkFiles) {
  // The order is relied on below: the index that the group queries return is used directly as a
  // position in this list, volumes first, then moves. With two volumes and one move, index 2 is
  // the move.
  std::vector<MappingUse> uses;
  for (const auto& v : mappings.volumes) uses.push_back({"volume", v.label, v.folder, 0, std::nullopt});
  for (const auto& m : mappings.moves) uses.push_back({"move", m.from, m.to, 0, std::nullopt});
  if (mappings.empty()) return uses;
  // Zero means looked for and not found, while an unset value means that the files were not
  // checked.
  if (checkFiles)
    for (auto& use : uses) use.present = 0;
  namespace shared = QVLUpgradeCopyFromQVLSharedUtils;
  const auto volumeIDs = volumeIDsOfMappings(source, mappings);
  for (const auto& group : shared::mappedGroupQueries(mappings, volumeIDs, host::hostSettings().winEnv,
                                                      caselessPaths(), shared::convertibleMimeFilter())) {
    // The outer condition drops rows with a negative mapping, and those with NULL as well, since a
    // comparison with NULL is not true.
    host::Statement statement =
        source.prepareOrRaise("SELECT mapping, path FROM ( " + group.sql + " ) WHERE mapping >= 0");
    statement.bindByPosition(group.values);
    while (statement.next()) {
      auto index = statement.columnValue(0).toInteger();
      // Checked before the cast, as a negative index would become a huge unsigned subscript.
      if (!index || *index < 0 || static_cast<size_t>(*index) >= uses.size()) continue;
      MappingUse& use = uses[static_cast<size_t>(*index)];
      ++use.media;
      // The disk is touched once per medium, hence only on request. Only a plain file counts; a
      // directory of that name does not.
      if (checkFiles && statement.columnIsText(1) &&
          host::KxFileUtils::exists(std::string(statement.columnText(1))) == std::optional<std::string>("file"))
        ++*use.present;
    }
  }
  return uses;
}

// Reports the first problem in list order, and for each mapping the lack of photos before the lack
// of a folder. The count of present files is not considered.
std::optional<std::string> problemWithMappings(const std::vector<MappingUse>& uses) {
  for (const auto& use : uses) {
    const bool volume = use.kind == "volume";
    if (use.media == 0)
      return volume ? "no removable or optical volume named \"" + use.source + "\" holds photos of this catalog"
                    : "no photo of this catalog lies in \"" + folderOnDisk(use.source) + "\"";
    // Anything but a directory fails, a plain file included.
    if (host::KxFileUtils::exists(folderOnDisk(use.target)) != std::optional<std::string>("directory"))
      return "the folder \"" + folderOnDisk(use.target) + "\" given for \"" +
             (volume ? use.source : folderOnDisk(use.source)) + "\" does not exist";
  }
  return std::nullopt;
}

const PathMappings& currentPathMappings() {
  // Lets callers always get a reference. One that comes from a scope is valid only as long as that
  // scope lives.
  static const PathMappings kNone;
  return tCurrent ? *tCurrent : kNone;
}

// Scopes nest: the outer mappings are remembered and come back when this one ends. Scopes must
// therefore end in reverse order, on the thread that opened them.
ScopedPathMappings::ScopedPathMappings(PathMappings mappings) : mappings_(std::move(mappings)), saved_(tCurrent) {
  tCurrent = &mappings_;
}

ScopedPathMappings::~ScopedPathMappings() { tCurrent = saved_; }

void recordPathMappings(host::KxSQLiteDatabase& destination, const std::vector<MappingUse>& uses) {
  if (uses.empty()) return;
  host::Statement insert = destination.prepareOrRaise(
      "INSERT INTO KxQVLPathMapping ( id_local, kind, source, target, mediaCount ) VALUES ( ?, ?, ?, ?, ? )");
  // Numbering follows the list, so reading back by id_local restores its order. It restarts at 1
  // on every call.
  std::int64_t id = 1;
  for (const auto& use : uses) {
    insert.bindByPosition({Value(id++), Value(use.kind), Value(use.source), Value(use.target), Value(use.media)});
    insert.step();
    // A stepped statement has to be reset before it can take the next row's values.
    insert.reset();
  }
  insert.finalize();
}

PathMappings recordedPathMappings(host::KxSQLiteDatabase& catalog, bool caseless) {
  PathMappings out;
  // A catalog without the table counts as one without mappings instead of failing the query below.
  if (!catalog.firstRow("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'KxQVLPathMapping'")) return out;
  catalog.mapSQLQuery(
      [&](const host::Row& row) {
        const std::string* kind = row.at(0).text();
        const std::string* from = row.at(1).text();
        const std::string* to = row.at(2).text();
        if (!kind || !from || !to) return;
        // Folders are taken as stored, without trimming, and duplicates raise. "/A" and "/a"
        // recorded as distinct folders clash when read with caseless on. Rows of another kind are
        // ignored.
        if (*kind == "volume") addVolume(out, {*from, *to});
        else if (*kind == "move") addMove(out, {*from, *to}, caseless);
      },
      "SELECT kind, source, target FROM KxQVLPathMapping ORDER BY id_local");
  return out;
}

}  // namespace varnholt::QVLUpgradePathMappings
