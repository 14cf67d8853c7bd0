#pragma once
// The host's metadata rows of an image: KxLibraryIPTC (the IPTC core fields) and
// Kavro_AdditionalMetadata (the XMP packet and what the file said of itself).
#include <optional>

#include "host/media/KxImageIO.h"
#include "host/catalog/KxLibraryImage.h"
#include "host/media/KxMetadata.h"

namespace varnholt::host::KxImageMetadata {

// Makes (or replaces) the image's KxLibraryIPTC and Kavro_AdditionalMetadata rows from
// `metadata`, inside the caller's write transaction. With `additionalInfo` (metadata read
// from the file) the packet also records the file's dimensions and orientation, and the
// image row takes the file's orientation and dimensions, and its capture time and rating
// where the catalog has none. Without it (defaults) the image row is left as it is.
// Raises ScriptError when the metadata cannot be applied: the file's XMP was unreadable
// (metadata.defect()), the packet cannot be written or is not valid UTF-8, or SQL fails.
void initializeMetadataForImage(KxLibraryImage& image, const KxMetadata& metadata,
                                const std::optional<KxImageIO::AdditionalInfo>& additionalInfo);

}  // namespace varnholt::host::KxImageMetadata
