#pragma once
// The host's values for face regions taken over from another program, through its
// KxLibraryFaces face. Raises ScriptError when the host has no such values.
#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxLibraryFaces {

// KxLibraryFaces.getDetectorVersionForImportedFaceRegions().
double detectorVersionForImportedFaceRegions(lua_State* L);
// KxLibraryFaces.kImageRegionOrigination.imported.
double importedOrigination(lua_State* L);

}  // namespace varnholt::client::KxLibraryFaces
