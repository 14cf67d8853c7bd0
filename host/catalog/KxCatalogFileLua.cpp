// The script faces of the host catalog's file service and catalog worker:
//   KxCatalogFile.createAtPath(path) -> boolean       an empty catalog of the full schema
//   KxCatalogFile.openForWriting(path) -> database    with the host's write settings
//   KxCatalogFile.markFinished(path)                  the run succeeded: finished and durable
//   KxCatalogFile.claimDestination(path) -> claim | nil, problem
//     claims `path` and makes its empty catalog, marked unfinished, as createAtPath does;
//     claim:release() (or the claim's collection) gives the destination up
//   KxCatalogFile.runWithCatalogSessionAtPath(path, fn) -> fn(database)...
//   KxCatalogFile.runWithCatalogTransactionAtPath(name, path, fn) -> fn(database)...,
//     inside one transaction, committed when fn returns, rolled back when it raises
//   KxCatalogFile_worker.getLocalIDIterAndUpdater(path) -> nextID(), setCounter(value)
#include <memory>
#include <string>

#include "host/catalog/KxCatalogFile.h"
#include "host/db/KxCatalogFile_worker.h"
#include "host/db/KxSQLiteDatabaseLua.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

namespace CF = host::KxCatalogFile;

int lua_createAtPath(lua_State* L) {
  std::string path = luaL_checkstring(L, 1);
  return guarded(L, [&] {
    lua_pushboolean(L, CF::createAtPath(path));
    return 1;
  });
}

int lua_openForWriting(lua_State* L) {
  std::string path = luaL_checkstring(L, 1);
  return guarded(L, [&] {
    pushDatabase(L, CF::openForWriting(path));
    return 1;
  });
}

int lua_markFinished(lua_State* L) {
  std::string path = luaL_checkstring(L, 1);
  return guarded(L, [&] {
    CF::markFinished(path);
    return 0;
  });
}

using Claim = CF::DestinationClaim;
constexpr const char* kClaimMeta = "KxCatalogFile.claim";

// claim:release()                                                          [-0, +0]
int lua_releaseClaim(lua_State* L) {
  checkUserdata<Claim>(L, 1, kClaimMeta).release();
  return 0;
}

// claimDestination(path) -> claim | nil, problem                            [-0, +1..2]
int lua_claimDestination(lua_State* L) {
  std::string path = luaL_checkstring(L, 1);
  return guarded(L, [&] {
    Claim claim = Claim::createAtPath(path);
    if (!claim) {
      lua_pushnil(L);
      pushText(L, claim.problem());
      return 2;
    }
    static const luaL_Reg methods[] = {{"release", lua_releaseClaim}, {nullptr, nullptr}};
    pushUserdata(L, std::move(claim), kClaimMeta, methods);
    return 1;
  });
}

// fn(database) with the database at `dbIndex`, its results left above `base`.
int callWithDatabase(lua_State* L, int fnIndex, int dbIndex, int base) {
  lua_pushvalue(L, fnIndex);
  lua_pushvalue(L, dbIndex);
  protectedCall(L, 1, LUA_MULTRET);
  return lua_gettop(L) - base;
}

// The database object at `index` closed, whatever happened; its errors are not the caller's.
void closeQuietly(lua_State* L, int index) {
  try {
    checkDatabase(L, index).close();
  } catch (...) {
  }
}

int lua_runWithCatalogSessionAtPath(lua_State* L) {
  std::string path = luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  return guarded(L, [&] {
    pushDatabase(L, CF::openForWriting(path));  // at 3
    try {
      const int n = callWithDatabase(L, 2, 3, 3);
      checkDatabase(L, 3).close();
      return n;
    } catch (...) {
      closeQuietly(L, 3);
      throw;
    }
  });
}

int lua_runWithCatalogTransactionAtPath(lua_State* L) {
  std::string name = luaL_checkstring(L, 1);
  std::string path = luaL_checkstring(L, 2);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  lua_settop(L, 3);
  return guarded(L, [&] {
    pushDatabase(L, CF::openForWriting(path));  // at 4
    try {
      auto& db = checkDatabase(L, 4);
      int n = 0;
      {
        host::Transaction transaction = [&] {
          try {
            return host::Transaction(db, "BEGIN IMMEDIATE");
          } catch (const host::DatabaseError& e) {
            throw host::DatabaseError(e.code(), "cannot begin transaction " + name + ": " + e.what());
          }
        }();
        n = callWithDatabase(L, 3, 4, 4);
        transaction.commit();
      }
      db.close();
      return n;
    } catch (...) {
      closeQuietly(L, 4);
      throw;
    }
  });
}

struct Counter {
  host::KxCatalogFile_worker::LocalIDIter iter;
};
constexpr const char* kCounterMeta = "KxCatalogFile_worker.counter";

int lua_nextID(lua_State* L) {
  auto* counter = static_cast<Counter*>(lua_touserdata(L, lua_upvalueindex(1)));
  return guarded(L, [&] {
    lua_pushnumber(L, static_cast<lua_Number>(counter->iter.nextID()));
    return 1;
  });
}

int lua_setCounter(lua_State* L) {
  auto* counter = static_cast<Counter*>(lua_touserdata(L, lua_upvalueindex(1)));
  const lua_Number value = luaL_checknumber(L, 1);
  return guarded(L, [&] {
    lua_pushboolean(L, counter->iter.setCounter(static_cast<std::int64_t>(value)));
    return 1;
  });
}

int lua_getLocalIDIterAndUpdater(lua_State* L) {
  std::string path = luaL_checkstring(L, 1);
  return guarded(L, [&] {
    pushUserdata(L, Counter{host::KxCatalogFile_worker::getLocalIDIterAndUpdater(path)}, kCounterMeta);
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, lua_nextID, 1);
    lua_insert(L, -2);
    lua_pushcclosure(L, lua_setCounter, 1);
    return 2;
  });
}

int openCatalogFile(lua_State* L) {
  lua_newtable(L);
  const luaL_Reg functions[] = {{"createAtPath", lua_createAtPath},
                                {"openForWriting", lua_openForWriting},
                                {"markFinished", lua_markFinished},
                                {"claimDestination", lua_claimDestination},
                                {"runWithCatalogSessionAtPath", lua_runWithCatalogSessionAtPath},
                                {"runWithCatalogTransactionAtPath", lua_runWithCatalogTransactionAtPath}};
  for (const auto& f : functions) {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, -2, f.name);
  }
  return 1;
}

int openCatalogWorker(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_getLocalIDIterAndUpdater);
  lua_setfield(L, -2, "getLocalIDIterAndUpdater");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxCatalogFile", openCatalogFile),
                          host::registerHostModule("KxCatalogFile_worker", openCatalogWorker), true);

}  // namespace
}  // namespace varnholt::lua
