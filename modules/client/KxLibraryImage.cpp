#include "modules/client/KxLibraryImage.h"

namespace varnholt::client {
namespace {

constexpr const char* kStoreKind = "KxStoreProvider.store";
constexpr const char* kSessionKind = "KxStoreProvider.session";
constexpr const char* kImageKind = "KxLibraryImage.image";

// The methods of the per-image hot path.
const HostMethod kGetEntityByID{kSessionKind, "getEntityByID"};
const HostMethod kRootFile{kImageKind, "rootFile"};
const HostMethod kRepresentationForPath{"KxLibraryImage.file", "representationForPath"};
const HostMethod kToNativePath{"KxLibraryImage.pathRepresentation", "toNativePath"};

// Pushes method, self of the object in `ref`.
void beginCall(const Ref& ref, const char* kind, std::string_view method) {
  lua_State* L = ref.state();
  ref.push();
  pushMethod(L, -1, kind, method);
  lua_insert(L, -2);
}
void beginCall(const Ref& ref, const HostMethod& method) {
  lua_State* L = ref.state();
  ref.push();
  pushMethod(L, -1, method);
  lua_insert(L, -2);
}

// Replaces the object on top by the result of its method `method` (no arguments).
void callOnTop(lua_State* L, const HostMethod& method) {
  pushMethod(L, -1, method);
  lua_insert(L, -2);
  lua::protectedCall(L, 1, 1);
}

}  // namespace

void KxLibraryImage::callHost(int nargs, int nresults) const {
  callNamingDatabaseFaults(ref_, kImageKind, nargs, nresults, FailureMatch::contained);
}

std::string KxLibraryImage::nativePath() const {
  lua_State* L = state();
  StackGuard guard(L);
  beginCall(ref_, kRootFile);
  callHost(1, 1);
  callOnTop(L, kRepresentationForPath);
  callOnTop(L, kToNativePath);
  return lua_isstring(L, -1) ? lua::toText(L, -1) : std::string();
}

void KxLibraryImage::deleteImage() {
  StackGuard guard(state());
  beginCall(ref_, kImageKind, "delete");
  callHost(1, 0);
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

void KxStoreSession::call(int nargs, int nresults) const {
  callNamingDatabaseFaults(ref_, kSessionKind, nargs, nresults, FailureMatch::contained);
}

std::optional<KxLibraryImage> KxStoreSession::getImageByID(std::int64_t id) {
  lua_State* L = state();
  StackGuard guard(L);
  beginCall(ref_, kGetEntityByID);
  lua_pushliteral(L, "KxLibraryImage");
  lua_pushnumber(L, static_cast<lua_Number>(id));
  call(3, 1);
  if (lua_isnil(L, -1)) return std::nullopt;
  return KxLibraryImage(Ref(L, -1), id);
}

std::vector<Value> KxStoreSession::gatherArrayViaSQL(std::string_view sql) {
  lua_State* L = state();
  StackGuard guard(L);
  beginCall(ref_, kSessionKind, "gatherArrayViaSQL");
  lua::pushText(L, sql);
  call(2, 1);
  std::vector<Value> values;
  if (!lua_istable(L, -1)) return values;
  const int n = static_cast<int>(lua_objlen(L, -1));
  values.reserve(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, -1, i);
    values.push_back(lua::toValue(L, -1));
    lua_pop(L, 1);
  }
  return values;
}

void KxStoreSession::close() {
  if (!ref_) return;
  lua_State* L = ref_.state();
  if (!lent_) {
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

KxStoreProvider::KxStoreProvider(lua_State* L, const std::string& catalogPath) {
  StackGuard guard(L);
  pushImport(L, "KxStoreProvider");
  lua_createtable(L, 0, 1);
  lua::pushText(L, catalogPath);
  lua_setfield(L, -2, "path");
  lua::protectedCall(L, 1, 1);  // the module is called as a function
  if (!lua_isuserdata(L, -1)) throw ScriptError("the host's KxStoreProvider gave no store for " + catalogPath);
  ref_ = Ref(L, -1);
}

KxStoreProvider::~KxStoreProvider() {
  try {
    close();
  } catch (...) {  // a destructor must not raise; the error that brought us here is the one to report
  }
}

void KxStoreProvider::run(std::string_view method, std::string_view name,
                          const std::function<void(KxStoreSession&)>& fn) {
  if (!ref_) throw ScriptError("the store is closed");
  lua_State* L = ref_.state();
  StackGuard guard(L);
  HostCallback callback(L, [&](lua_State* S) {
    KxStoreSession session(S, 1);
    fn(session);
    return 0;
  });
  beginCall(ref_, kStoreKind, method);
  int nargs = 2;
  if (method == "doInSessionWithTransaction") {
    lua::pushText(L, name);
    ++nargs;
  }
  callback.push();
  callback.protectedCall(nargs, 0);
}

void KxStoreProvider::close() {
  if (!ref_) return;
  lua_State* L = ref_.state();
  {
    StackGuard guard(L);
    beginCall(ref_, kStoreKind, "close");
    ref_ = Ref();
    lua::protectedCall(L, 1, 0);
  }
}

}  // namespace varnholt::client
