#pragma once
// Upgrade step 5: the organizer's GPS positions (decimal degrees) are written into each
// image's XMP packet in the host catalog, through the host's metadata object (KxMetadata), as the
// XMP GPS coordinate text "degrees,minutes,secondsLetter".
#include <string>
#include <string_view>

#include "modules/steps/QVLUpgradeFixupSupport.h"

namespace varnholt::QVLUpgradeMigrateLatLonData {

// The coordinate text of `value` decimal degrees: "%d,%d,%d%s" with whole degrees,
// minutes and seconds (the fraction of a second dropped) and `nonNegative` for values of
// 0 or more, `negative` below. Raises ScriptError for a value that is not finite.
std::string formatGPSCoordinate(std::string_view nonNegative, std::string_view negative, double value);

// The step, through the host's services of L; the organizer catalog is only read. Rewrites the XMP of every image whose
// medium has both a finite latitude and a finite longitude; media without both, images
// without XMP and XMP that cannot be parsed are skipped without a message. Writes in
// transactions of at most 99 media. Reports no progress and gives no result. Raises what
// opening either catalog or any statement raises; batches committed before stay written.
void migrateLatLonData(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                       const QVLUpgradeFixupSupport::StepProgress& progress = {});

}  // namespace varnholt::QVLUpgradeMigrateLatLonData
