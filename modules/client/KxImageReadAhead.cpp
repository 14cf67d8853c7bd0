#include "modules/client/KxImageReadAhead.h"

namespace varnholt::client {
namespace {

constexpr const char* kReaderKind = "KxImageReadAhead.reader";

void beginCall(const Ref& ref, std::string_view method) {
  lua_State* L = ref.state();
  ref.push();
  pushMethod(L, -1, kReaderKind, method);
  lua_insert(L, -2);
}

}  // namespace

std::size_t KxImageReadAhead::configuredThreads(lua_State* L) {
  static const HostFunction kConfigured{"KxImageReadAhead", "configuredThreads"};
  StackGuard guard(L);
  if (!pushHostFunctionIfAny(L, kConfigured)) return 0;  // a host without it: every read on the spot
  lua::protectedCall(L, 0, 1);
  const lua_Number n = lua_tonumber(L, -1);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

KxImageReadAhead::KxImageReadAhead(lua_State* L, std::size_t threads,
                                   const KxImageIO::InitialImageInfoOptions& options) {
  StackGuard guard(L);
  pushHostFunction(L, "KxImageReadAhead", "new");
  lua_pushnumber(L, static_cast<lua_Number>(threads));
  KxImageIO::pushOptions(L, options);
  lua::protectedCall(L, 2, 1);
  if (!lua_isuserdata(L, -1)) throw ScriptError("the host's KxImageReadAhead gave no reader");
  ref_ = Ref(L, -1);
}

KxImageReadAhead::~KxImageReadAhead() {
  lua_State* L = ref_.state();
  if (!L) return;
  StackGuard guard(L);
  try {
    beginCall(ref_, "close");
    lua_pcall(L, 1, 0, 0);
  } catch (...) {  // the collector closes it then
  }
}

void KxImageReadAhead::schedule(const std::string& path) {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  beginCall(ref_, "schedule");
  lua::pushText(L, path);
  lua::protectedCall(L, 2, 0);
}

KxImageIO::InitialImageInfo KxImageReadAhead::take(const std::string& path) {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  ++taken_;
  beginCall(ref_, "take");
  lua::pushText(L, path);
  lua::protectedCall(L, 2, 1);
  if (!lua_istable(L, -1)) throw ScriptError("the host's read-ahead gave nothing for " + path);
  return KxImageIO::InitialImageInfo(Ref(L, -1));
}

}  // namespace varnholt::client
