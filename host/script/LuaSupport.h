#pragma once
// The host's side of the Lua boundary: C++ exceptions become Lua errors, Lua errors
// become ScriptError, and values cross as host::Value. Lua is reached only through
// lua_pcall, so the code is correct under the C and the C++ build of Lua 5.1.
#include <lua.hpp>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/script/ScriptError.h"
#include "host/script/Value.h"

namespace varnholt::lua {

// Runs fn (which returns the number of results it pushed). A C++ exception becomes a
// Lua error carrying its message, raised after every C++ object of fn is gone.
template <class Fn>
int guarded(lua_State* L, Fn&& fn) {
  {
    std::string message;
    try {
      return fn();
    } catch (const std::exception& e) {
      message = e.what();
    }
    lua_pushlstring(L, message.data(), message.size());
  }
  return lua_error(L);
}

// Calls the function below nargs arguments on the stack in protected mode. A Lua error
// becomes a ScriptError with the error value as text; the stack is left without it.
void protectedCall(lua_State* L, int nargs, int nresults);

// Calls the function at `fnIndex` with the one argument that pushArg() pushes, in
// protected mode, and answers whether its result is true (a progress function's "go on").
// Leaves the stack as it was; raises ScriptError on a Lua error.
template <class PushArg>
bool callForTruth(lua_State* L, int fnIndex, PushArg&& pushArg) {
  const int top = lua_gettop(L);
  lua_pushvalue(L, fnIndex);
  pushArg();
  protectedCall(L, 1, 1);
  const bool truth = lua_toboolean(L, -1) != 0;
  lua_settop(L, top);
  return truth;
}

// Runs a chunk of Lua text in protected mode, leaving nresults results. Raises ScriptError.
void runChunk(lua_State* L, std::string_view code, const std::string& chunkName, int nresults = 0);

void pushValue(lua_State* L, const host::Value& v);
// Numbers that are whole become integers, other numbers reals; booleans 1 or 0.
host::Value toValue(lua_State* L, int index);
std::string toText(lua_State* L, int index);  // like tostring()

void pushText(lua_State* L, std::string_view text);
// Pushes the text, or nil when there is none.
void pushTextOrNil(lua_State* L, const std::optional<std::string>& text);

void pushStringArray(lua_State* L, const std::vector<std::string>& items);
std::vector<std::string> toStringArray(lua_State* L, int index);

// Restores the stack top on scope exit.
class StackGuard {
 public:
  explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~StackGuard() { lua_settop(L_, top_); }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  lua_State* L_;
  int top_;
};

// A reference to a Lua value held in the registry; released on destruction.
// Belongs to the thread of its state.
class Ref {
 public:
  Ref() = default;
  Ref(lua_State* L, int index);
  ~Ref();
  Ref(Ref&& other) noexcept : L_(std::exchange(other.L_, nullptr)), ref_(std::exchange(other.ref_, LUA_NOREF)) {}
  Ref& operator=(Ref&& other) noexcept;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  explicit operator bool() const { return L_ && ref_ != LUA_NOREF && ref_ != LUA_REFNIL; }
  void push() const;
  lua_State* state() const { return L_; }

 private:
  lua_State* L_ = nullptr;
  int ref_ = LUA_NOREF;
};

// A C++ value in a full userdata whose metatable, made once per state under `meta`,
// indexes `methods` (nullptr-terminated; may be null) and destroys the value on __gc.
template <class T>
void pushUserdata(lua_State* L, T value, const char* meta, const luaL_Reg* methods = nullptr) {
  void* mem = lua_newuserdata(L, sizeof(T));
  new (mem) T(std::move(value));
  if (luaL_newmetatable(L, meta)) {
    if (methods) {
      lua_newtable(L);
      for (const luaL_Reg* m = methods; m->name; ++m) {
        lua_pushcfunction(L, m->func);
        lua_setfield(L, -2, m->name);
      }
      lua_setfield(L, -2, "__index");
    }
    lua_pushcfunction(L, [](lua_State* S) -> int {
      static_cast<T*>(lua_touserdata(S, 1))->~T();
      return 0;
    });
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
}

// The value of the userdata at `index` made by pushUserdata with `meta`; raises a Lua
// argument error for anything else (call it before C++ objects with destructors exist).
template <class T>
T& checkUserdata(lua_State* L, int index, const char* meta) {
  return *static_cast<T*>(luaL_checkudata(L, index, meta));
}

// The value of the userdata at `index` when it was made with `meta`, else null. Never raises.
template <class T>
T* testUserdata(lua_State* L, int index, const char* meta) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, meta);
  bool is = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return is ? static_cast<T*>(lua_touserdata(L, index)) : nullptr;
}

}  // namespace varnholt::lua

// KxLua_optString and KxLuaTable_setStringAtIndex, the kernel's argument helpers.
#include "kernel/KxKernel.h"
