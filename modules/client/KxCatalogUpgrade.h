#pragma once
// The host's upgrader runner as the toolkit calls it (KxCatalogUpgrade).
#include <string_view>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxCatalogUpgrade {

// KxCatalogUpgrade.holdIfAsked(point): for tests of whole runs, the host waits while its
// environment asks to hold at `point`; a host without it never holds. Raises
// ScriptError when the host cannot be called.
void holdIfAsked(lua_State* L, std::string_view point);

}  // namespace varnholt::client::KxCatalogUpgrade
