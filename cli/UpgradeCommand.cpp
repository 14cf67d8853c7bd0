// varnholt upgrade SRC DEST [--volume LABEL=FOLDER]... [--move OLD=NEW]... [--json]: converts an organizer catalog into a new host
// catalog through KxQVLCatalogFileUpgrade, as the photo application does.
#include <iostream>

#include "cli/CommandPlatform.h"
#include "cli/UpgradeSupport.h"

namespace varnholt::cli {
namespace {

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("upgrade", "Convert a Quorvel Organizer catalog into a new Tolvane catalog");
  auto source = std::make_shared<std::string>();
  auto destination = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto mappings = std::make_shared<PathMappingOptions>();
  sub->add_option("SRC", *source, "The organizer catalog (read only)")->required()->check(nonEmpty());
  sub->add_option("DEST", *destination, "The new catalog file to create")->required()->check(nonEmpty());
  sub->footer(forPlatform("Example: varnholt upgrade ~/Catalog.qvl14db ~/Pictures/Tolvane/Converted.tncat",
                          "Example: varnholt upgrade C:\\Users\\Anna\\Catalog.qvl14db \"C:\\Users\\Anna\\Pictures\\Tolvane Catalogs\\Converted.tncat\""));
  sub->add_flag("--json", *json, "Print the summary as JSON");
  addPathMappingOptions(sub, *mappings);
  return [source, destination, json, mappings](const GlobalOptions& options) {
    Host host(options);
    upgradeAndSummarize(host.L(), *source, *destination, *mappings, *json);
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
