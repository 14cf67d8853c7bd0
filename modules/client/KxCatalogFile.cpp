/*
 * Carries catalog file operations over to the host's script functions. Each free function pushes
 * the host function and the path, makes a protected call and reads the results while they are
 * still on the Lua stack. What must outlast the call is kept in a Ref or adopted by a database
 * object.
 */
#include "modules/client/KxCatalogFile.h"

#include <memory>

namespace varnholt::client::KxCatalogFile {

bool createAtPath(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxCatalogFile", "createAtPath");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  return lua_toboolean(L, -1) != 0;
}

DestinationClaim::DestinationClaim(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxCatalogFile", "claimDestination");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 2);
  // The host answers with two values: a userdata claim at -2, or something else there and a reason
  // at -1. The fallback text covers a refusal without a reason.
  if (lua_isuserdata(L, -2))
    claim_ = Ref(L, -2);
  else
    problem_ = lua_isstring(L, -1) ? lua::toText(L, -1) : "the destination cannot be claimed";
}

void DestinationClaim::release() {
  callMethodQuietly(claim_, "release");
  claim_ = Ref();
}

void markFinished(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxCatalogFile", "markFinished");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 0);
}

KxSQLiteDatabase openForWriting(lua_State* L, const std::string& path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxCatalogFile", "openForWriting");
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  return KxSQLiteDatabase::adopt(L, -1, path);
}

}  // namespace varnholt::client::KxCatalogFile

namespace varnholt::client::KxCatalogFile_worker {

LocalIDIter getLocalIDIterAndUpdater(lua_State* L, const std::string& catalogPath) {
  StackGuard guard(L);
  pushHostFunction(L, "KxCatalogFile_worker", "getLocalIDIterAndUpdater");
  lua::pushText(L, catalogPath);
  lua::protectedCall(L, 1, 2);
  if (!lua_isfunction(L, -2) || !lua_isfunction(L, -1))
    throw ScriptError("the host gave no entity counter for " + catalogPath);
  // Both functions are held by reference because the stack slots end with this call. Copies of the
  // iterator share these references, and the closures keep L, so the iterator must not outlive the
  // script state.
  auto next = std::make_shared<Ref>(L, -2);
  auto set = std::make_shared<Ref>(L, -1);
  LocalIDIter iter;
  iter.nextID = [L, next] {
    StackGuard g(L);
    next->push();
    lua::protectedCall(L, 0, 1);
    // The counter crosses as a Lua number; where that is a double, ids are exact up to 2^53. A
    // result that is no number reads as 0.
    return static_cast<std::int64_t>(lua_tonumber(L, -1));
  };
  iter.setCounter = [L, set](std::int64_t value) {
    StackGuard g(L);
    set->push();
    lua_pushnumber(L, static_cast<lua_Number>(value));
    lua::protectedCall(L, 1, 1);
    return lua_toboolean(L, -1) != 0;
  };
  return iter;
}

}  // namespace varnholt::client::KxCatalogFile_worker
