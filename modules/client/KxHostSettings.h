#pragma once
// The host's settings as a script state shows them: the globals WIN_ENV and MAC_ENV
// (which platform's catalogs are read, and so how their paths are spelled), and the
// host's localisation ZSTR(key). Read when asked: a state's globals are its own.
#include <string>
#include <string_view>

#include "modules/client/KxHostCall.h"

namespace varnholt::client {

bool winEnv(lua_State* L);
bool macEnv(lua_State* L);

// The host's text for a "$$$/Key=Default" key through ZSTR; the default text when the
// state has no ZSTR or it fails (a label is never worth failing a run).
std::string localize(lua_State* L, std::string_view key);

}  // namespace varnholt::client
