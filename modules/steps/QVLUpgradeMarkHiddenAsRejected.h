#pragma once
// Upgrade step 4: media that the organizer hides (those attached to a tag directly under
// a tag named "hidden_ns") become rejected images of the new catalog.
#include <string>

#include "modules/steps/QVLUpgradeFixupSupport.h"

namespace varnholt::QVLUpgradeMarkHiddenAsRejected {

// Sets pick to -1 for every hidden medium that became an image, in one transaction,
// through the host's services of L; the organizer catalog is only read. Reports no
// progress and returns true. Raises what opening either catalog or any statement raises
// (nothing is committed then).
bool markQVLHiddenAsTNRejected(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                               const QVLUpgradeFixupSupport::StepProgress& progress = {});

}  // namespace varnholt::QVLUpgradeMarkHiddenAsRejected
