/*
 * Finds host functions through import() and keeps them in the Lua registry at two levels. The
 * forms that take a descriptor try its address first, then the tables keyed by name, and only then
 * ask the host, storing what they find on the way back. HostCallback works in the other direction:
 * it lets the host call C++ and carries a C++ exception past the Lua frames in between. Per-state
 * data uses the same registry, keyed by address.
 */
#include "modules/client/KxHostCall.h"

#include <utility>

namespace varnholt::client {
namespace {

// The registry table of cached host functions: [module][member] and [object kind][method].
const char kFunctionCacheKey = 0;

// Leaves the cache table on the stack, making it on first use; a second copy is pushed because
// lua_rawset consumes the one it stores.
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
    // Drops both the missing group and the cache table.
    lua_pop(L, 2);
    return false;
  }
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, -2);
  // The stack holds cache, group, value; each call removes the slot just under the value, so the
  // value alone remains.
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
    // From the top down the stack is group copy, key, group, cache, so -4 is the cache table; the
    // group itself stays for the store below.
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

void callMethodQuietly(const Ref& object, const char* method) {
  // An empty reference has no object to call, as when construction never got that far.
  if (!object) return;
  lua_State* L = object.state();
  StackGuard guard(L);
  object.push();
  lua_getfield(L, -1, method);
  // Puts the method under the object, which thereby becomes its self argument.
  lua_insert(L, -2);
  // The status is ignored on purpose: a missing method fails here as a call of nil, and the guard
  // removes the error value.
  lua_pcall(L, 1, 0, 0);
}

void exportModule(lua_State* L, std::string_view name) {
  lua_getglobal(L, "export");
  if (!lua_isfunction(L, -1)) {
    // Two values go, the non-function and the caller's table, since the table is consumed on
    // failure too.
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
  // export(name) answered with a function; it moves below the table, which becomes its one
  // argument.
  lua_insert(L, -2);
  lua::protectedCall(L, 1, 0);
}

void pushHostFunction(lua_State* L, std::string_view module, std::string_view member) {
  if (pushCached(L, module, member)) return;
  pushImport(L, module);
  // Copied to a std::string because lua_getfield needs a terminating zero, which a string_view
  // does not promise.
  lua_getfield(L, -1, std::string(member).c_str());
  lua_remove(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host's " + std::string(module) + " has no " + std::string(member));
  }
  // Reached only for a value that exists, so a failed lookup is tried afresh next time.
  cache(L, module, member);
}

void pushMethod(lua_State* L, int index, std::string_view kind, std::string_view method) {
  if (pushCached(L, kind, method)) return;
  // A relative index still points at the object here, because a missed pushCached leaves the stack
  // as it was.
  lua_getfield(L, index, std::string(method).c_str());
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    throw ScriptError("the host's " + std::string(kind) + " has no method " + std::string(method));
  }
  cache(L, kind, method);
}

HostCallback::HostCallback(lua_State* L, Fn fn) : L_(L), fn_(std::move(fn)) {
  // The closure holds this slot instead of the object's own address, so the destructor can cut the
  // link while Lua still has the closure. ref_ keeps the closure, and with it the slot, alive
  // until after the destructor's body has run.
  slot_ = static_cast<Slot*>(lua_newuserdata(L, sizeof(Slot)));
  slot_->self = this;
  lua_pushcclosure(L, trampoline, 1);
  ref_ = Ref(L, -1);
  lua_pop(L, 1);
}

HostCallback::~HostCallback() { slot_->self = nullptr; }  // the closure may outlive us

int HostCallback::trampoline(lua_State* L) {
  HostCallback* self = static_cast<Slot*>(lua_touserdata(L, lua_upvalueindex(1)))->self;
  if (!self) return luaL_error(L, "a function of the toolkit was called after its work was over");
  {
    // lua_error may jump out without running destructors, so the message is copied into Lua and
    // this block closed before it is called.
    std::string message;
    try {
      return self->fn_(L);
    } catch (const std::exception& e) {
      self->error_ = std::current_exception();
      message = e.what();
    }
    lua_pushlstring(L, message.data(), message.size());
  }
  return lua_error(L);
}

void HostCallback::protectedCall(int nargs, int nresults) {
  error_ = nullptr;
  try {
    lua::protectedCall(L_, nargs, nresults);
  } catch (const ScriptError&) {
    // If fn threw a DatabaseError, the trampoline made it Lua error text and the call above made
    // that a ScriptError; the kept original is thrown instead.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    throw;
  }
  // The host may have caught fn's error and finished normally; the call then counts as a success
  // and the kept exception is dropped.
  error_ = nullptr;
}

void callWithAutoreleasePool(lua_State* L, HostCallback& body) {
  StackGuard guard(L);
  lua_getglobal(L, "KxCallWithAutoreleasePool");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    body.push();
    body.protectedCall(0, 0);
    return;
  }
  // Here the body is the argument of the pool function left below it, hence one argument instead
  // of none.
  body.push();
  body.protectedCall(1, 0);
}

namespace {
// Pushes registry[key], answering whether it is there (nothing pushed when not).
bool pushByAddress(lua_State* L, const void* key) {
  lua_pushlightuserdata(L, const_cast<void*>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}
// registry[key] = the value on top, leaving it there.
void keepByAddress(lua_State* L, const void* key) {
  lua_pushlightuserdata(L, const_cast<void*>(key));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}
}  // namespace

void pushHostFunction(lua_State* L, const HostFunction& function) {
  if (pushByAddress(L, &function)) return;
  pushHostFunction(L, function.module, function.member);
  keepByAddress(L, &function);
}

bool pushHostFunctionIfAny(lua_State* L, const HostFunction& function) {
  if (pushByAddress(L, &function)) return true;
  try {
    pushHostFunction(L, function.module, function.member);
  } catch (const ScriptError&) {
    // The miss is not remembered, so a host without the function is asked again at each call.
    return false;
  }
  keepByAddress(L, &function);
  return true;
}

void pushMethod(lua_State* L, int index, const HostMethod& method) {
  if (pushByAddress(L, &method)) return;
  pushMethod(L, index, method.kind, method.method);
  keepByAddress(L, &method);
}

namespace detail {

void* stateSlot(lua_State* L, const void* key, void* (*make)(lua_State*)) {
  lua_pushlightuserdata(L, const_cast<void*>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  void* data = lua_touserdata(L, -1);
  lua_pop(L, 1);
  if (data) return data;
  // The key goes on before make runs, so that make's one pushed userdata lands above it as
  // lua_rawset expects. The registry entry then keeps the data from being collected while the
  // state lives.
  lua_pushlightuserdata(L, const_cast<void*>(key));
  data = make(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return data;
}

}  // namespace detail
}  // namespace varnholt::client
