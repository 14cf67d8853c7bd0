#pragma once
// The copy upgrader: the first step of an upgrade, which copies an organizer catalog's
// content into a freshly created host catalog under one identifier policy.
#include <cstdint>
#include <functional>
#include <string>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeCopyFromQVL {

// Fraction of the copy done (0 to 1) in; true to go on, false to stop.
using Progress = std::function<bool(double)>;

// Copies folders, images and video durations (and, as they join, the later copy steps)
// from the organizer catalog at sourcePath (opened read only) into the host catalog at
// destinationPath. Raises the entity counter first to at least the largest media or tag
// id plus 1000. A false progress answer skips that step only. Returns what progress(1)
// returned; the counter is stored back only when that is true. Raises "no images
// migrated" when the destination holds no image after the image step, "failed to update
// ent counter" when the counter cannot be stored, and whatever a step raises; both
// catalogs are closed on every path. Both are opened through L's host.
bool copyFromQVLImp(lua_State* L, const std::string& sourcePath, const std::string& destinationPath, const Progress& progress);

// The greater of the largest id of media_table and of tag_table; an empty table counts 0.
std::int64_t largestSourceID(client::KxSQLiteDatabase& source);

}  // namespace varnholt::QVLUpgradeCopyFromQVL
