#pragma once
// The host's develop settings: one Kavro_developSettings row per image.
#include "host/catalog/KxLibraryImage.h"

namespace varnholt::host::KxLibraryCameraRawSettings {

struct ResetOptions {
  // A newly added image: its row is made (or replaced) with the defaults. Otherwise the
  // image must already have a row, whose adjustments go back to the defaults.
  bool isNewImage = true;
};

// Gives the image the default develop settings. Runs inside the caller's write
// transaction. Raises ScriptError on an SQL error, or when an image that is not new has
// no develop settings.
void resetImageSettings(KxLibraryImage& image, const ResetOptions& options = {});

}  // namespace varnholt::host::KxLibraryCameraRawSettings
