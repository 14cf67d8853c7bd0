#pragma once
// The host's Lua 5.1 script state with its module system:
//   import(name [, {members}]) -> module [, member...]   a host or toolkit module
//   export(name) -> function(table)                      publishes a table as module `name`
//   require(name) -> module                              a module of the loaded toolkits, once per state
//   ZSTR(key, ...)                                       localised text ("$$$/path=Default ^1")
//   MAC_ENV, WIN_ENV, KxCallWithAutoreleasePool(fn)
// A state and everything reached from it belong to the thread that uses it.
#include <lua.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace varnholt::host {

class Toolkit;

// Per-state data of the host and of the toolkit's modules (never C++ globals: a worker
// thread's state has its own copy).
class ScriptContext {
 public:
  // The state of type T for this script state, made with T's default constructor on first use.
  template <class T>
  T& moduleState() {
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  std::vector<std::shared_ptr<Toolkit>>& toolkits() { return toolkits_; }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::shared_ptr<Toolkit>> toolkits_;
};

// The context of a state made by ScriptState; raises ScriptError for any other state.
ScriptContext& scriptContext(lua_State* L);

// A host module: pushes its table. Registered once per process, by name.
using HostModuleOpener = int (*)(lua_State* L);
void registerHostModule(const char* name, HostModuleOpener open);

// Publishes the table on top of the stack as module `name` of this state (pops it).
void publishModule(lua_State* L, const std::string& name);
// Pushes module `name` (host, exported or already published) or raises ScriptError.
void pushModule(lua_State* L, const std::string& name);

// ZSTR: the default text of "$$$/path=Default text" with ^1 ... ^9 replaced by the
// arguments; "^^" gives "^" and "^}" an apostrophe. A key without "=" is returned as it is.
std::string localize(std::string_view key, const std::vector<std::string>& args = {});

// Loads a toolkit library into the host state L and evaluates its manifest there; its
// exports become importable. Raises ScriptError when the library or its manifest cannot
// be loaded. A library already loaded in L is not loaded again.
Toolkit& loadToolkit(lua_State* L, const std::string& libraryPath);

class ScriptState {
 public:
  // A fresh state with the standard libraries and the host's globals, flags from hostSettings().
  ScriptState();
  ~ScriptState();
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  lua_State* L() const { return L_; }

  // Loads a toolkit library and evaluates its manifest; its exports become importable.
  // Raises ScriptError when the library or its manifest cannot be loaded.
  Toolkit& loadToolkit(const std::string& libraryPath);

  // Runs Lua text; raises ScriptError with the error value as text.
  void run(std::string_view code, const std::string& chunkName = "=script");

 private:
  lua_State* L_;
};

}  // namespace varnholt::host

// The one call that makes any Lua 5.1 state (with the standard libraries open) a host of
// toolkits: the globals above, the per-state context, and every registered host module
// reached through import(), KxToolkitLoader.loadToolkit(path) among them. Registering a
// state twice changes nothing. Returns 0; raises a Lua error when it cannot.
extern "C" int KxHost_registerServices(lua_State* L);

