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
using QVLUpgradeConversionLedger::Category;
using QVLUpgradeConversionLedger::ImageOutcome;

const TnLogger& logger() {
  static const TnLogger kLogger(QVLUpgradeMakeRunOnLibImages::kLogChannel);
  return kLogger;
}

void applyDefaults(KxLibraryImage& image, DefaultMetadataArguments& defaults) {
  host::KxImageMetadata::initializeMetadataForImage(image, defaults.metadata, defaults.additionalInfo);
}

void initializeMetadata(KxLibraryImage& image, DefaultMetadataArguments& defaults, std::vector<ImageOutcome>* findings) {
  const std::string path = image.rootFile().representationForPath().toNativePath();
  auto note = [&](Category category, std::string detail) {
    if (findings) findings->push_back({image.id(), category, path, std::move(detail)});
  };
  if (auto kind = host::KxFileUtils::exists(path); kind != "file") {
    logger().info("path not available, using default metadata", path);
    if (!kind) note(Category::fileMissing, "");
    else note(Category::fileUnreadable, *kind == "directory" ? "a folder, not a file" : "not a regular file");
    return applyDefaults(image, defaults);
  }
  std::optional<host::KxImageIO::InitialImageInfo> info;
  try {
    info = host::KxImageIO::getInitialImageInfo(path, initialInfoOptions());
  } catch (const std::exception& e) {
    logger().warn("getMetadataAtPath failed", e.what());
    note(Category::fileUnreadable, QVLUpgradeConversionLedger::readableReason(e.what()));
    return applyDefaults(image, defaults);
  }
  try {
    host::KxImageMetadata::initializeMetadataForImage(image, info->metadata, info->additionalInfo);
    return;
  } catch (const std::exception& e) {
    if (host::isDatabaseFault(e)) throw;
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

void initializeImage(KxLibraryImage& image, DefaultMetadataArguments& defaults, std::vector<ImageOutcome>* findings) {
  host::KxLibraryCameraRawSettings::resetImageSettings(image, {.isNewImage = true});
  initializeMetadata(image, defaults, findings);
}

bool initRelatedImgEntities(const std::string& /*sourcePath*/, const std::string& destinationPath,
                            const QVLUpgradeMakeRunOnLibImages::Progress& progress) {
  std::vector<ImageOutcome> findings;
  QVLUpgradeMakeRunOnLibImages::PerImageFunction<DefaultMetadataArguments> collectFailures =
      [&](KxLibraryImage& image, DefaultMetadataArguments& defaults) {
        const size_t before = findings.size();
        try {
          initializeImage(image, defaults, &findings);
        } catch (const std::exception& e) {
          // Only the image's own file or metadata may cost the image; a database error costs the run.
          if (host::isDatabaseFault(e)) throw;
          logger().warn(e.what());
          findings.resize(before);  // a failed image is only that
          findings.push_back({image.id(), Category::perImageStep,
                              image.rootFile().representationForPath().toNativePath(),
                              QVLUpgradeConversionLedger::readableReason(e.what())});
        }
      };
  auto runner = QVLUpgradeMakeRunOnLibImages::makeRunFuncsOnLibImgs<DefaultMetadataArguments>({collectFailures});
  DefaultMetadataArguments defaults{host::KxMetadata::fromXMP(""), std::nullopt};
  const bool result = runner(progress, destinationPath, defaults);
  QVLUpgradeFailedImages::removeFailedImages(destinationPath, findings);
  return result;
}

}  // namespace varnholt::QVLUpgradeInitRelatedImgEntities
