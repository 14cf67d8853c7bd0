#pragma once
// Upgrade step 3: the per-image initialisation took ratings, keywords and captions from
// the image files; this step writes the organizer's own over them. Ratings above 0 and
// captions replace what the host catalog holds, keyword assignments are added through
// the keyword map that renumbering left in the host catalog (qvlKwdToTNKwd, dropped
// here), and duplicate keyword-image links are removed.
#include <string>

#include "modules/steps/QVLUpgradeFixupSupport.h"

namespace varnholt::QVLUpgradeFixXMPClobberage {

// The step, through the host's services of L; the organizer catalog is only read. Reports no progress and returns true.
// Links are written only for media that became images (the others would name images
// that do not exist). Raises what opening either catalog or any statement raises, and
// "failed to set entity counter" when the counter cannot be stored afterwards.
bool fixXMPClobberage(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                      const QVLUpgradeFixupSupport::StepProgress& progress = {});

}  // namespace varnholt::QVLUpgradeFixXMPClobberage
