#pragma once
// The host's searchable metadata of an image: one Kavro_harvestedMetadata row, taken from
// the image's catalog rows and its XMP packet.
#include "host/catalog/KxLibraryImage.h"

namespace varnholt::host::KxHarvestedMetadata {

// Makes (or replaces) the image's harvested row, inside the caller's write transaction:
// capture time, dimensions and rating of the image row (the packet's where the row has
// none), caption (the IPTC row's, else the packet's), GPS position in decimal degrees
// parsed from the packet's exif:GPSLatitude / exif:GPSLongitude, camera, lens and
// exposure, and the names of the image's keywords in name order, one per line.
// An image without an additional-metadata row is harvested from its catalog rows alone.
// Raises ScriptError when the stored packet is not XMP, or on an SQL error.
void harvestOneImage(KxLibraryImage& image);

}  // namespace varnholt::host::KxHarvestedMetadata
