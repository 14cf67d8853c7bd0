// varnholt verify SRC DEST [--paths] [--json]: audits a converted catalog against the
// organizer catalog it was made from, fact by fact and both ways; exit 0 when every fact
// was kept and none added, 1 otherwise, 128 + the signal's number when one stopped it.
#include <chrono>
#include <iostream>
#include <map>

#include "cli/Command.h"
#include "cli/JsonText.h"
#include "cli/UpgradeSupport.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxCatalogUpgrade.h"
#include "host/files/KxFileUtils.h"
#include "tools/CatalogAudit.h"

namespace varnholt::cli {
namespace {

// Without --paths the text shows this many differences of each kind.
constexpr std::int64_t kDifferencesShown = 20;

// CLI11 writes into the option variables while parsing, after this function has returned, so they
// live in shared pointers; the runner captures these by value and keeps them alive until it is
// called.
Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("verify", "Check that a converted catalog kept every fact of the organizer catalog");
  auto source = std::make_shared<std::string>();
  auto catalog = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto paths = std::make_shared<bool>(false);
  sub->add_option("SRC", *source, "The organizer catalog (read only)")->required();
  sub->add_option("DEST", *catalog, "The Tolvane catalog made from it (read only)")->required();
  sub->add_flag("--paths", *paths, "List every fact that differs, not only the first of each kind");
  sub->add_flag("--json", *json, "Print JSON (every fact that differs)");
  sub->footer("Example: varnholt verify Catalog.qvl14db Converted.tncat");
  return [source, catalog, json, paths](const GlobalOptions& options) {
    // Comparing against an optional holding "file" makes a path without an answer fail the same
    // way as one that is something other than a file.
    for (const auto* path : {source.get(), catalog.get()}) {
      if (host::KxFileUtils::exists(*path) != std::optional<std::string>("file"))
        throw CommandError(*path + " does not exist");
    }
    // An unfinished catalog in first place also counts as a sign of swapped arguments. Two
    // finished ones pass this test and are left to the comparison with the recorded source below.
    const bool sourceIsCatalog =
        host::KxCatalogFile::isFinishedCatalog(*source) || host::KxCatalogFile::isUnfinishedCatalog(*source);
    if (sourceIsCatalog && !host::KxCatalogFile::isFinishedCatalog(*catalog))
      throw CommandError(*source + " is a Tolvane catalog; the organizer catalog comes first: varnholt verify SRC DEST");
    if (!host::KxCatalogFile::isFinishedCatalog(*catalog)) {
      const std::string left = host::KxCatalogFile::unfinishedDestinationProblem(*catalog);
      throw CommandError(left.empty() ? *catalog + " is not a finished Tolvane catalog" : left);
    }
    // Read before the audit because its source record is what SRC is compared with; a catalog
    // without a readable ledger stops here.
    Ledger ledger;
    try {
      ledger = readLedger(*catalog);
    } catch (const host::ScriptError& e) {
      throw CommandError(e.what());
    }
    // The reported time covers the digest of the source as well as the audit.
    const auto start = std::chrono::steady_clock::now();
    tools::AuditResult result;
    {
      // The signal handlers are in place for this block only. Each canceled() is built inside it,
      // while interruptStatus() still belongs to this scope, so Ctrl-C ends with status 130.
      InterruptScope interrupts;
      auto canceled = [] { return CommandError("the check was canceled", interruptStatus()); };
      // The catalog names its source: another file would differ in every fact.
      std::string problem;
      // A mismatch comes back as text, whereas stopping the digest raises, which is why a
      // ScriptError here is reported as a cancellation.
      try {
        problem = recordedSourceProblem(*source, *catalog, ledger.source, "convert it again to verify it",
                                        "verify it against that one", interruptFlag());
      } catch (const host::ScriptError&) {
        throw canceled();
      }
      if (!problem.empty()) throw CommandError(problem);
      tools::AuditOptions audit;
      audit.winEnv = options.settings.winEnv;
      audit.cancel = interruptFlag();
      // The predicate turns false once a signal has arrived, so the hold can see that the run
      // should stop.
      audit.onPhase = [](std::string_view phase) {
        host::KxCatalogUpgrade::holdIfAsked("verify-" + std::string(phase), [] { return interruptStatus() == 0; });
      };
      try {
        result = tools::auditConversion(*source, *catalog, audit);
      } catch (const tools::AuditCanceled&) {
        throw canceled();
      } catch (const host::ScriptError& e) {
        // A signal may also surface as an ordinary script error; the status is checked first so
        // that the exit code stays the signal's.
        if (interruptStatus() != 0) throw canceled();
        throw CommandError(e.what());
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (*json) {
      nlohmann::json facts = nlohmann::json::array(), differences = nlohmann::json::array();
      for (const auto& c : result.counts)
        facts.push_back({{"kind", c.kind}, {"kept", c.kept}, {"expected", c.expected}, {"added", c.added}});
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
        std::cout << c.kind << " " << formatCount(c.kept) << " of " << formatCount(c.expected) << " kept"
                  << (c.added > 0 ? ", " + formatCount(c.added) + " added" : std::string()) << "\n";
      // Every difference is counted, even when it is not printed. With 25 of one kind and no
      // --paths, 20 lines appear and the loop below adds "… and 5 more".
      std::map<std::string, std::int64_t> ofKind;
      for (const auto& d : result.differences) {
        const std::int64_t n = ++ofKind[d.kind];
        if (*paths || n <= kDifferencesShown)
          std::cout << "differs: " << d.kind << ": " << (d.path.empty() ? "" : d.path + ": ") << d.what << "\n";
      }
      for (const auto& [kind, n] : ofKind)
        if (!*paths && n > kDifferencesShown)
          std::cout << "… and " << formatCount(n - kDifferencesShown) << " more " << kind
                    << " differ (--paths or --json lists every one)\n";
      std::cout << (result.allKept() ? "every fact was kept" : formatCount(static_cast<std::int64_t>(result.differences.size())) +
                                                                   " facts differ")
                << "\n";
    }
    return result.allKept() ? kExitOk : kExitFailed;
  };
}

// Initializing this constant registers the command before main runs; the value itself carries
// nothing.
const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
