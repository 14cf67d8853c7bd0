// varnholt verify SRC DEST [--json]: audits a converted catalog against the organizer
// catalog it was made from, fact by fact; exit 0 when every fact was kept, 1 otherwise.
#include <chrono>
#include <iostream>

#include "cli/Command.h"
#include "cli/JsonText.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/files/KxFileUtils.h"
#include "tools/CatalogAudit.h"

namespace varnholt::cli {
namespace {

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("verify", "Check that a converted catalog kept every fact of the organizer catalog");
  auto source = std::make_shared<std::string>();
  auto catalog = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  sub->add_option("SRC", *source, "The organizer catalog (read only)")->required();
  sub->add_option("DEST", *catalog, "The Tolvane catalog made from it (read only)")->required();
  sub->add_flag("--json", *json, "Print JSON");
  return [source, catalog, json](const GlobalOptions& options) {
    for (const auto* path : {source.get(), catalog.get()}) {
      if (host::KxFileUtils::exists(*path) != std::optional<std::string>("file")) {
        std::cerr << "varnholt: " << *path << " does not exist\n";
        return kExitFailed;
      }
    }
    const bool sourceIsCatalog =
        host::KxCatalogFile::isFinishedCatalog(*source) || host::KxCatalogFile::isUnfinishedCatalog(*source);
    if (sourceIsCatalog && !host::KxCatalogFile::isFinishedCatalog(*catalog)) {
      std::cerr << "varnholt: " << *source << " is a Tolvane catalog; the organizer catalog comes first: varnholt verify SRC DEST\n";
      return kExitFailed;
    }
    if (!host::KxCatalogFile::isFinishedCatalog(*catalog)) {
      const std::string left = host::KxCatalogFile::unfinishedDestinationProblem(*catalog);
      std::cerr << "varnholt: " << (left.empty() ? *catalog + " is not a finished Tolvane catalog" : left) << "\n";
      return kExitFailed;
    }
    const auto start = std::chrono::steady_clock::now();
    tools::AuditResult result =
        tools::auditConversion(*source, *catalog, {.winEnv = options.settings.winEnv});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (*json) {
      nlohmann::json facts = nlohmann::json::array(), differences = nlohmann::json::array();
      for (const auto& c : result.counts) facts.push_back({{"kind", c.kind}, {"kept", c.kept}, {"expected", c.expected}});
      for (const auto& d : result.differences)
        differences.push_back({{"kind", d.kind}, {"path", d.path}, {"what", d.what}});
      printJson({{"schema", kJsonSchema},
                 {"source", *source},
                 {"catalog", *catalog},
                 {"allKept", result.allKept()},
                 {"facts", facts},
                 {"differences", differences},
                 {"seconds", seconds}});
    } else {
      for (const auto& c : result.counts)
        std::cout << c.kind << " " << formatCount(c.kept) << " of " << formatCount(c.expected) << " kept\n";
      for (const auto& d : result.differences)
        std::cout << "differs: " << d.kind << ": " << (d.path.empty() ? "" : d.path + ": ") << d.what << "\n";
      std::cout << (result.allKept() ? "every fact was kept" : formatCount(static_cast<std::int64_t>(result.differences.size())) +
                                                                   " facts differ")
                << "\n";
    }
    return result.allKept() ? kExitOk : kExitFailed;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
