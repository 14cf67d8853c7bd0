#pragma once
// How the toolkit calls the host: functions of the host's script services, looked up
// once per script state and kept in the state's registry, called in protected mode.
// A Lua error in the host becomes a ScriptError here. Everything belongs to the thread of
// its state.
#include <string>
#include <string_view>

#include "kernel/KxLuaSupport.h"
#include "kernel/KxValue.h"

namespace varnholt::client {

using kx::Blob;
using kx::ScriptError;
using kx::Value;

// A reference to a Lua value in the registry of its state, released on destruction.
using lua::Ref;
using lua::StackGuard;

// Pushes member `member` of host module `module` (import(module)[member]), cached per
// state under "module.member". Raises ScriptError when the host has no such member.
void pushHostFunction(lua_State* L, std::string_view module, std::string_view member);

// Pushes method `method` of the object at `index` (a userdata of a host service), cached
// per state under `kind`.`method`: every object of a kind shares its methods.
void pushMethod(lua_State* L, int index, std::string_view kind, std::string_view method);

// Pushes module `name` through the host's import(); raises ScriptError when it has none.
void pushImport(lua_State* L, std::string_view name);

// Publishes the table on top of the stack as module `name` through the host's
// export(name), and pops it. Raises ScriptError when the host refuses.         [-1, +0]
void exportModule(lua_State* L, std::string_view name);

// Per-state values the toolkit keeps (its caches, the current server, a run's data):
// the T of this state, made with T's default constructor on first use and destroyed
// with the state.
template <class T>
T& stateData(lua_State* L);

namespace detail {
// The registry slot of the toolkit's data of kind `key`, made by `make` on first use.
void* stateSlot(lua_State* L, const void* key, void* (*make)(lua_State*));
}  // namespace detail

template <class T>
T& stateData(lua_State* L) {
  static const char key = 0;
  return *static_cast<T*>(detail::stateSlot(L, &key, [](lua_State* S) -> void* {
    void* mem = lua_newuserdata(S, sizeof(T));
    new (mem) T();
    lua_newtable(S);
    lua_pushcfunction(S, [](lua_State* G) -> int {
      static_cast<T*>(lua_touserdata(G, 1))->~T();
      return 0;
    });
    lua_setfield(S, -2, "__gc");
    lua_setmetatable(S, -2);
    return mem;
  }));
}

}  // namespace varnholt::client
