/*
 * Opens toolkit libraries, reads their manifests and turns the sources those name into Lua
 * modules. A Toolkit comes from openLibrary without identifier or exports; evaluateManifest fills
 * them in, and loadToolkitSource then goes through resource for script text or symbol for a native
 * loader. Sibling files take another path: openers wait in one process-wide map behind a mutex,
 * and toolkitRequire keeps the module each one makes in the registry of the calling state.
 * Failures travel as ScriptError.
 */
#include "host/script/KxToolkitLoader.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "host/script/KxSharedLibrary.h"
#include "host/script/LuaSupport.h"

namespace varnholt::host {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, so bytes above 127 must arrive as unsigned char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// A missing or non-numeric field counts as 0, while a numeric string is accepted: {major = 2,
// minor = "5"} reads as 2, 5, 0, 0.
int intField(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  int v = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : 0;
  lua_pop(L, 1);
  return v;
}

// The map is local to the function so that it exists at first use: other source files register
// from their own static initializers, whose order across files is not fixed.
std::map<std::pair<std::string, std::string>, HostModuleOpener>& siblingFiles() {
  static std::map<std::pair<std::string, std::string>, HostModuleOpener> files;
  return files;
}
std::mutex gSiblingMutex;

}  // namespace

std::shared_ptr<Toolkit> Toolkit::openLibrary(const std::string& path) {
  std::string error;
  void* handle = platform::openSharedLibrary(path, error);
  if (!handle) throw ScriptError("cannot load the toolkit library " + path + ": " + error);
  auto find = reinterpret_cast<FindResourceFn>(platform::sharedLibrarySymbol(handle, kFindResourceSymbol));
  // This export is what marks a library as a toolkit; without it no script resource could be read.
  if (!find) throw ScriptError("the library " + path + " is not a toolkit: it has no " + kFindResourceSymbol);
  auto toolkit = std::make_shared<Toolkit>();
  toolkit->path_ = path;
  toolkit->handle_ = handle;
  toolkit->findResource_ = find;
  return toolkit;
}

// The lookup uses the upper-case name, so "Info.lua" asks for "INFO.LUA". The view points at the
// library's own text rather than a copy, which relies on the library staying loaded.
std::optional<std::string_view> Toolkit::resource(std::string_view fileName) const {
  size_t size = 0;
  const char* text = findResource_ ? findResource_(upper(fileName).c_str(), &size) : nullptr;
  if (!text) return std::nullopt;
  return std::string_view(text, size);
}

void* Toolkit::symbol(const std::string& name) const { return handle_ ? platform::sharedLibrarySymbol(handle_, name.c_str()) : nullptr; }

void Toolkit::evaluateManifest(lua_State* L) {
  auto manifest = resource("Info.lua");
  if (!manifest) throw ScriptError("the toolkit " + path_ + " has no manifest INFO.LUA");
  lua::StackGuard guard(L);
  lua::runChunk(L, *manifest, "@" + path_ + ":Info.lua", 1);
  if (!lua_istable(L, -1)) throw ScriptError("the manifest of " + path_ + " does not return a table");
  int t = lua_gettop(L);
  lua_getfield(L, t, "KxToolkitIdentifier");
  if (!lua_isstring(L, -1)) throw ScriptError("the manifest of " + path_ + " has no KxToolkitIdentifier");
  identifier_ = lua_tostring(L, -1);
  lua_pop(L, 1);
  // Evaluating again, for instance in another state, must not keep exports of the earlier run.
  exports_.clear();
  lua_getfield(L, t, "KxExports");
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      // The type test comes before lua_tostring because that call converts a number in place, and
      // a changed key would confuse lua_next. Pairs that are not string to string are skipped.
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
        exports_[lua_tostring(L, -2)] = lua_tostring(L, -1);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  lua_getfield(L, t, "VERSION");
  if (lua_istable(L, -1)) {
    int v = lua_gettop(L);
    version_ = {intField(L, v, "major"), intField(L, v, "minor"), intField(L, v, "revision"), intField(L, v, "build")};
  }
}

// Both kinds of source run with LUA_MULTRET, so whatever they return starts at top + 1 and the
// stack height tells whether anything came back.
void loadToolkitSource(lua_State* L, const Toolkit& toolkit, const std::string& name, const std::string& source) {
  int top = lua_gettop(L);
  // "C:openFoo" looks up the export openFoo; the loader is called without arguments.
  if (source.rfind("C:", 0) == 0) {
    std::string loaderName = source.substr(2);
    auto loader = reinterpret_cast<lua_CFunction>(toolkit.symbol(loaderName));
    if (!loader) throw ScriptError("the toolkit " + toolkit.identifier() + " has no native loader " + loaderName);
    lua_pushcfunction(L, loader);
    lua::protectedCall(L, 0, LUA_MULTRET);
  } else if (source.size() > 4 && source.compare(source.size() - 4, 4, ".lua") == 0) {
    auto text = toolkit.resource(source);
    if (!text) throw ScriptError("the toolkit " + toolkit.identifier() + " has no script " + source);
    lua::runChunk(L, *text, "@" + source, LUA_MULTRET);
  } else {
    throw ScriptError("the toolkit " + toolkit.identifier() + " names an unknown source " + source + " for " + name);
  }
  // A loader either returns its table or publishes it under the module's name.
  bool returnedTable = lua_gettop(L) > top && lua_istable(L, top + 1);
  if (returnedTable) {
    // Extra results are dropped: with top 3 and two results, the table at index 4 stays and index
    // 5 goes.
    lua_settop(L, top + 1);
    return;
  }
  lua_settop(L, top);
  lua_getfield(L, LUA_REGISTRYINDEX, "varnholt.modules");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, name.c_str());
    // Removes the modules table from beneath the field, leaving the module alone above top.
    lua_remove(L, -2);
    if (lua_istable(L, -1)) return;
  }
  lua_settop(L, top);
  throw ScriptError("the loader of " + name + " (" + source + ") gave no module");
}

// Registering the same toolkit and file again replaces the opener, but states that already hold
// the module keep theirs.
void registerSiblingToolkitFile(const std::string& toolkitId, const std::string& fileName, HostModuleOpener open) {
  std::lock_guard lock(gSiblingMutex);
  siblingFiles()[{toolkitId, fileName}] = open;
}

void toolkitRequire(lua_State* L, const std::string& toolkitId, const std::string& fileName) {
  std::string key = "sibling:" + toolkitId + "/" + fileName;
  lua_getfield(L, LUA_REGISTRYINDEX, key.c_str());
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  HostModuleOpener open = nullptr;
  {
    // The lock covers just the lookup. The opener runs after its release, so it may itself require
    // or register a sibling file without deadlocking on this non-recursive mutex.
    std::lock_guard lock(gSiblingMutex);
    auto it = siblingFiles().find({toolkitId, fileName});
    if (it != siblingFiles().end()) open = it->second;
  }
  if (!open) throw ScriptError("toolkit " + toolkitId + " has no file " + fileName);
  lua_pushcfunction(L, open);
  lua::protectedCall(L, 0, 1);
  // lua_setfield pops the value it stores, so a copy goes to the registry and the original remains
  // as the result.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, key.c_str());
}

namespace {
// KxToolkitLoader.toolkitRequire(toolkit, file) -> module                   [-0, +1]
int lua_toolkitRequire(lua_State* L) {
  // Arguments are checked while the frame holds no C++ objects, since a Lua error raised here may
  // jump past destructors.
  const char* toolkitId = luaL_checkstring(L, 1);
  const char* file = luaL_checkstring(L, 2);
  return lua::guarded(L, [&] {
    toolkitRequire(L, toolkitId, file);
    return 1;
  });
}

// KxToolkitLoader.loadToolkit(libraryPath) -> true: the toolkit's manifest evaluated in
// this state, its exports importable                                       [-0, +1]
int lua_loadToolkit(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    loadToolkit(L, path);
    lua_pushboolean(L, 1);
    return 1;
  });
}

int openToolkitLoader(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_toolkitRequire);
  lua_setfield(L, -2, "toolkitRequire");
  lua_pushcfunction(L, lua_loadToolkit);
  lua_setfield(L, -2, "loadToolkit");
  return 1;
}

// The comma expression runs the registration during static initialization; the constant exists to
// trigger it.
const bool kRegistered = (registerHostModule("KxToolkitLoader", openToolkitLoader), true);
}  // namespace

}  // namespace varnholt::host
