#pragma once
// The path mappings in the packed form that crosses to the worker server and that
// scripts give: {volumes = {[label] = folder, ...}, moves = {[old] = new, ...}}.
// Kept apart from the mappings themselves: the packed values are the worker server's
// crossing, which the mappings' own code never needs.
#include "host/script/KxPackedValues.h"
#include "modules/QVLUpgradePathMappings.h"

namespace varnholt::QVLUpgradePathMappings {

// Nil gives no mappings; fromPacked raises ScriptError for anything else.
host::PackedValue toPacked(const PathMappings& mappings);
PathMappings fromPacked(const host::PackedValue& packed, bool caseless);

}  // namespace varnholt::QVLUpgradePathMappings
