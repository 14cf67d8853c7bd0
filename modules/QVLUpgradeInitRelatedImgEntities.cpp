#include "modules/QVLUpgradeInitRelatedImgEntities.h"

#include <vector>

#include "host/catalog/KxCatalogFile.h"
#include "host/app/KxConfiguration.h"
#include "host/files/KxFileUtils.h"
#include "host/catalog/KxImageMetadata.h"
#include "host/catalog/KxLibraryCameraRawSettings.h"
#include "modules/QVLUpgradeFailedImages.h"

namespace varnholt::QVLUpgradeInitRelatedImgEntities {
namespace {

using host::KxLibraryImage;
using host::TnLogger;

const TnLogger& logger() {
  static const TnLogger kLogger(QVLUpgradeMakeRunOnLibImages::kLogChannel);
  return kLogger;
}

void applyDefaults(KxLibraryImage& image, DefaultMetadataArguments& defaults) {
  host::KxImageMetadata::initializeMetadataForImage(image, defaults.metadata, defaults.additionalInfo);
}

void initializeMetadata(KxLibraryImage& image, DefaultMetadataArguments& defaults) {
  const std::string path = image.rootFile().representationForPath().toNativePath();
  if (host::KxFileUtils::exists(path) != "file") {
    logger().info("path not available, using default metadata", path);
    return applyDefaults(image, defaults);
  }
  std::optional<host::KxImageIO::InitialImageInfo> info;
  try {
    info = host::KxImageIO::getInitialImageInfo(path, initialInfoOptions());
  } catch (const std::exception& e) {
    logger().warn("getMetadataAtPath failed", e.what());
    return applyDefaults(image, defaults);
  }
  try {
    host::KxImageMetadata::initializeMetadataForImage(image, info->metadata, info->additionalInfo);
    return;
  } catch (const std::exception& e) {
    logger().warn("doInit metadata failed for extracted medatata", image.id(), "reason:", e.what());
    if (host::KxConfiguration::KxQuorvelUpgrade::raiseErrorOnBadXMP()) throw;
  }
  applyDefaults(image, defaults);
}

}  // namespace

const host::KxImageIO::InitialImageInfoOptions& initialInfoOptions() {
  static const host::KxImageIO::InitialImageInfoOptions kOptions{
      .needMetadata = true, .needThumbnail = false, .needDevelopSettings = false, .allowCMYK = false};
  return kOptions;
}

void initializeImage(KxLibraryImage& image, DefaultMetadataArguments& defaults) {
  host::KxLibraryCameraRawSettings::resetImageSettings(image, {.isNewImage = true});
  initializeMetadata(image, defaults);
}

bool initRelatedImgEntities(const std::string& /*sourcePath*/, const std::string& destinationPath,
                            const QVLUpgradeMakeRunOnLibImages::Progress& progress) {
  std::vector<std::int64_t> failedImages;
  QVLUpgradeMakeRunOnLibImages::PerImageFunction<DefaultMetadataArguments> collectFailures =
      [&](KxLibraryImage& image, DefaultMetadataArguments& defaults) {
        try {
          initializeImage(image, defaults);
        } catch (const std::exception& e) {
          logger().warn(e.what());
          failedImages.push_back(image.id());
        }
      };
  auto runner = QVLUpgradeMakeRunOnLibImages::makeRunFuncsOnLibImgs<DefaultMetadataArguments>({collectFailures});
  DefaultMetadataArguments defaults{host::KxMetadata::fromXMP(""), std::nullopt};
  const bool result = runner(progress, destinationPath, defaults);
  QVLUpgradeFailedImages::removeFailedImages(destinationPath, failedImages);
  return result;
}

}  // namespace varnholt::QVLUpgradeInitRelatedImgEntities
