#pragma once
// The sample organizer catalog maker: writes a catalog in the organizer's schema with a
// realistic mix of content, the same for the same seed. Its content comes from its own
// generator, never from the converter's code, so that it can catch the converter's faults.
#include <cstdint>
#include <string>
#include <vector>

namespace varnholt::tools {

struct SampleOptions {
  // Number of media rows. A fixed set of hand-made cases comes first (every oddity the
  // converter must survive); generated media fill the rest. Fewer media than the fixed
  // set keep only its first ones.
  std::int64_t media = 200;
  std::uint64_t seed = 1;
  // When set: real small JPEG files (with EXIF) for the JPEG media of the boot volume
  // (drive path "/"), whose stored paths then lie under this folder, plus a few broken
  // files; and the JPEG files of the removable and optical volumes, each below a folder
  // Volumes/<label> of it, as if mounted there now. The folder must not exist or be
  // empty; it is created when missing.
  std::string filesDir;
  // Most generated media on the boot volume (with filesDir: their JPEG files written), as
  // a catalog of this machine's photos; the hand-made cases stay where they are.
  bool mostlyOnThisMachine = false;
  // Leave the catalog in write-ahead-log mode instead of the rollback-journal mode.
  bool walMode = false;
};

// What was written, counted by the generator itself.
// A removable or optical volume whose files were written below a folder.
struct MountedVolume {
  std::string label;   // as the organizer shows it
  std::string folder;  // the folder its stored paths continue from
  std::string type;
  std::int64_t files = 0;
};

struct SampleSummary {
  std::int64_t media = 0;              // media rows
  std::int64_t images = 0;             // MIME type image/... (any letter case)
  std::int64_t videos = 0;             // video/...
  std::int64_t layered = 0;            // the maker's layered image type
  std::int64_t otherTypes = 0;         // audio, documents: never convertible
  std::int64_t convertible = 0;        // convertible type on a builtin or network volume
  std::int64_t offline = 0;            // on removable volumes, any type
  std::int64_t onUnknownVolumes = 0;   // on a volume of an unknown type
  std::int64_t duplicates = 0;         // rows repeating an earlier row's volume and path
  std::int64_t nullPaths = 0;          // rows without full_filepath

  std::int64_t volumes = 0, builtinVolumes = 0, networkVolumes = 0, removableVolumes = 0,
               otherVolumes = 0;
  // Labels of the removable volumes that hold media, in volume id order.
  std::vector<std::string> offlineLabels;
  std::int64_t folders = 0;            // distinct (volume, folder) pairs that hold media

  std::int64_t tags = 0;               // tag_table rows
  std::int64_t keywords = 0;           // tags below "user_ns"
  std::int64_t people = 0;             // tags below "person_ns"
  std::int64_t albums = 0;             // tags below "collection_ns"
  std::int64_t mediaStacks = 0, versionStacks = 0;

  std::int64_t faces = 0;              // "qvl:FaceData" values, malformed ones included
  std::int64_t hidden = 0;             // distinct media linked to a child of "hidden_ns"
  std::int64_t withGPS = 0;            // media with both a latitude and a longitude
  std::int64_t withCaption = 0;

  std::int64_t filesWritten = 0;       // valid JPEG files of the boot volume
  std::int64_t mountedFilesWritten = 0;  // JPEG files of the mounted volumes
  std::vector<MountedVolume> mountedVolumes;  // in volume id order, those with files
  std::int64_t brokenFiles = 0;        // damaged, empty, and a folder in a file's place
  std::string filesRoot;               // the absolute folder the stored file paths start with
};

// Writes a new catalog at outPath, which must not exist: it is written under a temporary
// name beside it and renamed at the end, so a failed run leaves neither a catalog nor files.
// Raises host::ScriptError with a full sentence when outPath exists, a folder cannot be
// written, or SQLite or the image writer fails.
SampleSummary makeSampleCatalog(const std::string& outPath, const SampleOptions& options);

}  // namespace varnholt::tools
