/*
 * Carries calls, values and errors between C++ and Lua. Lua failures become ScriptError with the
 * text toText gives, and the error value is popped first, so callers find no leftover on the
 * stack. The converters copy data in both directions, while Ref keeps a Lua value alive through a
 * registry slot.
 */
#include "host/script/LuaSupport.h"

#include <cmath>

namespace varnholt::lua {

// On failure lua_pcall has already replaced the function and its arguments with one error value,
// so a single pop clears the call. A table raised as an error arrives as its type and address.
void protectedCall(lua_State* L, int nargs, int nresults) {
  if (lua_pcall(L, nargs, nresults, 0) != 0) {
    std::string message = toText(L, -1);
    lua_pop(L, 1);
    throw host::ScriptError(message);
  }
}

// The explicit length means the code needs no terminating zero. Syntax errors and runtime errors
// both surface as ScriptError.
void runChunk(lua_State* L, std::string_view code, const std::string& chunkName, int nresults) {
  if (luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) != 0) {
    std::string message = toText(L, -1);
    lua_pop(L, 1);
    throw host::ScriptError(message);
  }
  protectedCall(L, 0, nresults);
}

void pushValue(lua_State* L, const host::Value& v) {
  struct Visitor {
    lua_State* L;
    void operator()(std::monostate) const { lua_pushnil(L); }
    void operator()(std::int64_t i) const { lua_pushnumber(L, static_cast<lua_Number>(i)); }
    void operator()(double d) const { lua_pushnumber(L, d); }
    void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
    // Blobs become plain Lua strings, so toValue brings them back as text.
    void operator()(const host::Blob& b) const { lua_pushlstring(L, b.bytes.data(), b.bytes.size()); }
  };
  std::visit(Visitor{L}, v.storage());
}

host::Value toValue(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER: {
      double d = lua_tonumber(L, index);
      // Whole numbers become integers: 3.0 gives 3, while 2.5, 1e16 and infinity stay double. The
      // bound lies just below 2^53, where a double still holds each integer exactly.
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

std::string toText(lua_State* L, int index) {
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

void pushText(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

void pushTextOrNil(lua_State* L, const std::optional<std::string>& text) {
  if (text) pushText(L, *text);
  else lua_pushnil(L);
}

void pushStringArray(lua_State* L, const std::vector<std::string>& items) {
  lua_createtable(L, static_cast<int>(items.size()), 0);
  int i = 1;
  for (const auto& s : items) {
    lua_pushlstring(L, s.data(), s.size());
    lua_rawseti(L, -2, i++);
  }
}

// Elements that are neither strings nor numbers are skipped and later ones move up: {"a", false,
// 7} gives "a", "7".
std::vector<std::string> toStringArray(lua_State* L, int index) {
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

Ref::Ref(lua_State* L, int index) : L_(L) {
  // luaL_ref pops what it stores, so a copy is pushed and the caller's value stays in place.
  lua_pushvalue(L, index);
  ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Releasing the slot uses L_, so a Ref must go before its state is closed.
Ref::~Ref() {
  if (L_ && ref_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
}

Ref& Ref::operator=(Ref&& other) noexcept {
  if (this != &other) {
    if (L_ && ref_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    // Emptying the source keeps its destructor from releasing the slot now owned here.
    L_ = std::exchange(other.L_, nullptr);
    ref_ = std::exchange(other.ref_, LUA_NOREF);
  }
  return *this;
}

// A moved-from Ref pushes nothing, so the stack does not grow.
void Ref::push() const {
  if (L_) lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
}

}  // namespace varnholt::lua
