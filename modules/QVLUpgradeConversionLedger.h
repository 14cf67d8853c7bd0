#pragma once
// The conversion ledger: what became of every medium of the organizer catalog. Each
// medium gets one row in the destination (KxConversionLedger) while the copy runs, in
// exactly one category; the per-image steps move the rows of images they drop or could
// not read; the last step counts the rows, checks that they add up to the organizer's
// media count and records the source the catalog was made from. Logs on
// "KxQVLCatalogFileUpgrade".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeConversionLedger {

enum class Category {
  image,              // arrived as a photo, its file read
  video,              // arrived as a video, its file read
  fileMissing,        // arrived, but no file was found at its path
  fileUnreadable,     // arrived, but its file could not be read (detail: why)
  removableVolume,    // not converted: on a removable volume (volume: its label)
  otherVolume,        // not converted: on an optical volume or one of unknown kind
  unconvertibleKind,  // not converted: a type the host does not take (detail: the type)
  duplicatePath,      // not converted: its path is another medium's (detail: that medium's id)
  noPath,             // not converted: no file path, no usable id, or no folder for its path
  refused,            // not converted: the host refused its record (detail: the error)
  perImageStep,       // arrived, then dropped by a per-image step (detail: the error)
};

struct CategoryInfo {
  Category category;
  const char* key;  // as stored and in JSON
  bool arrived;     // whether the medium is an image of the new catalog
};
// Every category, in the order in which reports list them.
const std::vector<CategoryInfo>& categories();
const CategoryInfo& infoOf(Category category);
std::optional<Category> categoryOfKey(std::string_view key);

// An error's text as a person reads it: the statement SQLite names is left out (the
// log keeps it at debug level).
std::string readableReason(const std::string& error);

// One medium's fate.
struct Entry {
  Category category = Category::noPath;
  std::optional<std::int64_t> medium;  // the organizer id; nothing when unusable
  std::optional<std::string> path;
  std::optional<std::string> volume;
  std::optional<std::string> detail;
  std::string rowText;  // the raw id as text, to name a medium without a path in the log
};

// Writes ledger rows into a destination catalog during the copy, logging each medium
// that does not arrive once, with its path or its row id. The caller owns the
// transaction. Raises what the destination raises.
class Recorder {
 public:
  explicit Recorder(host::KxSQLiteDatabase& destination);
  void record(const Entry& entry);

 private:
  host::Statement insert_;
};

// Records every medium of the organizer catalog that the walk over convertible media
// never reaches (its volume is not a builtin or network one, or its type is no image or
// video), and the source: its absolute path, size, modification time, content digest
// and media count (a file that cannot be read for its digest is recorded without one).
// Raises what either database raises.
void recordMediaOutsideTheWalk(host::KxSQLiteDatabase& source, const std::string& sourcePath, Recorder& recorder,
                               host::KxSQLiteDatabase& destination);

// The media the walk never reaches, classified as recordMediaOutsideTheWalk does, handed
// to fn one by one (for the probe, which tells before a run what will not convert).
void forEachMediumOutsideTheWalk(host::KxSQLiteDatabase& source, const std::function<void(const Entry&)>& fn);

// A per-image step's finding about one image (its id is the medium's).
struct ImageOutcome {
  std::int64_t image = 0;
  Category category = Category::perImageStep;
  std::string path;
  std::string detail;
};
// Moves the images' ledger rows into their new categories. Images the ledger does not
// know (a catalog made without the copy) change nothing. Raises on an SQL error.
void recordImageOutcomes(host::KxSQLiteDatabase& destination, const std::vector<ImageOutcome>& outcomes);

// The last step: counts the ledger by category, raises when the counts do not add up to
// the organizer's media count or the arrived ones differ from the images of the catalog,
// and stores the counts. A destination without a source record (no copy ran) raises.
void finishLedger(host::KxSQLiteDatabase& destination);
// finishLedger on the catalog at destinationPath, as an upgrade step.
bool finishConversionLedger(const std::string& sourcePath, const std::string& destinationPath,
                            const std::function<bool(double)>& progress);

}  // namespace varnholt::QVLUpgradeConversionLedger
