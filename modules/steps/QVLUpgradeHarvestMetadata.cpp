#include "modules/steps/QVLUpgradeHarvestMetadata.h"

#include <vector>

#include "modules/steps/QVLUpgradeFailedImages.h"
#include "modules/client/KxHarvestedMetadata.h"

namespace varnholt::QVLUpgradeHarvestMetadata {

bool harvestMetadataForAllImages(lua_State* L, const std::string& /*sourcePath*/, const std::string& destinationPath,
                                 const QVLUpgradeMakeRunOnLibImages::Progress& progress) {
  std::vector<QVLUpgradeConversionLedger::ImageOutcome> failedImages;
  client::KxLibraryImage* current = nullptr;
  // One body for the run, each image's harvest inside the host's pool: a function made per
  // image would cost the hot path a closure each.
  client::HostCallback harvestCurrent(L, [&](lua_State*) {
    client::KxLibraryImage& image = *current;
    try {
      client::KxHarvestedMetadata::harvestOneImage(image);
    } catch (const std::exception& e) {
      // Only the image's own metadata may cost the image; a database error costs the run.
      if (client::isDatabaseFault(e)) throw;
      client::TnLogger(QVLUpgradeMakeRunOnLibImages::kLogChannel)
          .warn(L, "Image", image.id(), "failed when harvesting metadata:", e.what());
      failedImages.push_back({image.id(), QVLUpgradeConversionLedger::Category::perImageStep, image.nativePath(),
                              QVLUpgradeConversionLedger::readableReason(e.what())});
    }
    return 0;
  });
  QVLUpgradeMakeRunOnLibImages::PerImageFunction<> harvester = [&](client::KxLibraryImage& image) {
    current = &image;
    client::callWithAutoreleasePool(L, harvestCurrent);
  };
  auto runner = QVLUpgradeMakeRunOnLibImages::makeRunFuncsOnLibImgs<>({harvester});
  // What the earlier steps noted of their packets serves this walk only.
  struct Forget {
    lua_State* L;
    ~Forget() {
      try {
        client::KxHarvestedMetadata::forgetWrittenPackets(L);
      } catch (...) {  // a destructor must not raise; the host drops the notes with its run anyway
      }
    }
  } forget{L};
  const bool result = runner(L, progress, destinationPath);
  QVLUpgradeFailedImages::removeFailedImages(L, destinationPath, failedImages);
  return result;
}

}  // namespace varnholt::QVLUpgradeHarvestMetadata
