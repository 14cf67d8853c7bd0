#pragma once
// Upgrade step 6: the host harvests the searchable metadata of every image of the new
// catalog; images whose harvest fails are deleted at the end.
#include <string>

#include "modules/steps/QVLUpgradeMakeRunOnLibImages.h"

namespace varnholt::QVLUpgradeHarvestMetadata {

// The step, through the host services of L. sourcePath is not used. Returns the image
// runner's result (false when an id did not load). Each harvest runs inside an
// autorelease pool of the host. A harvest that fails on the image's own metadata is
// logged and the image deleted in one transaction "remove failedImages" after the walk,
// also when progress stopped it. A database error (client::isDatabaseFault) is no fault
// of the image: it leaves the step, as does whatever else the runner raises (then
// nothing is deleted).
bool harvestMetadataForAllImages(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                                 const QVLUpgradeMakeRunOnLibImages::Progress& progress);

}  // namespace varnholt::QVLUpgradeHarvestMetadata
