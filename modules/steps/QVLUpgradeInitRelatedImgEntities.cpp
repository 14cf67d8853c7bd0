/*
 * Walks the images of the new catalog and gives each one develop settings and then metadata, taken
 * from its file or, failing that, from one shared set of defaults. The runner calls a wrapper that
 * turns an image's failure into an entry in a findings list, so the walk goes on. An optional
 * read-ahead hears of ids some positions early and hands each file's information over when its
 * image's turn comes. Once the walk has ended and the runner has closed its store, the findings go
 * to the removal of failed images.
 */
#include "modules/steps/QVLUpgradeInitRelatedImgEntities.h"

#include <optional>
#include <vector>

#include "modules/steps/QVLUpgradeFailedImages.h"
#include "modules/client/KxConfiguration.h"
#include "modules/client/KxFileUtils.h"
#include "modules/client/KxImageMetadata.h"
#include "modules/client/KxLibraryCameraRawSettings.h"

namespace varnholt::QVLUpgradeInitRelatedImgEntities {
namespace {

using client::KxLibraryImage;
using QVLUpgradeConversionLedger::Category;
using QVLUpgradeConversionLedger::ImageOutcome;

const client::TnLogger& logger() {
  static const client::TnLogger kLogger(QVLUpgradeMakeRunOnLibImages::kLogChannel);
  return kLogger;
}

// Nothing in initializeMetadata catches a failure here, so an image that cannot take even the
// defaults counts as failed.
void applyDefaults(KxLibraryImage& image, DefaultMetadataArguments& defaults) {
  client::KxImageMetadata::initializeMetadataForImage(image, defaults.metadata);
}

// Falls back to the defaults when the path is no regular file, when the read raises, or when the
// metadata read cannot be applied. The first two leave a finding, the third only a log line.
void initializeMetadata(KxLibraryImage& image, DefaultMetadataArguments& defaults, std::vector<ImageOutcome>* findings,
                        client::KxImageReadAhead* files) {
  lua_State* L = image.state();
  const std::string path = image.nativePath();
  auto note = [&](Category category, std::string detail) {
    if (findings) findings->push_back({image.id(), category, path, std::move(detail)});
  };
  // An empty result also differs from "file", so a missing path enters this branch and is told
  // apart by the test of kind below.
  if (auto kind = client::KxFileUtils::exists(L, path); kind != "file") {
    logger().info(L, "path not available, using default metadata", path);
    if (!kind) note(Category::fileMissing, "");
    else note(Category::fileUnreadable, *kind == "directory" ? "a folder, not a file" : "not a regular file");
    return applyDefaults(image, defaults);
  }
  std::optional<client::KxImageIO::InitialImageInfo> info;
  try {
    info = files ? files->take(path) : client::KxImageIO::getInitialImageInfo(L, path, initialInfoOptions());
  } catch (const std::exception& e) {
    logger().warn(L, "getMetadataAtPath failed", e.what());
    note(Category::fileUnreadable, QVLUpgradeConversionLedger::readableReason(e.what()));
    return applyDefaults(image, defaults);
  }
  try {
    client::KxImageMetadata::initializeMetadataForImage(image, *info);
    return;
  } catch (const std::exception& e) {
    // Must come before the fallback: a database error would otherwise pass for bad metadata and
    // the run would go on.
    if (client::isDatabaseFault(e)) throw;
    logger().warn(L, "doInit metadata failed for extracted medatata", image.id(), "reason:", e.what());
    if (client::KxConfiguration::KxQuorvelUpgrade::raiseErrorOnBadXMP(L)) throw;
  }
  applyDefaults(image, defaults);
}

// Reading ahead pays only where the files are there: after a run of images without
// one, ids are passed over until an image has its file again.
class FileReadAhead {
 public:
  static constexpr int kMissesBeforePause = 20;

  FileReadAhead(lua_State* L, std::size_t threads) : files_(L, threads, initialInfoOptions()) {}
  client::KxImageReadAhead& files() { return files_; }

  // With 20 misses in a row nothing more is scheduled. The walk still asks for each file in its
  // turn, and the first one taken sets the count back to 0.
  void tell(client::KxStoreSession& catalog, std::int64_t id) {
    if (misses_ >= kMissesBeforePause) return;
    if (auto image = catalog.getImageByID(id)) files_.schedule(image->nativePath());
  }
  // After each image: whether it took a file.
  void imageDone() {
    misses_ = files_.taken() != taken_ ? 0 : misses_ + 1;
    taken_ = files_.taken();
  }

 private:
  client::KxImageReadAhead files_;
  int misses_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace

const client::KxImageIO::InitialImageInfoOptions& initialInfoOptions() {
  static const client::KxImageIO::InitialImageInfoOptions kOptions{
      .needMetadata = true, .needThumbnail = false, .needDevelopSettings = false, .allowCMYK = false};
  return kOptions;
}

// Settings come first; if resetting them raises, the metadata is not attempted.
void initializeImage(KxLibraryImage& image, DefaultMetadataArguments& defaults, std::vector<ImageOutcome>* findings,
                     client::KxImageReadAhead* files) {
  client::KxLibraryCameraRawSettings::resetImageSettings(image, /*isNewImage=*/true);
  initializeMetadata(image, defaults, findings, files);
}

bool initRelatedImgEntities(lua_State* L, const std::string& /*sourcePath*/, const std::string& destinationPath,
                            const QVLUpgradeMakeRunOnLibImages::Progress& progress) {
  std::vector<ImageOutcome> findings;
  const std::size_t threads = client::KxImageReadAhead::configuredThreads(L);
  // Stays empty with 0 threads; each file is then read directly during the image's turn.
  std::optional<FileReadAhead> readAhead;
  if (threads > 0) readAhead.emplace(L, threads);
  // An exception swallowed here lets the batch commit, including whatever the failed image already
  // wrote; one that escapes rolls the batch back.
  QVLUpgradeMakeRunOnLibImages::PerImageFunction<DefaultMetadataArguments> collectFailures =
      [&](KxLibraryImage& image, DefaultMetadataArguments& defaults) {
        const size_t before = findings.size();
        try {
          initializeImage(image, defaults, &findings, readAhead ? &readAhead->files() : nullptr);
        } catch (const std::exception& e) {
          // Only the image's own file or metadata may cost the image; a database error costs the run.
          if (client::isDatabaseFault(e)) throw;
          logger().warn(L, e.what());
          // With 3 findings before this image and an unreadable file noted as the 4th, a later
          // failure cuts the list back to 3 and adds the failure as the new 4th.
          findings.resize(before);  // a failed image is only that
          findings.push_back({image.id(), Category::perImageStep, image.nativePath(),
                              QVLUpgradeConversionLedger::readableReason(e.what())});
        }
        if (readAhead) readAhead->imageDone();
      };
  auto runner = QVLUpgradeMakeRunOnLibImages::makeRunFuncsOnLibImgs<DefaultMetadataArguments>({collectFailures});
  if (readAhead)
    runner.withReadAhead([&](client::KxStoreSession& catalog, std::int64_t id) { readAhead->tell(catalog, id); });
  DefaultMetadataArguments defaults{client::KxMetadata::fromXMP(L, "")};
  const bool result = runner(L, progress, destinationPath, defaults);
  QVLUpgradeFailedImages::removeFailedImages(L, destinationPath, findings);
  return result;
}

}  // namespace varnholt::QVLUpgradeInitRelatedImgEntities
