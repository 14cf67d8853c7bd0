#pragma once
// What the upgrade, report and demo commands share: running the conversion through
// KxQVLCatalogFileUpgrade in the script state, drawing its progress, and the summary
// of a new catalog.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace varnholt::cli {

struct UpgradeOutcome {
  bool ok = false;
  bool cancelled = false;   // Ctrl-C asked the run to stop
  std::string error;        // the run's error kind or error text when !ok
  double seconds = 0;
};

// Checks what a person can get wrong before the run; the text of the first problem
// (one line), or empty.
std::string checkUpgradeArguments(lua_State* L, const std::string& source, const std::string& destination);

// Runs upgradeAtPath with a progress function that draws on stderr when it is a
// terminal and answers false once SIGINT arrived (the handler is installed for the run).
UpgradeOutcome runUpgrade(lua_State* L, const std::string& source, const std::string& destination);

struct FailedFiles {
  std::vector<std::string> unsupported, other;
};
// categorizeFilesThatFailedUpgrade through the module. Raises ScriptError.
FailedFiles categorize(lua_State* L, const std::string& catalog, const std::string& source);

struct CatalogSummary {
  std::int64_t images = 0, videos = 0, folders = 0, keywords = 0, people = 0, faces = 0, albums = 0, stacks = 0;
  std::int64_t notArrived = 0;
  double seconds = 0;
};
// Counts read from the new catalog (a table it lacks counts 0). Raises ScriptError.
CatalogSummary summarize(lua_State* L, const std::string& catalog, const std::string& source, double seconds);

void printSummary(const CatalogSummary& s, const std::string& catalog, bool json);
nlohmann::json summaryJson(const CatalogSummary& s, const std::string& catalog);

}  // namespace varnholt::cli
