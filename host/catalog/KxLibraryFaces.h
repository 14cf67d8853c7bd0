#pragma once
// The host's face regions: the values recorded for regions that came from another
// program rather than from the host's own face detector.
namespace varnholt::host::KxLibraryFaces {

// KxLibraryFace.origination: how a region came to be.
struct ImageRegionOrigination {
  int unknown = 0;
  int detected = 1;  // found by the host's detector
  int user = 2;      // drawn by the user
  int imported = 3;  // taken over from another program's catalog
};
inline constexpr ImageRegionOrigination kImageRegionOrigination{};

// The detector version recorded for imported regions (KxLibraryFace.version and the face
// history's lastFaceDetector): 1, the first version, so the images count as looked at and
// the host does not run its detector over faces the user has already named.
inline constexpr double kDetectorVersionForImportedFaceRegions = 1.0;
inline double getDetectorVersionForImportedFaceRegions() { return kDetectorVersionForImportedFaceRegions; }

}  // namespace varnholt::host::KxLibraryFaces
