#pragma once
// What the per-image steps share: deleting the images that failed, once the walk is over.
#include <cstdint>
#include <string>
#include <vector>

namespace varnholt::QVLUpgradeFailedImages {

inline constexpr const char* kTransactionName = "remove failedImages";

// In one write transaction "remove failedImages" on the catalog: each id in order that
// still loads as an image is deleted with what the host removes with it. Runs (and
// commits) also for an empty list. Raises what the catalog raises.
void removeFailedImages(const std::string& catalogPath, const std::vector<std::int64_t>& failedImages);

}  // namespace varnholt::QVLUpgradeFailedImages
