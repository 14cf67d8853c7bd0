#pragma once
// The host's import-from-catalog: merges a finished host catalog (the temporary catalog
// that an organizer import converted) into the active catalog.
#include <cstdint>
#include <functional>
#include <string>

#include "host/script/ScriptError.h"

namespace varnholt::host::KxImportFromCatalog {

// The catalog open in the host (KxLibrary.activeCatalog), one per script state; empty: none.
struct ActiveCatalog {
  std::string path;
};

// The registry field of a script state where KxImportFromCatalog keeps the result table
// of its last merge (the command reads it for its summary).
inline constexpr const char* kLastImportKey = "varnholt.lastImport";

// The two stages a merge reports: checking the catalogs, then copying the rows.
enum class MergeStage { preparing, merging };

struct MergeOptions {
  std::string srcQVLCatalogPath;  // the organizer catalog recorded as imported; empty: none
  // Called at each status: (preparing, -1) before the checks, then (merging, fraction of
  // the rows copied) every few hundred rows. Answering false stops the merge before it
  // commits: it is rolled back and raises MergeCanceled. Empty: never stops.
  std::function<bool(MergeStage, double fraction)> progress = nullptr;
};

// The error of a merge that was asked to stop; nothing of it was written.
class MergeCanceled : public ScriptError {
 public:
  MergeCanceled() : ScriptError("the import was canceled; nothing was merged") {}
};

struct MergeResult {
  std::int64_t images = 0;          // images added
  std::int64_t skippedImages = 0;   // images whose file the active catalog already has
  std::int64_t keywordsAdded = 0, keywordsReused = 0;
  std::int64_t collections = 0, faces = 0, folderStacks = 0, collectionStacks = 0;
};

// Refuses, with a sentence for the user, a catalog that another program holds locked
// ("... locked by another program; close it and try again") or that is no finished host
// catalog. Raises ScriptError.
void checkCanImportInto(const std::string& activeCatalogPath);

// Adds every image of `sourceCatalogPath` (opened read only) to the host catalog at
// `activeCatalogPath` with its file, folder, per-image rows, keywords, faces, collections
// and stacks, under fresh identifiers from the active catalog's entity counter, in one
// transaction (options.progress may stop it before the commit); then refreshes the
// keyword statistics, which no longer stops. Root folders are matched by
// absolutePath, folders by pathFromRoot, keywords by their name path under the root
// keyword; matches are reused. An image whose file (folder and name, letter case aside)
// is already in the active catalog is skipped with everything that hangs on it. With
// options.srcQVLCatalogPath set the organizer catalog is recorded as imported.
// Raises ScriptError, with nothing written, when checkCanImportInto refuses the active
// catalog, when either catalog is not a finished host
// catalog of this schema, when they are the same file, when the organizer catalog was
// already imported, or when reading or writing fails.
MergeResult mergeCatalog(const std::string& sourceCatalogPath, const std::string& activeCatalogPath,
                         const MergeOptions& options);

}  // namespace varnholt::host::KxImportFromCatalog
