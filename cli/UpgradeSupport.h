#pragma once
// What the upgrade, report and demo commands share: running the conversion through
// KxQVLCatalogFileUpgrade in the script state, drawing its progress, and the summary
// of a new catalog.
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/ProgressLine.h"
#include "host/db/KxSourceSnapshot.h"

namespace varnholt::cli {

struct UpgradeOutcome {
  bool ok = false;
  bool cancelled = false;   // Ctrl-C (or SIGTERM, SIGHUP) asked the run to stop
  std::string error;        // the run's error kind or error text when !ok
  double seconds = 0;
};

// Catches Ctrl-C, a closed terminal and a polite kill (SIGINT, SIGHUP, SIGTERM) for the
// life of the object, restoring the previous handlers after, so that work can stop
// cleanly and remove what it made. interruptStatus() is the exit status the signal asks
// for (128 + its number: 130 for Ctrl-C), or 0 while none came.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};
int interruptStatus();
// True from the moment such a signal arrived in an InterruptScope; for work that watches a flag.
const std::atomic<bool>* interruptFlag();

// Where photos are now: --volume LABEL=FOLDER and --move OLD=NEW, each as often as needed.
struct PathMappingOptions {
  std::vector<std::string> volumes, moves;
  bool empty() const { return volumes.empty() && moves.empty(); }
};
void addPathMappingOptions(CLI::App* sub, PathMappingOptions& options);
// Pushes the mappings as the toolkit takes them ({volumes = {[label] = folder}, moves =
// {[old] = new}}), or nil when there are none. Raises ScriptError (a sentence) for an
// argument that is no NAME=FOLDER or a name given twice.                     [-0, +1]
void pushPathMappings(lua_State* L, const PathMappingOptions& options);
// What the mappings do to the catalog, and the problem that stops a conversion with them
// (empty when none). Raises ScriptError.
struct MappingUse {
  std::string kind, source, target;
  std::int64_t media = 0;
  std::optional<std::int64_t> present;
};
std::vector<MappingUse> pathMappingUses(lua_State* L, const std::string& source, const PathMappingOptions& options,
                                        bool checkFiles, std::string& problem);

// The progress line on stderr, drawn only when stderr is a terminal.
struct ProgressDrawer {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool terminal = stderrIsTerminal();
  bool drew = false;

  // Redraws the line, fitted to the terminal: caption, percentage (none for a negative
  // fraction), times.
  void draw(double fraction, const std::string& caption);
  // Prints a line of its own above the progress line, which stays.
  void line(const std::string& text);
  // Clears the progress line.
  void finish();
};

// Takes the run's one snapshot of the source (host::KxSourceSnapshot), whose statements
// Ctrl-C interrupts; keep it for the whole run, summary included. The problem as one line
// when it cannot be taken, else empty (also for a source that is missing or no file,
// which checkUpgradeArguments names).
std::string snapshotSource(const std::string& source, std::optional<host::KxSourceSnapshot>& snapshot);

// Why `source` cannot be converted, as one line for a person (empty when it can): missing,
// a Tolvane catalog, damaged, locked, or no organizer catalog with convertible media.
std::string sourceProblem(lua_State* L, const std::string& source);

// Checks what a person can get wrong before the run; the text of the first problem
// (one line), or empty.
std::string checkUpgradeArguments(lua_State* L, const std::string& source, const std::string& destination,
                                  const PathMappingOptions& mappings = {});

// Runs upgradeAtPath with a progress function that draws on stderr when it is a
// terminal and answers false once SIGINT, SIGTERM or SIGHUP arrived (the handler is
// installed for the run).
UpgradeOutcome runUpgrade(lua_State* L, const std::string& source, const std::string& destination,
                          const PathMappingOptions& mappings = {});

// Raises CommandError when the run did not make the catalog (status 130 when Ctrl-C stopped it).
void requireSuccess(const UpgradeOutcome& outcome);

// An upgrade as a command runs it: the source's one snapshot, the checks, the run and its
// summary on stdout; `extra`'s fields (an object) join the JSON summary. Raises CommandError.
void upgradeAndSummarize(lua_State* L, const std::string& source, const std::string& destination,
                         const PathMappingOptions& mappings, bool json, const nlohmann::json& extra = nullptr);

// Organizer files that did not arrive, by reason, as the import reports them.
struct FailedFiles {
  std::vector<std::string> unsupported, other;
};

// What a finished catalog records of the organizer catalog it was made from.
struct SourceRecord {
  std::string path;                 // absolute, as it was given to the run
  std::optional<std::int64_t> size;
  std::optional<double> modTime;    // seconds since 1970
  std::string contentHash;          // SHA-256 of the file as read; empty when not recorded
  std::int64_t mediaCount = 0;
};

// Why `source` is not the organizer catalog that `catalog` records as its source, as one
// line (empty when it is): it cannot be read, it changed since, or it is another file. The
// line ends with `ifChanged` or `ifOther`, which say what to do. `cancel` stops the
// digest of the file (host::ScriptError).
std::string recordedSourceProblem(const std::string& source, const std::string& catalog, const SourceRecord& recorded,
                                  const std::string& ifChanged, const std::string& ifOther,
                                  const std::atomic<bool>* cancel = nullptr);

// The words of one ledger category, in report order.
struct CategoryWords {
  std::string key;
  bool arrived = false;
  std::string summary;  // after the count, in the upgrade summary
  std::string heading;  // the report's heading
};
// Every category the ledger knows (QVLUpgradeConversionLedgerCategories.h), in its order.
const std::vector<CategoryWords>& categoryWords();
// The words of `key`; a key this build does not know gets its own name.
CategoryWords wordsOf(const std::string& key);

struct Ledger {
  SourceRecord source;
  std::vector<std::pair<std::string, std::int64_t>> counts;  // every category, in report order
  std::int64_t arrived = 0, accounted = 0;

  // The count of one category (0 for one this ledger does not hold).
  std::int64_t count(const std::string& key) const;
  // {category: count}, as every command's JSON gives them.
  nlohmann::json countsJson() const;
};
// The ledger of a finished catalog. Raises ScriptError with a sentence when the file is
// no finished Tolvane catalog, or one made without a ledger.
Ledger readLedger(const std::string& catalog);

struct CatalogSummary {
  std::int64_t images = 0, videos = 0, folders = 0, keywords = 0, people = 0, faces = 0, albums = 0, stacks = 0;
  Ledger ledger;
  double seconds = 0;
  bool countsRead = false, ledgerRead = false;
  std::vector<std::string> notRead;  // what could not be read, for a person
};
// Counts read from the new catalog (a table it lacks counts 0) and its ledger, as far as
// they can be read: the catalog is finished already, so nothing here fails the run.
// Never raises; notRead says what is missing.
CatalogSummary summarize(const std::string& catalog, double seconds);

// `reportHint`: end with the `varnholt report` line when media did not arrive (not for a
// catalog that is about to be removed).
void printSummary(const CatalogSummary& s, const std::string& catalog, bool json, bool reportHint = true);
nlohmann::json summaryJson(const CatalogSummary& s, const std::string& catalog);
nlohmann::json sourceJson(const SourceRecord& source);

}  // namespace varnholt::cli
