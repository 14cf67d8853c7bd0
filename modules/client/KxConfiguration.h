#pragma once
// The host's configuration as the toolkit reads it (KxConfiguration).
#include <string>
#include <string_view>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxConfiguration {

// KxConfiguration.isOn(section, key): whether the host counts the setting as switched
// on; absent counts as off. A host without isOn is read as KxConfiguration.<section>.<key>
// (true, a non-zero number, or "true", "yes", "on", "1"). Read at each call. Raises
// ScriptError when the host cannot be called.
bool isOn(lua_State* L, std::string_view section, std::string_view key);

namespace KxQuorvelUpgrade {
// When on, metadata read from an image file that cannot be applied makes the image fail
// the upgrade instead of falling back to default metadata.
inline bool raiseErrorOnBadXMP(lua_State* L) { return isOn(L, "KxQuorvelUpgrade", "raiseErrorOnBadXMP"); }
}  // namespace KxQuorvelUpgrade

}  // namespace varnholt::client::KxConfiguration
