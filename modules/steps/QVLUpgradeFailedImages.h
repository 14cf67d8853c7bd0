#pragma once
// What the per-image steps share: deleting the images that failed, once the walk is over.
#include <cstdint>
#include <string>
#include <vector>

#include "modules/source/QVLUpgradeConversionLedger.h"

namespace varnholt::QVLUpgradeFailedImages {

inline constexpr const char* kTransactionName = "remove failedImages";

// In one write transaction "remove failedImages" on the catalog, through the host
// services of L: each image in order whose finding is perImageStep and that still loads
// is deleted with what the host removes with it, and every finding goes into the
// conversion ledger. Runs (and commits) also for an empty list. Raises what the catalog
// raises.
void removeFailedImages(lua_State* L, const std::string& catalogPath,
                        const std::vector<QVLUpgradeConversionLedger::ImageOutcome>& findings);

}  // namespace varnholt::QVLUpgradeFailedImages
