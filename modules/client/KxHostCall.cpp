#include "modules/client/KxHostCall.h"

namespace varnholt::client {
namespace {

// The registry table of cached host functions, keyed by "module.member".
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

// Pushes the cached value of `key` and answers true, or answers false with nothing pushed.
bool pushCached(lua_State* L, const std::string& key) {
  pushCache(L);
  lua_pushlstring(L, key.data(), key.size());
  lua_rawget(L, -2);
  lua_remove(L, -2);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// Caches the value on top under `key`, leaving it there.
void cache(lua_State* L, const std::string& key) {
  pushCache(L);
  lua_pushlstring(L, key.data(), key.size());
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 1);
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

void pushHostFunction(lua_State* L, std::string_view module, std::string_view member) {
  std::string key = std::string(module) + "." + std::string(member);
  if (pushCached(L, key)) return;
  pushImport(L, module);
  lua_getfield(L, -1, std::string(member).c_str());
  lua_remove(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host's " + std::string(module) + " has no " + std::string(member));
  }
  cache(L, key);
}

void pushMethod(lua_State* L, int index, std::string_view kind, std::string_view method) {
  std::string key = std::string(kind) + ":" + std::string(method);
  if (pushCached(L, key)) return;
  lua_getfield(L, index, std::string(method).c_str());
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host's " + std::string(kind) + " has no method " + std::string(method));
  }
  cache(L, key);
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
