#pragma once
// The Lua boundary as both sides of the script state see it: C++ exceptions become Lua
// errors, Lua errors become ScriptError, and values cross as kx::Value. Lua is reached
// only through lua_pcall, so the code is correct under the C and the C++ build of Lua 5.1.
// Header only: a plug-in that includes it needs nothing but the Lua API.
#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/KxValue.h"

namespace varnholt::lua {

inline std::string toText(lua_State* L, int index);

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
inline void protectedCall(lua_State* L, int nargs, int nresults) {
  if (lua_pcall(L, nargs, nresults, 0) != 0) {
    std::string message = toText(L, -1);
    lua_pop(L, 1);
    throw kx::ScriptError(message);
  }
}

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
inline void runChunk(lua_State* L, std::string_view code, const std::string& chunkName, int nresults = 0) {
  if (luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) != 0) {
    std::string message = toText(L, -1);
    lua_pop(L, 1);
    throw kx::ScriptError(message);
  }
  protectedCall(L, 0, nresults);
}

inline void pushValue(lua_State* L, const kx::Value& v) {
  struct Visitor {
    lua_State* L;
    void operator()(std::monostate) const { lua_pushnil(L); }
    void operator()(std::int64_t i) const { lua_pushnumber(L, static_cast<lua_Number>(i)); }
    void operator()(double d) const { lua_pushnumber(L, d); }
    void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
    void operator()(const kx::Blob& b) const { lua_pushlstring(L, b.bytes.data(), b.bytes.size()); }
  };
  std::visit(Visitor{L}, v.storage());
}
// Numbers that are whole become integers, other numbers reals; booleans 1 or 0.
inline kx::Value toValue(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER: {
      double d = lua_tonumber(L, index);
      if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) return static_cast<long long>(d);
      return d;
    }
    case LUA_TBOOLEAN: return lua_toboolean(L, index) != 0;
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      return std::string(s, len);
    }
    default: return {};
  }
}
// Like tostring().
inline std::string toText(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      return std::string(s, len);
    }
    case LUA_TNUMBER: {
      lua_pushvalue(L, index);  // lua_tolstring converts in place: work on a copy
      size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      std::string out(s, len);
      lua_pop(L, 1);
      return out;
    }
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s: %p", lua_typename(L, lua_type(L, index)), lua_topointer(L, index));
      return buf;
    }
  }
}

inline void pushText(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

// Pushes the text, or nil when there is none.
[[gnu::noinline]] inline void pushTextOrNil(lua_State* L, const std::optional<std::string>& text) {
  if (text) pushText(L, *text);
  else lua_pushnil(L);
}

inline void pushStringArray(lua_State* L, const std::vector<std::string>& items) {
  lua_createtable(L, static_cast<int>(items.size()), 0);
  int i = 1;
  for (const auto& s : items) {
    lua_pushlstring(L, s.data(), s.size());
    lua_rawseti(L, -2, i++);
  }
}
inline std::vector<std::string> toStringArray(lua_State* L, int index) {
  std::vector<std::string> out;
  if (!lua_istable(L, index)) return out;
  int n = static_cast<int>(lua_objlen(L, index));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, index, i);
    if (lua_isstring(L, -1)) out.push_back(toText(L, -1));
    lua_pop(L, 1);
  }
  return out;
}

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
  Ref(lua_State* L, int index) : L_(L) {
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~Ref() {
    if (L_ && ref_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
  }
  Ref(Ref&& other) noexcept : L_(std::exchange(other.L_, nullptr)), ref_(std::exchange(other.ref_, LUA_NOREF)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      if (L_ && ref_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
      L_ = std::exchange(other.L_, nullptr);
      ref_ = std::exchange(other.ref_, LUA_NOREF);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  explicit operator bool() const { return L_ && ref_ != LUA_NOREF && ref_ != LUA_REFNIL; }
  void push() const {
    if (L_) lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
  }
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
