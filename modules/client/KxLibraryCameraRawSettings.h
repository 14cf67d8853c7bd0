#pragma once
// The host's develop settings as the toolkit calls them (KxLibraryCameraRawSettings).
#include "modules/client/KxLibraryImage.h"

namespace varnholt::client::KxLibraryCameraRawSettings {

// resetImageSettings(image, {isNewImage = isNewImage}): the develop settings of a newly
// added image (or back to the defaults), inside the caller's write transaction. Raises
// ScriptError when the host refuses, DatabaseError when the catalog fails.
void resetImageSettings(KxLibraryImage& image, bool isNewImage = true);

}  // namespace varnholt::client::KxLibraryCameraRawSettings
