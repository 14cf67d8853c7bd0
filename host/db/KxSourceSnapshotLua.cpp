// The script face of the host's one view of a read-only catalog for a run, module
// KxSourceSnapshot:
//   KxSourceSnapshot.take(path) -> snapshot   every read-only open of `path` reads the
//     view while the snapshot lives; raises a sentence for the user when it cannot be taken
//   snapshot:verifyUnchanged()   raises a sentence when the file changed since
//   snapshot:readsPrivateCopy() -> boolean
//   snapshot:release()           ends the view (so does the snapshot's collection)
// Private copies that killed runs left behind are removed when a snapshot is taken.
#include <memory>
#include <string>

#include "host/app/TnLogger.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/db/KxSourceSnapshot.h"
#include "host/files/KxOwnedFolder.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

using Snapshot = std::unique_ptr<host::KxSourceSnapshot>;
constexpr const char* kSnapshotMeta = "KxSourceSnapshot.snapshot";

host::KxSourceSnapshot& checkSnapshot(lua_State* L) {
  auto& snapshot = checkUserdata<Snapshot>(L, 1, kSnapshotMeta);
  if (!snapshot) luaL_error(L, "the snapshot was released");
  return *snapshot;
}

int lua_verifyUnchanged(lua_State* L) {
  auto& snapshot = checkSnapshot(L);
  return guarded(L, [&] {
    snapshot.verifyUnchanged();
    return 0;
  });
}

int lua_readsPrivateCopy(lua_State* L) {
  lua_pushboolean(L, checkSnapshot(L).readsPrivateCopy());
  return 1;
}

int lua_release(lua_State* L) {
  checkUserdata<Snapshot>(L, 1, kSnapshotMeta).reset();
  return 0;
}

int lua_take(lua_State* L) {
  std::string path = luaL_checkstring(L, 1);
  return guarded(L, [&] {
    // Private copies of a source that a killed run left take space in TMPDIR for good.
    if (size_t removed = host::KxOwnedFolder::removeAbandoned(host::kPrivateCopyPrefix))
      host::TnLogger("KxSourceSnapshot").info("removed private copies that killed runs left:", removed);
    static const luaL_Reg methods[] = {{"verifyUnchanged", lua_verifyUnchanged},
                                       {"readsPrivateCopy", lua_readsPrivateCopy},
                                       {"release", lua_release},
                                       {nullptr, nullptr}};
    pushUserdata(L, std::make_unique<host::KxSourceSnapshot>(path), kSnapshotMeta, methods);
    return 1;
  });
}

int openSourceSnapshot(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_take);
  lua_setfield(L, -2, "take");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxSourceSnapshot", openSourceSnapshot), true);

}  // namespace
}  // namespace varnholt::lua
