#pragma once
// The host's configuration switches, from the host settings ("Section.key" to value).
// Read at each call; the settings are fixed before the first script state is made.
#include <string_view>

#include "host/script/Value.h"

namespace varnholt::host::KxConfiguration {

// The value of `key` in `section`; a null value when absent.
Value value(std::string_view section, std::string_view key);
// Whether the switch is on: a non-zero number, or the text "true", "yes", "on" or "1"
// (any letter case). Absent and anything else count as off.
bool isOn(std::string_view section, std::string_view key);

namespace KxQuorvelUpgrade {
// When on, metadata read from an image file that cannot be applied makes the image fail
// the upgrade instead of falling back to default metadata.
inline bool raiseErrorOnBadXMP() { return isOn("KxQuorvelUpgrade", "raiseErrorOnBadXMP"); }
}  // namespace KxQuorvelUpgrade

}  // namespace varnholt::host::KxConfiguration
