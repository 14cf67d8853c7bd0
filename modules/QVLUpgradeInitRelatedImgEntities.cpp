/*
 * Resets the raw settings of each image the runner hands over, then fills its metadata from its
 * file, or from shared defaults when the file is missing or unreadable. What goes wrong is
 * gathered in one findings list, which is passed on for deletion and the ledger once the walk is
 * over. When configuredThreads gives more than 0, the runner also announces ids to a read-ahead,
 * and the per-image function takes the files from it.
 */
#include "modules/QVLUpgradeInitRelatedImgEntities.h"

#include <vector>

#include "host/catalog/KxCatalogFile.h"
#include "host/app/KxConfiguration.h"
#include "host/files/KxFileUtils.h"
#include "host/catalog/KxImageMetadata.h"
#include "host/catalog/KxLibraryCameraRawSettings.h"
#include "host/media/KxImageReadAhead.h"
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

host::KxImageIO::InitialImageInfo readImageFile(const std::string& path) {
  return host::KxImageIO::getInitialImageInfo(path, initialInfoOptions());
}

std::string pathOf(const KxLibraryImage& image) { return image.rootFile().representationForPath().toNativePath(); }

// Both pointers may be null: without findings the notes are dropped, without files the image file
// is read on the spot.
void initializeMetadata(KxLibraryImage& image, DefaultMetadataArguments& defaults, std::vector<ImageOutcome>* findings,
                        host::KxImageReadAhead* files) {
  const std::string path = pathOf(image);
  auto note = [&](Category category, std::string detail) {
    if (findings) findings->push_back({image.id(), category, path, std::move(detail)});
  };
  // An empty kind also differs from "file", so a path with nothing there enters this branch too;
  // the test of kind inside then separates fileMissing from fileUnreadable.
  if (auto kind = host::KxFileUtils::exists(path); kind != "file") {
    logger().info("path not available, using default metadata", path);
    if (!kind) note(Category::fileMissing, "");
    else note(Category::fileUnreadable, *kind == "directory" ? "a folder, not a file" : "not a regular file");
    return applyDefaults(image, defaults);
  }
  std::optional<host::KxImageIO::InitialImageInfo> info;
  // Reading has its own try block: a file that cannot be read costs only its metadata, and the
  // image stays with defaults and a fileUnreadable note.
  try {
    info = files ? files->take(path) : readImageFile(path);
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
    // With this setting on, the error reaches collectFailures and the image ends up deleted; with
    // it off, the image gets defaults and no finding is added.
    if (host::KxConfiguration::KxQuorvelUpgrade::raiseErrorOnBadXMP()) throw;
  }
  applyDefaults(image, defaults);
}

// Reading ahead pays only where the files are there: after a run of images without
// one, ids are passed over until an image has its file again.
class FileReadAhead {
 public:
  static constexpr int kMissesBeforePause = 20;

  explicit FileReadAhead(std::size_t threads) : files_(readImageFile, threads) {}
  host::KxImageReadAhead& files() { return files_; }

  void tell(host::KxStoreSession& catalog, std::int64_t id) {
    // The twentieth image in a row without a taken file brings misses_ to 20, and from then on ids
    // are not even loaded here.
    if (misses_ >= kMissesBeforePause) return;
    if (auto image = catalog.getEntityByID<KxLibraryImage>(id)) files_.schedule(pathOf(*image));
  }
  // After each image: whether it took a file.
  void imageDone() {
    // Compares the running total with the one after the previous image: 7 then 8 resets the
    // misses, 8 then 8 adds one. An image that fails the file check never calls take, so it counts
    // as a miss.
    misses_ = files_.taken() != taken_ ? 0 : misses_ + 1;
    taken_ = files_.taken();
  }

 private:
  host::KxImageReadAhead files_;
  int misses_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace

const host::KxImageIO::InitialImageInfoOptions& initialInfoOptions() {
  static const host::KxImageIO::InitialImageInfoOptions kOptions{
      .needMetadata = true, .needThumbnail = false, .needDevelopSettings = false, .allowCMYK = false};
  return kOptions;
}

void initializeImage(KxLibraryImage& image, DefaultMetadataArguments& defaults, std::vector<ImageOutcome>* findings,
                     host::KxImageReadAhead* files) {
  host::KxLibraryCameraRawSettings::resetImageSettings(image, {.isNewImage = true});
  initializeMetadata(image, defaults, findings, files);
}

bool initRelatedImgEntities(const std::string& /*sourcePath*/, const std::string& destinationPath,
                            const QVLUpgradeMakeRunOnLibImages::Progress& progress) {
  std::vector<ImageOutcome> findings;
  const std::size_t threads = host::KxImageReadAhead::configuredThreads();
  // Declared before the function and the runner that capture it by reference, so it outlives both.
  std::optional<FileReadAhead> readAhead;
  if (threads > 0) readAhead.emplace(threads);
  QVLUpgradeMakeRunOnLibImages::PerImageFunction<DefaultMetadataArguments> collectFailures =
      [&](KxLibraryImage& image, DefaultMetadataArguments& defaults) {
        const size_t before = findings.size();
        try {
          initializeImage(image, defaults, &findings, readAhead ? &readAhead->files() : nullptr);
        } catch (const std::exception& e) {
          // Only the image's own file or metadata may cost the image; a database error costs the run.
          if (host::isDatabaseFault(e)) throw;
          logger().warn(e.what());
          // Drops notes made before the failure: with 3 findings before the image and a
          // fileMissing note as the fourth, the list is cut back to 3 and the perImageStep entry
          // becomes the fourth.
          findings.resize(before);  // a failed image is only that
          findings.push_back({image.id(), Category::perImageStep,
                              image.rootFile().representationForPath().toNativePath(),
                              QVLUpgradeConversionLedger::readableReason(e.what())});
        }
        if (readAhead) readAhead->imageDone();
      };
  auto runner = QVLUpgradeMakeRunOnLibImages::makeRunFuncsOnLibImgs<DefaultMetadataArguments>({collectFailures});
  if (readAhead)
    runner.withReadAhead([&](host::KxStoreSession& catalog, std::int64_t id) { readAhead->tell(catalog, id); });
  DefaultMetadataArguments defaults{host::KxMetadata::fromXMP(""), std::nullopt};
  const bool result = runner(progress, destinationPath, defaults);
  // Also runs when the runner returned false; if the runner raises, this is skipped, so no image
  // is deleted and no finding recorded.
  QVLUpgradeFailedImages::removeFailedImages(destinationPath, findings);
  return result;
}

}  // namespace varnholt::QVLUpgradeInitRelatedImgEntities
