/*
 * Turns path mappings into nested packed tables and back. toPacked writes volumes and moves as two
 * tables keyed by label and by old folder. fromPacked checks the shape of each, sorts the pairs
 * and rebuilds the mappings through addVolume and addMove.
 */
#include "modules/QVLUpgradePathMappingsPacked.h"

#include <algorithm>

namespace varnholt::QVLUpgradePathMappings {

using kx::ScriptError;

host::PackedValue toPacked(const PathMappings& mappings) {
  host::PackedTable volumes, moves;
  for (const auto& v : mappings.volumes) volumes.emplace_back(host::PackedValue(v.label), host::PackedValue(v.folder));
  for (const auto& m : mappings.moves) moves.emplace_back(host::PackedValue(m.from), host::PackedValue(m.to));
  return host::makePackedTable({{host::PackedValue("volumes"), host::makePackedTable(std::move(volumes))},
                                {host::PackedValue("moves"), host::makePackedTable(std::move(moves))}});
}

PathMappings fromPacked(const host::PackedValue& packed, bool caseless) {
  PathMappings out;
  if (packed.isNil()) return out;
  if (!packed.table()) throw ScriptError("the path mappings must be a table of volumes and moves");
  auto pairs = [](const host::PackedValue& field, const char* what) {
    std::vector<std::pair<std::string, std::string>> list;
    if (field.isNil()) return list;
    if (!field.table()) throw ScriptError(std::string("the ") + what + " mappings must be a table");
    for (const auto& [key, value] : *field.table()) {
      // Only the key must be non-empty; an empty folder text passes this check.
      if (!key.text() || !value.text() || key.text()->empty())
        throw ScriptError(std::string("a ") + what + " mapping must map a name to a folder");
      list.emplace_back(*key.text(), *value.text());
    }
    // Table order is no order: sorted, so that a run is the same every time.
    std::sort(list.begin(), list.end());
    return list;
  };
  // Folders go through mappedFolder after the sort, so the order is that of the text as given.
  // Volume labels stay unconverted, while both sides of a move are converted.
  for (auto& [label, folder] : pairs(packed.field("volumes"), "volume")) addVolume(out, {label, mappedFolder(folder)});
  for (auto& [from, to] : pairs(packed.field("moves"), "move"))
    addMove(out, {mappedFolder(from), mappedFolder(to)}, caseless);
  return out;
}

}  // namespace varnholt::QVLUpgradePathMappings
