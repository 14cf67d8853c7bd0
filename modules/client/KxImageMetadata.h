#pragma once
// The host's metadata rows of an image as the toolkit calls them (KxImageMetadata).
#include "modules/client/KxImageIO.h"
#include "modules/client/KxLibraryImage.h"
#include "modules/client/KxMetadata.h"

namespace varnholt::client::KxImageMetadata {

// initializeMetadataForImage(image, info.metadata, info.additionalInfo): the image's
// metadata rows from what the host read of its file. Raises ScriptError when the
// metadata cannot be applied, DatabaseError when the catalog fails.
void initializeMetadataForImage(KxLibraryImage& image, const KxImageIO::InitialImageInfo& info);
// initializeMetadataForImage(image, metadata, nil): from metadata alone (the defaults).
void initializeMetadataForImage(KxLibraryImage& image, const KxMetadata& metadata);

}  // namespace varnholt::client::KxImageMetadata
