/*
 * Reads platform flags and localised labels from the state's globals, where a missing global is no
 * error: a flag counts as false and a label falls back to its default text.
 */
#include "modules/client/KxHostSettings.h"

namespace varnholt::client {
namespace {

bool globalTruth(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const bool truth = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return truth;
}

}  // namespace

bool winEnv(lua_State* L) { return globalTruth(L, "WIN_ENV"); }
bool macEnv(lua_State* L) { return globalTruth(L, "MAC_ENV"); }

std::string localize(lua_State* L, std::string_view key) {
  const auto eq = key.find('=');
  // "$$$/Menu/Open=Open file" falls back to "Open file"; a key without an equals sign falls back
  // to itself.
  const std::string fallback(eq == std::string_view::npos ? key : key.substr(eq + 1));
  StackGuard guard(L);
  lua_getglobal(L, "ZSTR");
  if (!lua_isfunction(L, -1)) return fallback;
  lua_pushlstring(L, key.data(), key.size());
  if (lua_pcall(L, 1, 1, 0) != 0 || !lua_isstring(L, -1)) return fallback;
  return lua::toText(L, -1);
}

}  // namespace varnholt::client
