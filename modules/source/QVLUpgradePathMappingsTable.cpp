/*
 * Converts path mappings between the C++ structs and a script table with the fields volumes and
 * moves. Reading collects each field as sorted text pairs and feeds them through addVolume and
 * addMove, so a table meets the same duplicate rules as arguments do; writing builds the two
 * subtables from the structs.
 */
#include "modules/source/QVLUpgradePathMappingsTable.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kernel/KxLuaSupport.h"

namespace varnholt::QVLUpgradePathMappings {
namespace {

using kx::ScriptError;

// The pairs of field `name` of the table at `index`, sorted: table order is no order,
// and a run must be the same every time.
std::vector<std::pair<std::string, std::string>> pairsOf(lua_State* L, int index, const char* name, const char* what) {
  std::vector<std::pair<std::string, std::string>> list;
  lua::StackGuard guard(L);
  lua_getfield(L, index, name);
  if (lua_isnil(L, -1)) return list;
  if (!lua_istable(L, -1)) throw ScriptError(std::string("the ") + what + " mappings must be a table");
  const int field = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, field)) {
    // Only texts: lua_tolstring would turn a number key into text under lua_next.
    if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TSTRING || lua_objlen(L, -2) == 0)
      throw ScriptError(std::string("a ") + what + " mapping must map a name to a folder");
    list.emplace_back(lua::toText(L, -2), lua::toText(L, -1));
    // Drops the value but leaves the key, which lua_next needs to find the following pair.
    lua_pop(L, 1);
  }
  std::sort(list.begin(), list.end());
  return list;
}

void pushPairs(lua_State* L, const std::vector<std::pair<std::string, std::string>>& pairs) {
  lua_createtable(L, 0, static_cast<int>(pairs.size()));
  for (const auto& [key, value] : pairs) {
    lua::pushText(L, key);
    lua::pushText(L, value);
    lua_settable(L, -3);
  }
}

}  // namespace

PathMappings fromTable(lua_State* L, int index, bool caseless) {
  PathMappings out;
  if (lua_isnoneornil(L, index)) return out;
  if (!lua_istable(L, index)) throw ScriptError("the path mappings must be a table of volumes and moves");
  // Made absolute so that later pushes cannot shift it: with three values on the stack, -1 becomes
  // 3 + (-1) + 1 = 3.
  if (index < 0) index = lua_gettop(L) + index + 1;
  for (auto& [label, folder] : pairsOf(L, index, "volumes", "volume")) addVolume(out, {label, mappedFolder(folder)});
  // Keys that differ as script texts can still collide here: "C:\A" and "C:/A/" both become
  // "C:/A", and addMove raises.
  for (auto& [from, to] : pairsOf(L, index, "moves", "move")) addMove(out, {mappedFolder(from), mappedFolder(to)}, caseless);
  return out;
}

// The order of the mappings is not kept: fromTable gives them back sorted by label or old prefix,
// so their indexes may change on the way.
void pushTable(lua_State* L, const PathMappings& mappings) {
  std::vector<std::pair<std::string, std::string>> volumes, moves;
  for (const auto& v : mappings.volumes) volumes.emplace_back(v.label, v.folder);
  for (const auto& m : mappings.moves) moves.emplace_back(m.from, m.to);
  lua_createtable(L, 0, 2);
  pushPairs(L, volumes);
  lua_setfield(L, -2, "volumes");
  pushPairs(L, moves);
  lua_setfield(L, -2, "moves");
}

}  // namespace varnholt::QVLUpgradePathMappings
