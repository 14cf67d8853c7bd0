// The script faces of the host's path and file services, KxPathUtils and KxFileUtils.
// The read-only services that scripts use, and the two that make a new catalog's place.
#include <string>
#include <vector>

#include "host/files/KxFileUtils.h"
#include "host/files/KxPathUtils.h"
#include "host/files/KxPlatformFiles.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

namespace paths = host::KxPathUtils;
namespace files = host::KxFileUtils;


// Path text with its embedded NULs kept, so that "a\0/b" is not taken for "a".
std::string checkText(lua_State* L, int index) {
  size_t size = 0;
  const char* text = luaL_checklstring(L, index, &size);
  return std::string(text, size);
}

// lastPathComponent(path) -> text                                          [-0, +1]
int lua_lastPathComponent(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    pushText(L, paths::lastPathComponent(checkText(L, 1)));
    return 1;
  });
}

// stringByDeletingLastPathComponent(path) -> text                          [-0, +1]
int lua_stringByDeletingLastPathComponent(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    pushText(L, paths::stringByDeletingLastPathComponent(checkText(L, 1)));
    return 1;
  });
}

// stringByAppendingPathComponent(path, component) -> text                  [-0, +1]
int lua_stringByAppendingPathComponent(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  return guarded(L, [&] {
    pushText(L, paths::stringByAppendingPathComponent(checkText(L, 1), checkText(L, 2)));
    return 1;
  });
}

// pathExtension(path) -> text                                              [-0, +1]
int lua_pathExtension(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    pushText(L, paths::pathExtension(checkText(L, 1)));
    return 1;
  });
}

// pathWithComponents({component...}) -> text                               [-0, +1]
// Every element of 1..#list must be text: a hole or another value would silently
// shorten the path, so it is an error.
int lua_pathWithComponents(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int n = static_cast<int>(lua_objlen(L, 1));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, 1, i);
    bool text = lua_isstring(L, -1) != 0;
    lua_pop(L, 1);
    if (!text) return luaL_error(L, "pathWithComponents: component %d is not text", i);
  }
  return guarded(L, [&] {
    std::vector<std::string> components;
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, 1, i);
      size_t size = 0;
      const char* text = lua_tolstring(L, -1, &size);
      components.emplace_back(text, size);
      lua_pop(L, 1);
    }
    pushText(L, paths::pathWithComponents(components));
    return 1;
  });
}

// getStandardFilePath(kind [, create]) -> text or nil                      [-0, +1]
// `create` is accepted for the host's signature; these folders are never created here.
int lua_getStandardFilePath(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    auto path = paths::getStandardFilePath(checkText(L, 1));
    pushTextOrNil(L, path);
    return 1;
  });
}

// exists(path) -> "file", "directory" or nil                               [-0, +1]
// fileIdentity(path) -> text | nil: names what is at the path (a link itself), so that
// code that made a file can tell later whether another took its name         [-0, +1]
int lua_fileIdentity(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    std::string path = checkText(L, 1);
    auto identity = path.find('\0') == std::string::npos ? files::fileIdentity(path) : std::nullopt;
    if (!identity) {
      lua_pushnil(L);
      return 1;
    }
    pushText(L, std::to_string(identity->device) + ":" + std::to_string(identity->file));
    return 1;
  });
}

int lua_exists(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    std::string path = checkText(L, 1);
    // The file system would read the text only up to a NUL: such a path names nothing.
    auto kind = path.find('\0') == std::string::npos ? files::exists(path) : std::nullopt;
    pushTextOrNil(L, kind);
    return 1;
  });
}

// directoryEntries(path) -> {full path, ...}, sorted; empty when it cannot be read  [-0, +1]
int lua_directoryEntries(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    std::string path = checkText(L, 1);
    pushStringArray(L, path.find('\0') == std::string::npos ? files::directoryEntries(path) : std::vector<std::string>{});
    return 1;
  });
}

// ensureDirectoryExists(path) -> true when the folder exists afterwards    [-0, +1]
int lua_ensureDirectoryExists(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    std::string path = checkText(L, 1);
    lua_pushboolean(L, path.find('\0') == std::string::npos && files::ensureDirectoryExists(path));
    return 1;
  });
}

// createPrivateDirectory(path) -> true when it made a new folder only this user may enter
// (false when something is there already or it cannot be made)             [-0, +1]
int lua_createPrivateDirectory(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    std::string path = checkText(L, 1);
    lua_pushboolean(L, path.find('\0') == std::string::npos && host::platform::createPrivateFolder(path));
    return 1;
  });
}

// uniquelyNamedFile(path) -> path, or "name 2.ext", ... when something is there  [-0, +1]
int lua_uniquelyNamedFile(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    pushText(L, files::uniquelyNamedFile(checkText(L, 1)));
    return 1;
  });
}

// delete(path) -> true when nothing is left there (a folder goes with its contents)  [-0, +1]
int lua_delete(lua_State* L) {
  luaL_checkstring(L, 1);
  return guarded(L, [&] {
    lua_pushboolean(L, files::deletePath(checkText(L, 1)));
    return 1;
  });
}

int openFrom(lua_State* L, const luaL_Reg* regs) {
  lua_newtable(L);
  for (const luaL_Reg* r = regs; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  return 1;
}

const luaL_Reg kPathUtils[] = {
    {"lastPathComponent", lua_lastPathComponent},
    {"stringByDeletingLastPathComponent", lua_stringByDeletingLastPathComponent},
    {"stringByAppendingPathComponent", lua_stringByAppendingPathComponent},
    {"pathExtension", lua_pathExtension},
    {"pathWithComponents", lua_pathWithComponents},
    {"getStandardFilePath", lua_getStandardFilePath},
    {nullptr, nullptr},
};

const luaL_Reg kFileUtils[] = {
    {"exists", lua_exists},
    {"fileIdentity", lua_fileIdentity},
    {"directoryEntries", lua_directoryEntries},
    {"ensureDirectoryExists", lua_ensureDirectoryExists},
    {"createPrivateDirectory", lua_createPrivateDirectory},
    {"uniquelyNamedFile", lua_uniquelyNamedFile},
    {"delete", lua_delete},
    {nullptr, nullptr},
};

int openPathUtils(lua_State* L) { return openFrom(L, kPathUtils); }
int openFileUtils(lua_State* L) { return openFrom(L, kFileUtils); }

const bool kRegistered = (host::registerHostModule("KxPathUtils", openPathUtils),
                          host::registerHostModule("KxFileUtils", openFileUtils), true);

}  // namespace
}  // namespace varnholt::lua
