#include "modules/client/KxLibraryImage.h"

namespace varnholt::client {
namespace {

constexpr const char* kSessionKind = "KxStoreProvider.session";
constexpr const char* kImageKind = "KxLibraryImage.image";

// Pushes method, self of the object in `ref`.
void beginCall(const Ref& ref, const char* kind, std::string_view method) {
  lua_State* L = ref.state();
  ref.push();
  pushMethod(L, -1, kind, method);
  lua_insert(L, -2);
}

}  // namespace

void KxLibraryImage::deleteImage() {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  beginCall(ref_, kImageKind, "deleteImage");
  lua::protectedCall(L, 1, 0);
}

KxStoreSession::KxStoreSession(KxSQLiteDatabase& db, const std::string& transactionName) {
  lua_State* L = db.state();
  StackGuard guard(L);
  pushHostFunction(L, "KxStoreProvider", "makeSession");
  db.push();
  lua::pushText(L, transactionName);
  lua::protectedCall(L, 2, 1);
  if (!lua_isuserdata(L, -1)) throw ScriptError("the host's KxStoreProvider gave no session for " + db.path());
  ref_ = Ref(L, -1);
}

std::optional<KxLibraryImage> KxStoreSession::getImageByID(std::int64_t id) {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  beginCall(ref_, kSessionKind, "getEntityByID");
  lua_pushliteral(L, "KxLibraryImage");
  lua_pushnumber(L, static_cast<lua_Number>(id));
  lua::protectedCall(L, 3, 1);
  if (lua_isnil(L, -1)) return std::nullopt;
  return KxLibraryImage(Ref(L, -1), id);
}

void KxStoreSession::close() {
  if (!ref_) return;
  lua_State* L = ref_.state();
  {
    StackGuard guard(L);
    try {
      beginCall(ref_, kSessionKind, "close");
      lua_pcall(L, 1, 0, 0);
    } catch (...) {
      // A host without the method has nothing to end early; the collector ends it.
    }
  }
  ref_ = Ref();
}

}  // namespace varnholt::client
