/*
 * Copies Lua values into PackedValue trees that hold no reference to their lua_State, so another
 * thread's state can rebuild them. pack descends through tables and pushPacked mirrors it on the
 * receiving side. A status link is the exception to copying: both states get a userdata around the
 * same shared object, so a cancel set through one is seen through the other. Functions, coroutines
 * and other userdata raise ScriptError, and a table's metatable is not carried over.
 */
#include "host/script/PackedLua.h"

#include <string>

#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

constexpr const char* kStatusLinkMeta = "varnholt.TaskStatusLink";
// No record of visited tables is kept, so this limit is what ends a cycle. The outermost table has
// depth 0: 64 nested levels pass and the 65th raises. A table reached by two routes is copied
// twice.
constexpr int kMaxDepth = 64;

using LinkBox = std::shared_ptr<host::TaskStatusLink>;

host::PackedValue pack(lua_State* L, int index, int depth) {
  switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TNONE: return {};
    case LUA_TBOOLEAN: return host::PackedValue(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER: return host::PackedValue(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      return host::PackedValue(std::string(s, len));
    }
    case LUA_TTABLE: {
      if (depth >= kMaxDepth) throw host::ScriptError("cannot pass a table nested this deeply (or a cycle) to another thread");
      // The loop pushes keys and values, which would shift a relative index. The recursive call
      // passes -1, which becomes 5 when five values are on the stack.
      int abs = index > 0 ? index : lua_gettop(L) + index + 1;
      host::PackedTable entries;
      luaL_checkstack(L, 4, "packing a table");
      lua_pushnil(L);
      while (lua_next(L, abs) != 0) {
        // Pop the pair first if packing raises, so the stack stays balanced for the caller's guard.
        host::PackedValue key, value;
        try {
          // Packing reads a numeric key without turning it into a string, so lua_next finds the
          // key unchanged.
          key = pack(L, -2, depth + 1);
          value = pack(L, -1, depth + 1);
        } catch (...) {
          lua_pop(L, 2);
          throw;
        }
        entries.emplace_back(std::move(key), std::move(value));
        lua_pop(L, 1);
      }
      return host::makePackedTable(std::move(entries));
    }
    default:
      // Accepts a userdata only when it carries the link metatable; anything else reaches the
      // throw.
      if (auto link = toStatusLink(L, index)) return host::PackedValue(link);
      throw host::ScriptError(std::string("cannot pass a value of type ") + luaL_typename(L, index) +
                              " to another thread");
  }
}

// Raises a Lua argument error for anything but a link, so it is called before C++ objects with
// destructors exist.
LinkBox& checkLink(lua_State* L) { return *static_cast<LinkBox*>(luaL_checkudata(L, 1, kStatusLinkMeta)); }

int linkIndex(lua_State* L) {
  LinkBox& link = checkLink(L);
  const char* key = lua_tostring(L, 2);
  if (key && std::string(key) == "cancelFlag") {
    // Read afresh at each access, so a script polling link.cancelFlag notices a cancel stored by
    // another holder of the link.
    lua_pushboolean(L, link->cancelFlag.load());
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

int linkNewIndex(lua_State* L) {
  LinkBox& link = checkLink(L);
  const char* key = lua_tostring(L, 2);
  if (!key || std::string(key) != "cancelFlag") return luaL_error(L, "a task status link has only the field cancelFlag");
  // Never cleared: a cancel, once asked for, stays.
  if (lua_toboolean(L, 3)) link->cancelFlag.store(true);
  return 0;
}

int linkGc(lua_State* L) {
  // Lua frees only the userdata's memory; the explicit destructor call gives up this state's share
  // of the link.
  static_cast<LinkBox*>(lua_touserdata(L, 1))->~LinkBox();
  return 0;
}

}  // namespace

host::PackedValue packValue(lua_State* L, int index) { return pack(L, index, 0); }

host::PackedList packArrayField(lua_State* L, int table, const char* field) {
  host::PackedList out;
  lua_getfield(L, table, field);
  if (lua_istable(L, -1)) {
    int t = lua_gettop(L);
    lua_getfield(L, t, "n");
    // A numeric n wins over the length, so trailing nils survive: {n = 3, "a"} packs as "a", nil,
    // nil. A field that is no table gives an empty list.
    int n = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : static_cast<int>(lua_objlen(L, t));
    lua_pop(L, 1);
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, t, i);
      out.push_back(packValue(L, -1));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return out;
}

// Both ends are included, and a `last` below `first` gives an empty list.
host::PackedList packRange(lua_State* L, int first, int last) {
  host::PackedList out;
  for (int i = first; i <= last; ++i) out.push_back(packValue(L, i));
  return out;
}

void pushPacked(lua_State* L, const host::PackedValue& value) {
  luaL_checkstack(L, 4, "unpacking a value");
  struct Visitor {
    lua_State* L;
    void operator()(std::monostate) const { lua_pushnil(L); }
    void operator()(bool b) const { lua_pushboolean(L, b); }
    void operator()(double d) const { lua_pushnumber(L, d); }
    void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
    void operator()(const std::shared_ptr<host::PackedTable>& t) const {
      lua_createtable(L, 0, static_cast<int>(t->size()));
      for (const auto& [k, v] : *t) {
        // Lua raises an error when nil is used as a table key, so such an entry is left out.
        if (k.isNil()) continue;
        pushPacked(L, k);
        pushPacked(L, v);
        lua_rawset(L, -3);
      }
    }
    void operator()(const std::shared_ptr<host::TaskStatusLink>& link) const { pushStatusLink(L, link); }
  };
  std::visit(Visitor{L}, value.v);
}

int pushPackedList(lua_State* L, const host::PackedList& values) {
  // All values stay on the stack together, so room for the whole list is reserved first. The
  // returned count can serve as a C function's number of results.
  luaL_checkstack(L, static_cast<int>(values.size()) + 4, "unpacking values");
  for (const auto& v : values) pushPacked(L, v);
  return static_cast<int>(values.size());
}

void pushStatusLink(lua_State* L, std::shared_ptr<host::TaskStatusLink> link) {
  void* mem = lua_newuserdata(L, sizeof(LinkBox));
  // The box is constructed before the metatable is attached, because from then on __gc will run
  // the destructor on this memory.
  new (mem) LinkBox(std::move(link));
  // An existing metatable is pushed as well, with a result of 0, so either way it lies on top for
  // lua_setmetatable.
  if (luaL_newmetatable(L, kStatusLinkMeta)) {
    lua_pushcfunction(L, linkIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, linkNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, linkGc);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
}

std::shared_ptr<host::TaskStatusLink> toStatusLink(lua_State* L, int index) {
  // lua_getmetatable pushes nothing when there is no metatable, so this return leaves the stack
  // balanced.
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, kStatusLinkMeta);
  bool isLink = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  // After the pop a relative `index` again means the userdata. The caller gets its own shared_ptr,
  // which keeps the link alive even if Lua collects the box.
  return isLink ? *static_cast<LinkBox*>(lua_touserdata(L, index)) : nullptr;
}

}  // namespace varnholt::lua
