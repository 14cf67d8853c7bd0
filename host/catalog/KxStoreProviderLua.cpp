// The script faces of the host's catalog store and its images:
//   KxStoreProvider{path = catalogPath} -> store   the host catalog opened for the
//     per-image operations (also KxStoreProvider.open(options))
//   store:doInReadOnlySession(fn, ...) -> fn(session, ...)'s results, in a read transaction
//   store:doInSessionWithTransaction(name, fn, ...) -> fn(session, ...)'s results, in one
//     write transaction committed when fn returns and rolled back when it raises; called
//     inside one, in a savepoint of it instead (released, or rolled back to)
//   store:close()
//   KxStoreProvider.makeSession(database [, transactionName]) -> session   a session on a
//     database of the KxSQLiteDatabase face (inside the caller's transaction when named)
//   session:gatherArrayViaSQL(sql) -> {first column of every row}
//   session:getEntityByID("KxLibraryImage", id) -> image | nil, session:close()
//   session:lastFailure(), image:lastFailure() -> code, message | nothing: the last SQLite
//     error of the catalog, so a caller can tell a fault of the database from one of an image
//   image:id(), image:delete() (also deleteImage)   the image and what the host removes with it
//   image:rootFile() -> file, file:representationForPath() -> representation,
//     representation:toNativePath() -> the file's path as the platform spells it
// A session keeps its database alive and an image its session; a session a store hands
// to fn is over when fn returns; the images of a closed or finished session raise when used.
#include "host/catalog/KxStoreProviderLua.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/catalog/KxStoreProvider.h"
#include "host/db/KxSQLiteDatabaseLua.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

constexpr const char* kStoreMeta = "KxStoreProvider.store";
constexpr const char* kSessionMeta = "KxStoreProvider.session";
constexpr const char* kImageMeta = "KxLibraryImage.image";
constexpr const char* kFileMeta = "KxLibraryImage.file";
constexpr const char* kRepresentationMeta = "KxLibraryImage.pathRepresentation";

struct StoreBox {
  std::unique_ptr<host::KxStoreProvider> store;  // empty once closed
  int inUse = 0;                                 // sessions of it running now
};
struct SessionBox {
  std::shared_ptr<host::KxStoreSession> session;  // empty once closed
};
struct ImageBox {
  std::weak_ptr<host::KxStoreSession> session;
  host::KxLibraryImage image;
};

// The value at `index` of the object on top is kept alive as long as that object.
void keepAlive(lua_State* L, int index) {
  index = lua_gettop(L) > 0 && index < 0 ? lua_gettop(L) + index + 1 : index;
  lua_createtable(L, 1, 0);
  lua_pushvalue(L, index);
  lua_rawseti(L, -2, 1);
  lua_setfenv(L, -2);
}

// Pushes a table that holds the session at `index`, made once per session and kept as
// the session's own [2] of its environment: every image of the session takes it as its
// environment, so a walk makes no table per image.
void pushSessionKeeper(lua_State* L, int index) {
  lua_getfenv(L, index);  // the session's own table (see keepAlive and callInSession)
  lua_rawgeti(L, -1, 2);
  if (lua_istable(L, -1)) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  lua_createtable(L, 1, 0);
  lua_pushvalue(L, index);
  lua_rawseti(L, -2, 1);
  lua_pushvalue(L, -1);
  lua_rawseti(L, -3, 2);
  lua_remove(L, -2);
}

// Pushes the last SQLite error of `db` as code, message; nothing when there is none.
int pushLastFailure(lua_State* L, host::KxSQLiteDatabase& db) {
  auto failure = db.lastFailure();
  if (!failure) return 0;
  lua_pushnumber(L, failure->code());
  pushText(L, failure->what());
  return 2;
}

int image_id(lua_State* L) {
  auto& box = checkUserdata<ImageBox>(L, 1, kImageMeta);
  lua_pushnumber(L, static_cast<lua_Number>(box.image.id()));
  return 1;
}

int image_delete(lua_State* L) {
  auto& image = checkImage(L, 1);
  return guarded(L, [&] {
    image.deleteImage();
    return 0;
  });
}

int representation_toNativePath(lua_State* L) {
  auto& representation = checkUserdata<host::KxFilePathRepresentation>(L, 1, kRepresentationMeta);
  return guarded(L, [&] {
    pushText(L, representation.toNativePath());
    return 1;
  });
}

int representation_path(lua_State* L) {
  pushText(L, checkUserdata<host::KxFilePathRepresentation>(L, 1, kRepresentationMeta).path());
  return 1;
}

const luaL_Reg kRepresentationMethods[] = {
    {"toNativePath", representation_toNativePath}, {"path", representation_path}, {nullptr, nullptr}};

int file_representationForPath(lua_State* L) {
  auto& file = checkUserdata<host::KxLibraryFile>(L, 1, kFileMeta);
  return guarded(L, [&] {
    pushUserdata(L, file.representationForPath(), kRepresentationMeta, kRepresentationMethods);
    return 1;
  });
}

const luaL_Reg kFileMethods[] = {{"representationForPath", file_representationForPath}, {nullptr, nullptr}};

// The file's values are copied: a file object outlives nothing it needs.
int image_rootFile(lua_State* L) {
  auto& image = checkImage(L, 1);
  return guarded(L, [&] {
    pushUserdata(L, image.rootFile(), kFileMeta, kFileMethods);
    return 1;
  });
}

int image_lastFailure(lua_State* L) {
  auto& image = checkImage(L, 1);
  return guarded(L, [&] { return pushLastFailure(L, image.catalog().db()); });
}

const luaL_Reg kImageMethods[] = {{"id", image_id},
                                  {"delete", image_delete},
                                  {"deleteImage", image_delete},
                                  {"rootFile", image_rootFile},
                                  {"lastFailure", image_lastFailure},
                                  {nullptr, nullptr}};

host::KxStoreSession& openSession(lua_State* L, int index) {
  auto& box = checkUserdata<SessionBox>(L, index, kSessionMeta);
  if (!box.session) luaL_error(L, "the session is closed");
  return *box.session;
}

int session_getEntityByID(lua_State* L) {
  auto& box = checkUserdata<SessionBox>(L, 1, kSessionMeta);
  std::string kind = luaL_checkstring(L, 2);
  const auto id = static_cast<std::int64_t>(luaL_checknumber(L, 3));
  if (kind != "KxLibraryImage") return luaL_argerror(L, 2, "the store has entities of kind KxLibraryImage only");
  if (!box.session) return luaL_error(L, "the session is closed");
  return guarded(L, [&] {
    std::optional<host::KxLibraryImage> image = box.session->getEntityByID<host::KxLibraryImage>(id);
    if (!image) {
      lua_pushnil(L);
      return 1;
    }
    pushUserdata(L, ImageBox{box.session, std::move(*image)}, kImageMeta, kImageMethods);
    pushSessionKeeper(L, 1);
    lua_setfenv(L, -2);
    return 1;
  });
}

// gatherArrayViaSQL(sql) -> {value, ...}                                    [-0, +1]
int session_gatherArrayViaSQL(lua_State* L) {
  auto& session = openSession(L, 1);
  std::string sql = luaL_checkstring(L, 2);
  return guarded(L, [&] {
    const std::vector<host::Value> values = session.gatherArrayViaSQL(sql);
    lua_createtable(L, static_cast<int>(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      pushValue(L, values[i]);
      lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
  });
}

int session_lastFailure(lua_State* L) {
  auto& session = openSession(L, 1);
  return guarded(L, [&] { return pushLastFailure(L, session.db()); });
}

int session_close(lua_State* L) {
  checkUserdata<SessionBox>(L, 1, kSessionMeta).session.reset();
  return 0;
}

const luaL_Reg kSessionMethods[] = {{"getEntityByID", session_getEntityByID},
                                    {"gatherArrayViaSQL", session_gatherArrayViaSQL},
                                    {"lastFailure", session_lastFailure},
                                    {"close", session_close},
                                    {nullptr, nullptr}};

// makeSession(database [, transactionName]) -> session                      [-0, +1]
int lua_makeSession(lua_State* L) {
  auto& db = checkDatabase(L, 1);
  std::string name = luaL_optstring(L, 2, "");
  return guarded(L, [&] {
    pushUserdata(L, SessionBox{std::make_shared<host::KxStoreSession>(db, name)}, kSessionMeta, kSessionMethods);
    keepAlive(L, 1);
    return 1;
  });
}

// fn(session, args...) with the function at `fnIndex` and the arguments above it, the
// results left above `base`. The session object is over when fn returns, or raises.
int callInSession(lua_State* L, host::KxStoreSession& session, int fnIndex, int base) {
  // Not owned: the store keeps its session; the object only lends it for this call.
  pushUserdata(L, SessionBox{std::shared_ptr<host::KxStoreSession>(&session, [](host::KxStoreSession*) {})},
               kSessionMeta, kSessionMethods);
  auto* box = static_cast<SessionBox*>(lua_touserdata(L, -1));
  lua_createtable(L, 2, 0);  // an environment of its own, for its images' keeper
  lua_setfenv(L, -2);
  Ref keep(L, -1);  // the object stays while End needs it
  struct End {
    SessionBox* box;
    ~End() { box->session.reset(); }
  } end{box};
  lua_pushvalue(L, fnIndex);
  lua_insert(L, -2);
  for (int i = fnIndex + 1; i <= base; ++i) lua_pushvalue(L, i);
  protectedCall(L, base - fnIndex + 1, LUA_MULTRET);
  return lua_gettop(L) - base;
}

host::KxStoreProvider& openStore(lua_State* L, StoreBox& box) {
  if (!box.store) luaL_error(L, "the store is closed");
  return *box.store;
}

struct InUse {
  StoreBox& box;
  explicit InUse(StoreBox& b) : box(b) { ++box.inUse; }
  ~InUse() { --box.inUse; }
};

// store:doInReadOnlySession(fn, ...) -> fn's results                          [-0, +n]
int store_doInReadOnlySession(lua_State* L) {
  auto& box = checkUserdata<StoreBox>(L, 1, kStoreMeta);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  auto& store = openStore(L, box);
  const int base = lua_gettop(L);
  return guarded(L, [&] {
    InUse inUse(box);
    return store.doInReadOnlySession([&](host::KxStoreSession& session) { return callInSession(L, session, 2, base); });
  });
}

// store:doInSessionWithTransaction(name, fn, ...) -> fn's results             [-0, +n]
int store_doInSessionWithTransaction(lua_State* L) {
  auto& box = checkUserdata<StoreBox>(L, 1, kStoreMeta);
  std::string name = luaL_checkstring(L, 2);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  auto& store = openStore(L, box);
  const int base = lua_gettop(L);
  return guarded(L, [&] {
    InUse inUse(box);
    return store.doInSessionWithTransaction(
        name, [&](host::KxStoreSession& session) { return callInSession(L, session, 3, base); });
  });
}

int store_close(lua_State* L) {
  auto& box = checkUserdata<StoreBox>(L, 1, kStoreMeta);
  if (box.inUse > 0) return luaL_error(L, "the store cannot be closed inside one of its sessions");
  return guarded(L, [&] {
    if (box.store) box.store->close();
    box.store.reset();
    return 0;
  });
}

const luaL_Reg kStoreMethods[] = {{"doInReadOnlySession", store_doInReadOnlySession},
                                  {"doInSessionWithTransaction", store_doInSessionWithTransaction},
                                  {"close", store_close},
                                  {nullptr, nullptr}};

// KxStoreProvider(options) -> store; raises when the catalog cannot be opened   [-0, +1]
// (called as the module itself, or as its field `open`)
int lua_openStore(lua_State* L) {
  // Called through __call the module table comes first.
  const int index = lua_istable(L, 2) ? 2 : 1;
  luaL_checktype(L, index, LUA_TTABLE);
  lua_getfield(L, index, "path");
  if (!lua_isstring(L, -1)) return luaL_argerror(L, index, "the store's options need a catalog path");
  std::string path = toText(L, -1);
  return guarded(L, [&] {
    pushUserdata(L, StoreBox{std::make_unique<host::KxStoreProvider>(host::KxStoreProviderOptions{.path = path})},
                 kStoreMeta, kStoreMethods);
    return 1;
  });
}

int openStoreProvider(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_makeSession);
  lua_setfield(L, -2, "makeSession");
  lua_pushcfunction(L, lua_openStore);
  lua_setfield(L, -2, "open");
  lua_newtable(L);
  lua_pushcfunction(L, lua_openStore);
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, -2);
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxStoreProvider", openStoreProvider), true);

}  // namespace

host::KxLibraryImage& checkImage(lua_State* L, int index) {
  auto& box = checkUserdata<ImageBox>(L, index, kImageMeta);
  if (box.session.expired()) luaL_error(L, "the image's session is closed");
  return box.image;
}

}  // namespace varnholt::lua
