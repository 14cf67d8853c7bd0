// The script faces of the host's catalog store and its images:
//   KxStoreProvider.makeSession(database [, transactionName]) -> session   a session on a
//     database of the KxSQLiteDatabase face (inside the caller's transaction when named)
//   session:getEntityByID("KxLibraryImage", id) -> image | nil, session:close()
//   image:id(), image:deleteImage()   the image and what the host removes with it
// A session keeps its database alive and an image its session; a closed session's
// images raise when used.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/catalog/KxLibraryImage.h"
#include "host/catalog/KxStoreProvider.h"
#include "host/db/KxSQLiteDatabaseLua.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

constexpr const char* kSessionMeta = "KxStoreProvider.session";
constexpr const char* kImageMeta = "KxLibraryImage.image";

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

host::KxLibraryImage& openImage(lua_State* L, ImageBox& box) {
  if (box.session.expired()) luaL_error(L, "the image's session is closed");
  return box.image;
}

int image_id(lua_State* L) {
  auto& box = checkUserdata<ImageBox>(L, 1, kImageMeta);
  lua_pushnumber(L, static_cast<lua_Number>(box.image.id()));
  return 1;
}

int image_deleteImage(lua_State* L) {
  auto& image = openImage(L, checkUserdata<ImageBox>(L, 1, kImageMeta));
  return guarded(L, [&] {
    image.deleteImage();
    return 0;
  });
}

const luaL_Reg kImageMethods[] = {{"id", image_id}, {"deleteImage", image_deleteImage}, {nullptr, nullptr}};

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
    keepAlive(L, 1);
    return 1;
  });
}

int session_close(lua_State* L) {
  checkUserdata<SessionBox>(L, 1, kSessionMeta).session.reset();
  return 0;
}

const luaL_Reg kSessionMethods[] = {
    {"getEntityByID", session_getEntityByID}, {"close", session_close}, {nullptr, nullptr}};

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

int openStoreProvider(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_makeSession);
  lua_setfield(L, -2, "makeSession");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxStoreProvider", openStoreProvider), true);

}  // namespace
}  // namespace varnholt::lua
