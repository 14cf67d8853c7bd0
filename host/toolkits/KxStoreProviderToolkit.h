#pragma once
// The host's store-provider toolkit ("com.kavro.kx.store_provider"): its shared
// upgraders, of which conversions use the keyword statistics. Scripts reach them with
// KxToolkitLoader.toolkitRequire("com.kavro.kx.store_provider", "sharedUpgraders.lua").
#include <optional>
#include <string>

#include "host/catalog/KxCatalogUpgrade.h"

namespace varnholt::host::KxStoreProviderToolkit {

inline constexpr const char* kToolkitId = "com.kavro.kx.store_provider";
inline constexpr const char* kSharedUpgradersFile = "sharedUpgraders.lua";

// Recomputes the keyword statistics of the host catalog at `destination`: for every
// keyword the number of distinct images that carry it, in KxLibraryKeywordStatistics
// and in the keyword's imageCountCache, in one transaction. `source` is not read.
// Reports 0, 0.5 (inside the transaction, between the counts and the cache) and 1; its
// answers do not stop the step. Returns true; raises ScriptError when the catalog cannot be opened or written.
std::optional<bool> initKeywordStats(const std::string& source, const std::string& destination,
                                     const KxCatalogUpgrade::StepProgress& progress);

}  // namespace varnholt::host::KxStoreProviderToolkit
