// varnholt upgrade SRC DEST [--json]: converts an organizer catalog into a new host
// catalog through KxQVLCatalogFileUpgrade, as the photo application does.
#include <iostream>

#include "cli/UpgradeSupport.h"

namespace varnholt::cli {
namespace {

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("upgrade", "Convert a Quorvel Organizer catalog into a new Tolvane catalog");
  auto source = std::make_shared<std::string>();
  auto destination = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  sub->add_option("SRC", *source, "The organizer catalog (read only)")->required();
  sub->add_option("DEST", *destination, "The new catalog file to create")->required();
  sub->add_flag("--json", *json, "Print the summary as JSON");
  return [source, destination, json](const GlobalOptions& options) {
    Host host(options);
    if (std::string problem = checkUpgradeArguments(host.L(), *source, *destination); !problem.empty()) {
      std::cerr << "varnholt: " << problem << "\n";
      return kExitFailed;
    }
    UpgradeOutcome outcome = runUpgrade(host.L(), *source, *destination);
    if (!outcome.ok) {
      std::cerr << "varnholt: " << (outcome.cancelled ? "the conversion was canceled" : "the conversion failed: " + outcome.error)
                << "; no catalog was made\n";
      return kExitFailed;
    }
    printSummary(summarize(*destination, outcome.seconds), *destination, *json);
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
