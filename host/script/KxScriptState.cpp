#include "host/script/KxScriptState.h"

#include <map>
#include <mutex>

#include "host/app/KxHostSettings.h"
#include "host/script/KxToolkitLoader.h"
#include "host/app/TnLogger.h"
#include "host/script/LuaSupport.h"

namespace varnholt::host {
namespace {

// Registry keys of one state. Imported and required modules are kept in separate tables, but the
// loading marks are common to both.
constexpr const char* kContextKey = "varnholt.context";
constexpr const char* kModulesKey = "varnholt.modules";
constexpr const char* kRequiredKey = "varnholt.required";
constexpr const char* kLoadingKey = "varnholt.loading";

// Shared by all states; hold gHostModulesMutex while using the map.
std::map<std::string, HostModuleOpener>& hostModules() {
  static std::map<std::string, HostModuleOpener> modules;
  return modules;
}
std::mutex gHostModulesMutex;

// Runs when Lua collects the userdata. Lua frees only the pointer's own block, so the context it
// points to is deleted here.
int contextGc(lua_State* L) {
  auto** slot = static_cast<ScriptContext**>(lua_touserdata(L, 1));
  delete *slot;
  *slot = nullptr;
  return 0;
}

// Pushes registry[key], creating an empty table there first when needed.
void pushRegistryTable(lua_State* L, const char* key) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// On true the module is left on the stack; on false the stack is as it was before.
bool pushPublished(lua_State* L, const std::string& name) {
  pushRegistryTable(L, kModulesKey);
  lua_getfield(L, -1, name.c_str());
  lua_remove(L, -2);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// Marks `name` as being loaded, so that a module importing itself fails instead of looping.
class LoadingMark {
 public:
  // The constructor throws before it sets the mark, and a destructor does not run for an object
  // whose constructor threw, so the outer load keeps its mark.
  LoadingMark(lua_State* L, const std::string& name) : L_(L), name_(name) {
    pushRegistryTable(L, kLoadingKey);
    lua_getfield(L, -1, name.c_str());
    bool already = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (already) {
      lua_pop(L, 1);
      throw ScriptError("module " + name + " imports itself while loading");
    }
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
  }
  // Runs on success and on an exception alike, so a failed load can be tried again. It leaves the
  // stack balanced, with the loaded module still on top.
  ~LoadingMark() {
    pushRegistryTable(L_, kLoadingKey);
    lua_pushnil(L_);
    lua_setfield(L_, -2, name_.c_str());
    lua_pop(L_, 1);
  }

 private:
  lua_State* L_;
  std::string name_;
};

// import(name [, members]) -> module [, member...]                     [-0, +1..n]
int lua_import(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  int members = lua_istable(L, 2) ? static_cast<int>(lua_objlen(L, 2)) : 0;
  lua::guarded(L, [&] {
    pushModule(L, name);
    return 1;
  });
  int moduleIndex = lua_gettop(L);
  // Each name is replaced on the stack by its value: import("M", {"a", "b"}) returns M, M.a, M.b.
  // An absent member comes back as nil, unless a metatable supplies it.
  for (int i = 1; i <= members; ++i) {
    lua_rawgeti(L, 2, i);
    lua_gettable(L, moduleIndex);
  }
  return 1 + members;
}

// The function that export(name) returns: publishes its table argument.  [-0, +0]
int lua_publish(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  std::string name = lua_tostring(L, lua_upvalueindex(1));
  // publishModule consumes the value on top, so a copy is given to it.
  lua_pushvalue(L, 1);
  publishModule(L, name);
  return 0;
}

// export(name) -> function(table)                                        [-0, +1]
int lua_export(lua_State* L) {
  // Also turns a number into text in place, so the name kept in the closure is a string when
  // lua_publish reads it.
  luaL_checkstring(L, 1);
  lua_pushvalue(L, 1);
  lua_pushcclosure(L, lua_publish, 1);
  return 1;
}

// require(name) -> module                                                 [-0, +1]
int lua_require(lua_State* L) {
  const char* moduleName = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    std::string name = moduleName;
    pushRegistryTable(L, kRequiredKey);
    lua_getfield(L, -1, name.c_str());
    // Already required in this state: the same value is returned and nothing runs again.
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    LoadingMark mark(L, name);
    // Toolkits are tried in the order they were loaded, and the first that has the module wins.
    // For "Foo" that is a resource "Foo.lua" or else a symbol "Foo_load", passed on as
    // "C:Foo_load".
    for (const auto& toolkit : scriptContext(L).toolkits()) {
      std::string source;
      if (toolkit->resource(name + ".lua")) source = name + ".lua";
      else if (toolkit->symbol(name + "_load")) source = "C:" + name + "_load";
      else continue;
      loadToolkitSource(L, *toolkit, name, source);
      // One copy goes into the required table, now third from the top; the other is the result.
      lua_pushvalue(L, -1);
      lua_setfield(L, -3, name.c_str());
      return 1;
    }
    throw ScriptError("require: no module " + name + " in the loaded toolkits");
  });
}

// ZSTR(key, ...) -> text                                                   [-0, +1]
int lua_zstr(lua_State* L) {
  const char* key = luaL_checkstring(L, 1);
  return lua::guarded(L, [&] {
    std::vector<std::string> args;
    for (int i = 2; i <= lua_gettop(L); ++i) args.push_back(lua::toText(L, i));
    std::string text = localize(key, args);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
  });
}

// KxCallWithAutoreleasePool(fn, ...) -> fn's results                      [-0, +n]
int lua_callWithPool(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // lua_pcall removes the function and its arguments, so afterwards the stack holds just the
  // results, and its height is their count. An error value is raised again unchanged.
  if (lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0) != 0) return lua_error(L);
  return lua_gettop(L);
}

// The values of a log call, joined by blanks; a first argument that is the logger
// itself (a call with ':') is skipped.
int lua_log(lua_State* L) {
  auto level = static_cast<LogLevel>(lua_tointeger(L, lua_upvalueindex(2)));
  // Tested before the arguments are turned into text, so a suppressed message costs little.
  if (level < logThreshold()) return 0;
  int first = 1;
  // Upvalue 3 is the logger table, which makes log:info("x") and log.info("x") write the same
  // message.
  if (lua_gettop(L) >= 1 && lua_rawequal(L, 1, lua_upvalueindex(3))) first = 2;
  std::string message;
  for (int i = first; i <= lua_gettop(L); ++i) {
    if (i > first) message += ' ';
    message += lua::toText(L, i);
  }
  writeLog(level, lua_tostring(L, lua_upvalueindex(1)), std::move(message));
  return 0;
}

// TnLogger(channel) -> logger with trace, debugf, info, warn, error       [-0, +1]
int lua_tnLogger(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_newtable(L);
  static constexpr std::pair<const char*, LogLevel> kLevels[] = {
      {"trace", LogLevel::trace}, {"debugf", LogLevel::debug}, {"info", LogLevel::info},
      {"warn", LogLevel::warn},   {"error", LogLevel::error}};
  for (auto& [method, level] : kLevels) {
    lua_pushvalue(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(level));
    // Below the channel and level just pushed lies the logger, hence -3. The upvalues are channel,
    // level, logger, in the order lua_log reads them. Table and closures refer to each other,
    // which Lua's collector can free.
    lua_pushvalue(L, -3);
    lua_pushcclosure(L, lua_log, 3);
    lua_setfield(L, -2, method);
  }
  return 1;
}

}  // namespace

ScriptContext& scriptContext(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kContextKey);
  auto** slot = static_cast<ScriptContext**>(lua_touserdata(L, -1));
  // The pointer outlives the pop because the registry still holds the userdata.
  lua_pop(L, 1);
  if (!slot || !*slot) throw ScriptError("this script state was not made by the host");
  return **slot;
}

void registerHostModule(const char* name, HostModuleOpener open) {
  std::lock_guard lock(gHostModulesMutex);
  // A second registration under a name replaces the first; states that already published the
  // module keep theirs.
  hostModules()[name] = open;
}

void publishModule(lua_State* L, const std::string& name) {
  pushRegistryTable(L, kModulesKey);
  // Expects the module on top of the stack and removes it. The insert puts the registry table
  // below it, as lua_setfield needs.
  lua_insert(L, -2);
  lua_setfield(L, -2, name.c_str());
  lua_pop(L, 1);
}

void pushModule(lua_State* L, const std::string& name) {
  // Comes before any loading mark, so a module that has published itself can be imported again
  // while its code is still running.
  if (pushPublished(L, name)) return;
  HostModuleOpener open = nullptr;
  {
    // The lock covers only the lookup. An opener may import other modules, which would lock this
    // mutex a second time and hang.
    std::lock_guard lock(gHostModulesMutex);
    auto it = hostModules().find(name);
    if (it != hostModules().end()) open = it->second;
  }
  if (open) {
    LoadingMark mark(L, name);
    lua_pushcfunction(L, open);
    lua::protectedCall(L, 0, 1);
    lua_pushvalue(L, -1);
    publishModule(L, name);
    return;
  }
  for (const auto& toolkit : scriptContext(L).toolkits()) {
    auto it = toolkit->exports().find(name);
    if (it == toolkit->exports().end()) continue;
    LoadingMark mark(L, name);
    loadToolkitSource(L, *toolkit, name, it->second);
    // The source may have called export(name) itself. The published table then wins and the
    // chunk's own result beneath it is removed; otherwise that result is published.
    if (pushPublished(L, name)) {
      lua_remove(L, -2);
    } else {
      lua_pushvalue(L, -1);
      publishModule(L, name);
    }
    return;
  }
  throw ScriptError("import: no module named " + name);
}

std::string localize(std::string_view key, const std::vector<std::string>& args) {
  // Text without the "$$$/" prefix is returned as it is, and so is a key without "=".
  if (key.substr(0, 4) != "$$$/") return std::string(key);
  auto eq = key.find('=');
  if (eq == std::string_view::npos) return std::string(key);
  // Only the first "=" separates; later ones belong to the text. "$$$/A/B=Copy ^1 of ^2" with "3"
  // and "9" gives "Copy 3 of 9".
  std::string_view text = key.substr(eq + 1);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A "^" at the very end has nothing to escape and is kept.
    if (c != '^' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char next = text[++i];
    if (next >= '1' && next <= '9') {
      // One digit only: "^12" is the first argument followed by "2". A number beyond the arguments
      // adds nothing, and inserted text is not scanned for further escapes.
      size_t n = static_cast<size_t>(next - '1');
      if (n < args.size()) out += args[n];
    } else if (next == '^') {
      out += '^';
    } else if (next == '}') {
      out += '\'';
    } else {
      out += c;
      out += next;
    }
  }
  return out;
}

namespace {

void registerServices(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kContextKey);
  const bool registered = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (registered) return;  // a second registration keeps the state's modules and toolkits
  auto** slot = static_cast<ScriptContext**>(lua_newuserdata(L, sizeof(ScriptContext*)));
  *slot = new ScriptContext();
  lua_newtable(L);
  lua_pushcfunction(L, contextGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kContextKey);

  const HostSettings& settings = hostSettings();
  lua_pushboolean(L, settings.winEnv);
  lua_setglobal(L, "WIN_ENV");
  lua_pushboolean(L, settings.macEnv);
  lua_setglobal(L, "MAC_ENV");
  static constexpr luaL_Reg kGlobals[] = {
      {"import", lua_import},   {"export", lua_export},
      {"require", lua_require}, {"ZSTR", lua_zstr},
      {"KxCallWithAutoreleasePool", lua_callWithPool}, {"TnLogger", lua_tnLogger},
  };
  for (const auto& g : kGlobals) {
    lua_pushcfunction(L, g.func);
    lua_setglobal(L, g.name);
  }
}

}  // namespace

ScriptState::ScriptState() : L_(luaL_newstate()) {
  if (!L_) throw ScriptError("cannot create a script state (out of memory)");
  luaL_openlibs(L_);
  registerServices(L_);
}

// Closing the state also runs contextGc, which deletes the context.
ScriptState::~ScriptState() { lua_close(L_); }

Toolkit& loadToolkit(lua_State* L, const std::string& libraryPath) {
  auto& toolkits = scriptContext(L).toolkits();
  for (auto& t : toolkits)
    if (t->path() == libraryPath) return *t;
  auto toolkit = Toolkit::openLibrary(libraryPath);
  // The manifest depends on this state's MAC_ENV: each state evaluates its own copy.
  auto own = std::make_shared<Toolkit>(*toolkit);
  own->evaluateManifest(L);
  toolkits.push_back(own);
  return *own;
}

Toolkit& ScriptState::loadToolkit(const std::string& libraryPath) { return host::loadToolkit(L_, libraryPath); }

void ScriptState::run(std::string_view code, const std::string& chunkName) {
  lua::StackGuard guard(L_);
  lua::runChunk(L_, code, chunkName);
}

}  // namespace varnholt::host

extern "C" int KxHost_registerServices(lua_State* L) {
  return varnholt::lua::guarded(L, [&] {
    varnholt::host::registerServices(L);
    return 0;
  });
}
