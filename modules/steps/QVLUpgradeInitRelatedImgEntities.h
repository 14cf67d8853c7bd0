#pragma once
// Upgrade step 2: the host's develop settings and metadata rows for every image of the
// new catalog, from each image file where it can be read and from default metadata where
// it cannot. Images whose initialisation fails are deleted at the end.
#include <string>
#include <vector>

#include "modules/source/QVLUpgradeConversionLedger.h"
#include "modules/steps/QVLUpgradeMakeRunOnLibImages.h"
#include "modules/client/KxImageIO.h"
#include "modules/client/KxImageReadAhead.h"
#include "modules/client/KxMetadata.h"

namespace varnholt::QVLUpgradeInitRelatedImgEntities {

// What every read of an image file asks for: metadata only.
const client::KxImageIO::InitialImageInfoOptions& initialInfoOptions();

// The defaults of one run, shared by all its images: empty metadata and no additional info.
struct DefaultMetadataArguments {
  client::KxMetadata metadata;
};

// Initialises one image (develop settings, then metadata) through the host services of
// the image's state; raises when it fails. With KxConfiguration
// KxQuorvelUpgrade.raiseErrorOnBadXMP on, file metadata that cannot be applied raises
// instead of falling back to the defaults. A file that is missing or cannot be read is
// added to `findings` when given. The file is taken from `files` when given (read ahead
// there, or read on the spot).
void initializeImage(client::KxLibraryImage& image, DefaultMetadataArguments& defaults,
                     std::vector<QVLUpgradeConversionLedger::ImageOutcome>* findings = nullptr,
                     client::KxImageReadAhead* files = nullptr);

// The step, through the host services of L. sourcePath is not used. Image files are
// read ahead on KxImageReadAhead.configuredThreads() threads of the host; all writes stay
// on this thread. Returns the image runner's result (false when an id did not load).
// Images whose file or metadata failed are deleted in one transaction "remove
// failedImages", in the order they failed, also when progress stopped the walk; the
// ledger learns of them and of the files that were missing or unreadable in the same
// transaction. A database error (client::isDatabaseFault) is no fault of the image: it
// leaves the step, as does whatever else the runner raises (then nothing is deleted).
bool initRelatedImgEntities(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                            const QVLUpgradeMakeRunOnLibImages::Progress& progress);

}  // namespace varnholt::QVLUpgradeInitRelatedImgEntities
