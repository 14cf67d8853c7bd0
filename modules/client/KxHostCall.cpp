#include "modules/client/KxHostCall.h"

namespace varnholt::client {
namespace {

// The registry table of cached host functions: [module][member] and [object kind][method].
const char kFunctionCacheKey = 0;

void pushCache(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kFunctionCacheKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushlightuserdata(L, const_cast<char*>(&kFunctionCacheKey));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Pushes cache[group][name] and answers true, or answers false with nothing pushed.
// Interned Lua strings as keys: a hit allocates nothing.
bool pushCached(lua_State* L, std::string_view group, std::string_view name) {
  pushCache(L);
  lua_pushlstring(L, group.data(), group.size());
  lua_rawget(L, -2);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 2);
    return false;
  }
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, -2);
  lua_remove(L, -2);
  lua_remove(L, -2);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// Caches the value on top as cache[group][name], leaving it there.
void cache(lua_State* L, std::string_view group, std::string_view name) {
  pushCache(L);
  lua_pushlstring(L, group.data(), group.size());
  lua_rawget(L, -2);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlstring(L, group.data(), group.size());
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_pushlstring(L, name.data(), name.size());
  lua_pushvalue(L, -4);
  lua_rawset(L, -3);
  lua_pop(L, 2);
}

}  // namespace

void pushImport(lua_State* L, std::string_view name) {
  lua_getglobal(L, "import");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the script state has no import(): it was not made by a host");
  }
  lua_pushlstring(L, name.data(), name.size());
  lua::protectedCall(L, 1, 1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host offers no module " + std::string(name));
  }
}

void exportModule(lua_State* L, std::string_view name) {
  lua_getglobal(L, "export");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    throw ScriptError("the script state has no export(): it was not made by a host");
  }
  lua_pushlstring(L, name.data(), name.size());
  try {
    lua::protectedCall(L, 1, 1);
  } catch (...) {
    lua_pop(L, 1);
    throw;
  }
  lua_insert(L, -2);
  lua::protectedCall(L, 1, 0);
}

void pushHostFunction(lua_State* L, std::string_view module, std::string_view member) {
  if (pushCached(L, module, member)) return;
  pushImport(L, module);
  lua_getfield(L, -1, std::string(member).c_str());
  lua_remove(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host's " + std::string(module) + " has no " + std::string(member));
  }
  cache(L, module, member);
}

void pushMethod(lua_State* L, int index, std::string_view kind, std::string_view method) {
  if (pushCached(L, kind, method)) return;
  lua_getfield(L, index, std::string(method).c_str());
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host's " + std::string(kind) + " has no method " + std::string(method));
  }
  cache(L, kind, method);
}

namespace detail {

void* stateSlot(lua_State* L, const void* key, void* (*make)(lua_State*)) {
  lua_pushlightuserdata(L, const_cast<void*>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  void* data = lua_touserdata(L, -1);
  lua_pop(L, 1);
  if (data) return data;
  lua_pushlightuserdata(L, const_cast<void*>(key));
  data = make(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return data;
}

}  // namespace detail
}  // namespace varnholt::client
