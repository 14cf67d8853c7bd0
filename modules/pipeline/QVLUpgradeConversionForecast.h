#pragma once
// What a conversion of an organizer catalog will make of its media, told before any run
// in the conversion ledger's categories: the probe counts as the ledger will. The copy's
// own rules decide (the walk's skips, the folder rule, file names and extensions, one
// file per name in a folder); what only a run can find out (a file missing or
// unreadable, a record the catalog refuses, a per-image step that drops an image) is
// counted as arriving.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/source/QVLUpgradeConversionLedgerCategories.h"
#include "modules/source/QVLUpgradePathMappings.h"
#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeConversionForecast {

struct Forecast {
  std::int64_t media = 0;   // every medium of the organizer catalog
  std::int64_t arrive = 0;  // will be images of the new catalog
  std::int64_t photos = 0, videos = 0;  // of those, by type
  // Per category, in the order of QVLUpgradeConversionLedger::categories(); the arrived
  // categories stay 0 (which of them only a run tells).
  std::array<std::int64_t, QVLUpgradeConversionLedger::kCategories.size()> notArriving{};
};

// For paths the walk hands on (in its order), whether each will be an image of the new
// catalog by the copy's rules, and the category of those that will not.
std::vector<std::optional<QVLUpgradeConversionLedger::Category>> placementOf(lua_State* L,
                                                                            const std::vector<std::string>& paths);

// Reads the catalog as the copy would with these mappings. Raises what the database raises.
Forecast conversionForecast(client::KxSQLiteDatabase& source, const QVLUpgradePathMappings::PathMappings& mappings);

}  // namespace varnholt::QVLUpgradeConversionForecast
