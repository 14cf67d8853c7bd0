#pragma once
// How the toolkit calls the host: functions of the host's script services, looked up
// once per script state and kept in the state's registry, called in protected mode.
// A Lua error in the host becomes a ScriptError here. Everything belongs to the thread of
// its state.
#include <exception>
#include <functional>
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

// A host function or method named once, in an object of static storage: its address
// keys the state's cache, so that a call on a hot path finds it with one lookup and
// makes no string.
struct HostFunction {
  std::string_view module, member;
};
struct HostMethod {
  std::string_view kind, method;
};
// As the forms above; raise ScriptError when the host has no such function or method.
void pushHostFunction(lua_State* L, const HostFunction& function);
void pushMethod(lua_State* L, int index, const HostMethod& method);
// Pushes the function and answers true, or answers false with nothing pushed when the
// host offers no such module or member: for what a host may leave out (the services
// beyond the ones every host offers).
bool pushHostFunctionIfAny(lua_State* L, const HostFunction& function);

// Pushes module `name` through the host's import(); raises ScriptError when it has none.
void pushImport(lua_State* L, std::string_view name);

// object:method() for the host object in `object`, ignoring whatever it raises or lacks:
// for the destructors that end a host object's life (its collection ends it otherwise).
void callMethodQuietly(const Ref& object, const char* method);

// Publishes the table on top of the stack as module `name` through the host's
// export(name), and pops it. Raises ScriptError when the host refuses.         [-1, +0]
void exportModule(lua_State* L, std::string_view name);

// A C++ function that the host calls back (a transaction's function, the body of an
// autorelease pool), as a Lua function of the state while this object lives; called
// afterwards it raises. fn gets the state with the call's arguments from index 1 and
// answers how many results it pushed. Not copyable: the Lua function refers to it.
class HostCallback {
 public:
  using Fn = std::function<int(lua_State*)>;
  HostCallback(lua_State* L, Fn fn);
  ~HostCallback();
  HostCallback(const HostCallback&) = delete;
  HostCallback& operator=(const HostCallback&) = delete;

  // Pushes the Lua function.                                              [-0, +1]
  void push() const { ref_.push(); }
  // Calls the function below `nargs` arguments in protected mode (lua::protectedCall).
  // When fn raised during the call, its own exception leaves here, whatever the host
  // made of it on its way (a DatabaseError stays one); any other Lua error is a ScriptError.
  void protectedCall(int nargs, int nresults);

 private:
  struct Slot {
    HostCallback* self;
  };
  static int trampoline(lua_State* L);
  lua_State* L_;
  Slot* slot_;
  Ref ref_;
  Fn fn_;
  std::exception_ptr error_;
};

// KxCallWithAutoreleasePool(body): the host runs the body once inside an autorelease
// pool of its own. A host without the global runs the body directly. Raises what the
// body raises (see HostCallback::protectedCall).
void callWithAutoreleasePool(lua_State* L, HostCallback& body);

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
