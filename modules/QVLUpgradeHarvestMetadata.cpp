#include "modules/QVLUpgradeHarvestMetadata.h"

#include <vector>

#include "host/catalog/KxHarvestedMetadata.h"
#include "modules/QVLUpgradeFailedImages.h"

namespace varnholt::QVLUpgradeHarvestMetadata {

namespace {
// The host's autorelease pool has nothing to release in this build: the call is direct.
template <class Fn>
void callWithAutoreleasePool(Fn&& fn) {
  fn();
}
}  // namespace

bool harvestMetadataForAllImages(const std::string& /*sourcePath*/, const std::string& destinationPath,
                                 const QVLUpgradeMakeRunOnLibImages::Progress& progress) {
  std::vector<QVLUpgradeConversionLedger::ImageOutcome> failedImages;
  QVLUpgradeMakeRunOnLibImages::PerImageFunction<> harvester = [&](host::KxLibraryImage& image) {
    callWithAutoreleasePool([&] {
      try {
        host::KxHarvestedMetadata::harvestOneImage(image);
      } catch (const std::exception& e) {
        // Only the image's own metadata may cost the image; a database error costs the run.
        if (host::isDatabaseFault(e)) throw;
        host::TnLogger(QVLUpgradeMakeRunOnLibImages::kLogChannel)
            .warn("Image", image.id(), "failed when harvesting metadata:", e.what());
        failedImages.push_back({image.id(), QVLUpgradeConversionLedger::Category::perImageStep,
                                image.rootFile().representationForPath().toNativePath(),
                                QVLUpgradeConversionLedger::readableReason(e.what())});
      }
    });
  };
  auto runner = QVLUpgradeMakeRunOnLibImages::makeRunFuncsOnLibImgs<>({harvester});
  // What the earlier steps noted of their packets serves this walk only.
  struct Forget {
    ~Forget() { host::KxHarvestedMetadata::forgetWrittenPackets(); }
  } forget;
  const bool result = runner(progress, destinationPath);
  QVLUpgradeFailedImages::removeFailedImages(destinationPath, failedImages);
  return result;
}

}  // namespace varnholt::QVLUpgradeHarvestMetadata
