#pragma once
// The host's side of the Lua boundary: C++ exceptions become Lua errors, Lua errors
// become ScriptError, and values cross as host::Value. Lua is reached only through
// lua_pcall, so the code is correct under the C and the C++ build of Lua 5.1.
#include <lua.hpp>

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

// Runs a chunk of Lua text in protected mode, leaving nresults results. Raises ScriptError.
void runChunk(lua_State* L, std::string_view code, const std::string& chunkName, int nresults = 0);

void pushValue(lua_State* L, const host::Value& v);
// Numbers that are whole become integers, other numbers reals; booleans 1 or 0.
host::Value toValue(lua_State* L, int index);
std::string toText(lua_State* L, int index);  // like tostring()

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

}  // namespace varnholt::lua

// The host kernel's argument helper: argument `index` as text (numbers converted), or
// `def` when it is absent, nil or of another kind. Never raises.
extern "C" const char* KxLua_optString(lua_State* L, int index, const char* def);
// Sets t[index] = text for the table at `tableIndex`.
extern "C" void KxLuaTable_setStringAtIndex(lua_State* L, int tableIndex, int index, const char* text);
