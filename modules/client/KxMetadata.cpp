#include "modules/client/KxMetadata.h"

namespace varnholt::client {
namespace {

constexpr const char* kMetadataKind = "KxMetadata.metadata";

std::optional<std::string> optionalText(lua_State* L, int index) {
  if (lua_isnil(L, index)) return std::nullopt;
  return lua::toText(L, index);
}

}  // namespace

KxMetadata KxMetadata::fromXMP(lua_State* L, std::string_view xmp) {
  StackGuard guard(L);
  pushHostFunction(L, "KxMetadata", "new");
  lua::pushText(L, xmp);
  lua::protectedCall(L, 1, 1);
  if (!lua_isuserdata(L, -1)) throw ScriptError("the host's KxMetadata gave no metadata object");
  return KxMetadata(Ref(L, -1));
}

void KxMetadata::begin(std::string_view method) const {
  lua_State* L = ref_.state();
  ref_.push();
  pushMethod(L, -1, kMetadataKind, method);
  lua_insert(L, -2);  // method, self
}

std::optional<std::string> KxMetadata::textOf(std::string_view method) const {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  begin(method);
  lua::protectedCall(L, 1, 1);
  return optionalText(L, -1);
}

void KxMetadata::callWithText(std::string_view method, std::string_view text) {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  begin(method);
  lua::pushText(L, text);
  lua::protectedCall(L, 2, 0);
}

std::optional<std::string> KxMetadata::property(std::string_view key) const {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  begin("property");
  lua::pushText(L, key);
  lua::protectedCall(L, 2, 1);
  return optionalText(L, -1);
}

void KxMetadata::setProperty(std::string_view key, std::string_view value) {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  begin("setProperty");
  lua::pushText(L, key);
  lua::pushText(L, value);
  lua::protectedCall(L, 3, 0);
}

std::string KxMetadata::serialize() const {
  lua_State* L = ref_.state();
  StackGuard guard(L);
  begin("serialize");
  lua::protectedCall(L, 1, 1);
  return lua::toText(L, -1);
}

}  // namespace varnholt::client
