/*
 * Gives scripts two queries over a catalog opened read-only: one lists its folder roots, the other
 * looks for missing roots in folders the caller supplies. Both check their arguments first, then
 * build the path mappings, open the database and convert the C++ result into nested Lua tables.
 * The helpers that fill those tables rely on the target table being on top of the stack.
 */
#include "modules/lua/QVLUpgradeFolderFinderLua.h"

#include "kernel/KxLuaSupport.h"
#include "modules/pipeline/QVLUpgradeFolderFinder.h"
#include "modules/source/QVLUpgradePathMappingsTable.h"

namespace varnholt::QVLUpgradeFolderFinder {
namespace {

namespace PM = QVLUpgradePathMappings;

// Pushing the value moves the table to -2, and lua_setfield pops the value again, so calls can
// follow one another without stack bookkeeping.
void setNumber(lua_State* L, const char* name, std::int64_t value) {
  lua_pushnumber(L, static_cast<lua_Number>(value));
  lua_setfield(L, -2, name);
}
void setText(lua_State* L, const char* name, const std::string& value) {
  lua::pushText(L, value);
  lua_setfield(L, -2, name);
}

// Leaves one new array on the stack in the order of `roots`; an empty vector gives an empty table,
// not nil.
void pushRoots(lua_State* L, const std::vector<FolderRoot>& roots) {
  lua_createtable(L, static_cast<int>(roots.size()), 0);
  int i = 0;
  for (const auto& r : roots) {
    lua_createtable(L, 0, 4);
    setText(L, "path", r.path);
    setNumber(L, "photos", r.photos);
    setNumber(L, "onDisk", r.onDisk);
    lua_pushboolean(L, r.mapped);
    lua_setfield(L, -2, "mapped");
    lua_rawseti(L, -2, ++i);
  }
}

}  // namespace

int lua_folderRootsAtPath(lua_State* L) {
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
  return lua::guarded(L, [&] {
    const auto mappings = PM::fromTable(L, 2, PM::caselessPaths(L));
    client::KxSQLiteDatabase db(L, std::string(path, length), client::OpenMode::readOnly);
    pushRoots(L, folderRoots(db, mappings));
    return 1;
  });
}

int lua_searchMissingFoldersAtPath(lua_State* L) {
  size_t length = 0;
  const char* path = luaL_checklstring(L, 1, &length);
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
  // Unlike the mappings, the folder list is required: nil raises an argument error, while an empty
  // table passes.
  luaL_checktype(L, 3, LUA_TTABLE);
  return lua::guarded(L, [&] {
    const auto mappings = PM::fromTable(L, 2, PM::caselessPaths(L));
    const auto folders = lua::toStringArray(L, 3);
    client::KxSQLiteDatabase db(L, std::string(path, length), client::OpenMode::readOnly);
    const SearchResult result = searchMissingRoots(db, mappings, folders);
    lua_createtable(L, 0, 6);
    pushRoots(L, result.roots);
    lua_setfield(L, -2, "roots");
    lua_createtable(L, static_cast<int>(result.findings.size()), 0);
    int i = 0;
    for (const auto& f : result.findings) {
      lua_createtable(L, 0, 10);
      setText(L, "verdict", verdictName(f.verdict));
      lua::pushStringArray(L, f.roots);
      lua_setfield(L, -2, "roots");
      setText(L, "from", f.from);
      setText(L, "to", f.to);
      setNumber(L, "photos", f.photos);
      setNumber(L, "found", f.found);
      setNumber(L, "sizesEqual", f.sizesEqual);
      setNumber(L, "sizesDiffer", f.sizesDiffer);
      setNumber(L, "sizesUnknown", f.sizesUnknown);
      lua::pushStringArray(L, f.alternatives);
      lua_setfield(L, -2, "alternatives");
      // The stack holds result, findings, finding; storing the finding pops it, and the
      // pre-increment puts the first one at index 1.
      lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "findings");
    // This uses the same helper as roots, so these entries carry onDisk and mapped as well.
    pushRoots(L, result.notFound);
    lua_setfield(L, -2, "notFound");
    lua::pushStringArray(L, result.unreadable);
    lua_setfield(L, -2, "unreadable");
    setNumber(L, "entriesWalked", result.entriesWalked);
    setNumber(L, "filesCompared", result.filesCompared);
    return 1;
  });
}

}  // namespace varnholt::QVLUpgradeFolderFinder
