// varnholt upgrade SRC DEST [--volume LABEL=FOLDER]... [--move OLD=NEW]... [--search DIR...] [--json]: converts an
// organizer catalog into a new host catalog through KxQVLCatalogFileUpgrade, as the photo application does.
#include <iostream>

#include "cli/CommandPlatform.h"
#include "cli/FolderSearch.h"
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
  auto search = std::make_shared<std::vector<std::string>>();
  addSearchOption(sub, *search);
  return [source, destination, json, mappings, search](const GlobalOptions& options) {
    Host host(options);
    PathMappingOptions inEffect = *mappings;
    nlohmann::json extra = nullptr;
    if (!search->empty()) {
      // The source's own problems first: a search of a file that is no catalog says nothing.
      if (std::string problem = sourceProblem(host.L(), *source); !problem.empty()) throw CommandError(problem);
      FolderSearch found;
      try {
        found = searchFolders(host.L(), *source, *mappings, *search);
      } catch (const kx::ScriptError& e) {
        throw CommandError(e.what(), kExitUsage);
      }
      // The summary's JSON stays the one document on stdout; the search is told on stderr then.
      std::ostream& out = *json ? std::cerr : std::cout;
      printSearch(out, found, "");
      applySureFindings(out, found, inEffect);
      extra = {{"search", searchJson(found)}, {"moves", inEffect.moves}};
    }
    upgradeAndSummarize(host.L(), *source, *destination, inEffect, *json, extra);
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
