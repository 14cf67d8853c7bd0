#pragma once
// The path mappings in the form that scripts give and that crosses to the worker server:
// {volumes = {[label] = folder, ...}, moves = {[old] = new, ...}}.
#include "modules/source/QVLUpgradePathMappings.h"

struct lua_State;

namespace varnholt::QVLUpgradePathMappings {

// Nil (or none) at `index` gives no mappings; anything but such a table raises
// ScriptError with a sentence.
PathMappings fromTable(lua_State* L, int index, bool caseless);
// Pushes the table form of `mappings`.                                      [-0, +1]
void pushTable(lua_State* L, const PathMappings& mappings);

}  // namespace varnholt::QVLUpgradePathMappings
