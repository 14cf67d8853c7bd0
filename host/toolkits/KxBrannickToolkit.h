#pragma once
// The host's catalog-import toolkit ("com.kavro.kx.brannick"): it converts an organizer
// catalog into a temporary host catalog for an import, and tells whether an organizer
// catalog was already imported into a host catalog. Scripts reach it with
// KxToolkitLoader.toolkitRequire("com.kavro.kx.brannick", "MakeValidViaQVLUpgrade.lua")
// and ("com.kavro.kx.brannick", "LibraryUpgradeCatalogUtils.lua").
#include <cstdint>
#include <functional>
#include <string>

#include "host/db/KxSQLiteDatabase.h"

// doQVLImport(request, progressParams) converts request.path into a new host catalog at
// request.dest; request.required and the progress parameters are accepted as the
// importer passes them (this host draws no progress window).

namespace varnholt::host::KxBrannickToolkit {

inline constexpr const char* kToolkitId = "com.kavro.kx.brannick";
inline constexpr const char* kMakeValidFile = "MakeValidViaQVLUpgrade.lua";
inline constexpr const char* kCatalogUtilsFile = "LibraryUpgradeCatalogUtils.lua";

// The sourceKind under which KxImportedCatalog records an imported organizer catalog.
inline constexpr const char* kQVLSourceKind = "qvl";

// The spelling under which an organizer catalog is recorded and looked up: a '\\' path of
// a Windows catalog read on this system mapped to the file it names (fileSystemPath),
// then absolute with "." and ".." and links resolved, so one file is one record however
// it was named.
std::string recordedSourcePath(const std::string& sourcePath);

// Whether the host catalog at `activeCatalogPath` records `sourcePath` as an imported
// organizer catalog: a record of its recordedSourcePath, or of a path that names the same
// file (file identity). An empty active path (no catalog
// open) gives false.
// Raises ScriptError when the active catalog cannot be read: a re-import check that
// cannot look must not say "not imported".
bool hasImportedQVLCatalog(const std::string& sourcePath, const std::string& activeCatalogPath);

// Records in `catalog` (open for writing, inside the caller's transaction) that the
// organizer catalog at `sourcePath` was brought into it with `imageCount` images; the
// record's id comes from nextID, or from SQLite when none is given. Raises ScriptError.
void recordImportedQVLCatalog(KxSQLiteDatabase& catalog, const std::string& sourcePath, std::int64_t imageCount,
                              const std::function<std::int64_t()>& nextID = {});

}  // namespace varnholt::host::KxBrannickToolkit
