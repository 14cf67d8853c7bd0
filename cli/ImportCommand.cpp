// varnholt import ACTIVE_CATALOG [--onboarding] [--volume LABEL=FOLDER]... [--move OLD=NEW]... [--json]: the
// import dialog in the terminal, as the photo application shows it with ACTIVE_CATALOG open
// (KxQuorvelUpgrade.shouldImport, answered from stdin), then the import of the chosen
// organizer catalog into ACTIVE_CATALOG (KxQuorvelUpgrade.upgradeQVLCatalog on the host's
// event loop), its steps drawn on stderr. Ctrl-C or SIGTERM stops the import at its next
// status (a merge not yet committed is rolled back). The host's shutdown listeners run
// before the command ends, so the temporary catalog of the import is removed; one that
// a killed run left is removed by the next run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/Command.h"
#include "cli/CommandPlatform.h"
#include "cli/FolderSearch.h"
#include "cli/UpgradeSupport.h"
#include "host/app/KxProgress.h"
#include "host/app/TnLogger.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/files/KxOwnedFolder.h"
#include "host/files/KxPathUtils.h"
#include "host/threads/KxEventLoop.h"
#include "host/catalog/KxImportFromCatalog.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/db/KxSourceSnapshot.h"
#include "host/threads/KxShutdown.h"
#include "host/files/KxPlatformFiles.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

// Runs the host's shutdown listeners when the command leaves, whatever the path.
class ShutdownOnExit {
 public:
  explicit ShutdownOnExit(lua_State* L) : L_(L) {}
  ~ShutdownOnExit() { host::KxShutdown::runShutdownListeners(L_); }
  ShutdownOnExit(const ShutdownOnExit&) = delete;
  ShutdownOnExit& operator=(const ShutdownOnExit&) = delete;

 private:
  lua_State* L_;
};

// The host's progress window on the terminal: the title, hint and link of the steps once,
// then one line per step, redrawn at most 12 times a second, kept with its time when the
// step ends. The user's Ctrl-C (or a SIGTERM) is the window's cancel button.
class TerminalProgress {
 public:
  explicit TerminalProgress(lua_State* L) : presenter_(host::KxProgress::presenterOf(L)) {
    presenter_.beginStep = [this](const host::KxProgress::StepParams& p) { begin(p); };
    presenter_.status = [this](double fraction, const std::string& detail) { status(fraction, detail); };
    presenter_.endStep = [this](bool completed) { end(completed); };
    presenter_.cancelRequested = [] { return interruptStatus() != 0; };
  }
  ~TerminalProgress() {
    drawer_.finish();
    presenter_ = {};
  }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

 private:
  using Clock = std::chrono::steady_clock;

  void begin(const host::KxProgress::StepParams& p) {
    step_ = p;
    shown_ = false;
    started_ = Clock::now();
    if (!p.initiallyInvisible) show();
  }
  void show() {
    shown_ = true;
    if (!headed_ || !step_.progressScope) {
      headed_ = true;
      if (!step_.title.empty()) drawer_.line(step_.title);
      if (step_.hintLines > 0 && !step_.hint.empty()) drawer_.line(step_.hint.substr(0, step_.hint.find('\n')));
      if (!step_.urlTarget.empty()) {
        // An OSC 8 hyperlink: terminals that know it make the text clickable.
        const std::string text = step_.urlText.empty() ? step_.urlTarget : step_.urlText;
        drawer_.line("\033]8;;" + step_.urlTarget + "\033\\" + text + "\033]8;;\033\\: " + step_.urlTarget);
      }
    }
    drawer_.start = started_;
    drawer_.draw(step_.numericProgressHint ? 0 : -1, step_.message);
    lastDraw_ = Clock::now();
  }
  void status(double fraction, const std::string& detail) {
    if (!shown_) show();
    auto now = Clock::now();
    if (now - lastDraw_ < std::chrono::milliseconds(83)) return;
    lastDraw_ = now;
    const std::string caption = detail.empty() ? step_.message : step_.message + " - " + detail;
    drawer_.draw(step_.numericProgressHint ? fraction : -1, caption);
  }
  void end(bool completed) {
    if (!shown_) return;
    char taken[48];
    std::snprintf(taken, sizeof taken, "%.1f s", std::chrono::duration<double>(Clock::now() - started_).count());
    drawer_.finish();  // the ended step's status line would stay under its own last line
    drawer_.line(step_.message + (completed ? std::string("  done in ") + taken : std::string("  stopped")));
    shown_ = false;
  }

  host::KxProgress::Presenter& presenter_;
  ProgressDrawer drawer_;
  host::KxProgress::StepParams step_;
  bool shown_ = false, headed_ = false;
  Clock::time_point started_ = Clock::now(), lastDraw_ = Clock::now();
};

// Number field of the table on top of the stack, 0 when absent.
std::int64_t field(lua_State* L, const char* name) {
  lua_getfield(L, -1, name);
  auto n = static_cast<std::int64_t>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return n;
}

// The files of the result's warnings table ({unsupported = {...}, other = {...}}) on
// top of the stack, by category.
FailedFiles warningsOf(lua_State* L) {
  FailedFiles out;
  lua_getfield(L, -1, "warnings");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "unsupported");
    out.unsupported = lua::toStringArray(L, -1);
    lua_getfield(L, -2, "other");
    out.other = lua::toStringArray(L, -1);
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
  return out;
}

// Without --paths a list of files shows this many, as `report` shows folders.
constexpr size_t kPathsShown = 10;

void printFiles(const std::string& heading, const std::vector<std::string>& files, bool all) {
  if (files.empty()) return;
  std::cout << "  " << heading << "\n";
  for (size_t i = 0; i < files.size(); ++i) {
    if (!all && i == kPathsShown) {
      std::cout << "    … and " << formatCount(static_cast<std::int64_t>(files.size() - i))
                << " more (--paths lists every file)\n";
      break;
    }
    std::cout << "    " << files[i] << "\n";
  }
}

// The files of the media that did not arrive as they were, by the ledger's category, from
// the converted catalog: the same media the counts above count.
void printLedgerPaths(const std::string& catalog, bool all) {
  std::map<std::string, std::vector<std::string>> byCategory;
  try {
    host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
    for (const auto& row : db.gatherArrayOfArray(
             "SELECT category, path, medium FROM KxConversionLedger WHERE category NOT IN ( 'image', 'video' ) "
             "ORDER BY category, path"))
      byCategory[row.at(0).toString()].push_back(row.at(1).text() ? *row.at(1).text()
                                                                  : "(no path), medium " + row.at(2).toString());
  } catch (const host::ScriptError& e) {
    host::TnLogger("varnholt").warn("cannot list the ledger of the import", e.what());
    return;
  }
  for (const auto& w : categoryWords())
    if (auto it = byCategory.find(w.key); it != byCategory.end())
      printFiles(w.heading + " (" + formatCount(static_cast<std::int64_t>(it->second.size())) + "):", it->second, all);
}

// Why the first-run prompt was not shown, from the rule that kept it away.
std::string onboardingSkipped(const GlobalOptions& options, const std::string& rule) {
  const std::string rest = "; nothing was imported";
  if (rule == "noCandidate") {
    return "the first-run prompt does not apply: no Quorvel Organizer catalog was found (" +
           whereToLookSettings(options) + "; `varnholt locate` shows where it looked); run without --onboarding to browse to one" +
           rest;
  }
  if (rule == "turnedOff") {
    const std::string& file = options.settings.userPreferencesFile;
    return "the first-run prompt is turned off (\"Don't show again\" was ticked; " +
           (file.empty() ? std::string("the preferences keep it") : file + " keeps it") +
           "); run without --onboarding to import anyway" + rest;
  }
  if (rule == "importedBefore")
    return "the first-run prompt does not apply: a Quorvel Organizer catalog was imported before; run without "
           "--onboarding to import another" + rest;
  return "the first-run prompt does not apply; run without --onboarding to import anyway" + rest;
}

int runImport(const GlobalOptions& options, const std::string& activeArg, bool onboarding, bool json, bool paths,
              const PathMappingOptions& givenMappings, const std::vector<std::string>& search) {
  PathMappingOptions mappings = givenMappings;  // with what --search finds for sure
  nlohmann::json searchOut = nullptr;
  if (host::KxCatalogFile::isLockedByAnotherProgram(activeArg))
    throw CommandError("the catalog " + activeArg + " is locked by another program; close it and try again");
  if (!host::KxCatalogFile::isFinishedCatalog(activeArg))
    throw CommandError(activeArg + " is not a finished Tolvane catalog; nothing was imported");
  std::error_code ec;
  const std::string active = host::platform::pathText(std::filesystem::absolute(host::platform::fsPath(activeArg), ec));
  // What a killed import left in the temp folder goes first; a running import's stays.
  if (auto temp = host::KxPathUtils::getStandardFilePath("temp")) host::KxOwnedFolder::removeAbandonedIn(*temp);
  Host hostApp(options);
  lua_State* L = hostApp.L();
  // Made before the shutdown listeners' guard, so that it still holds while they run.
  std::optional<InterruptScope> interrupts;
  std::optional<host::KxSourceSnapshot> snapshot;
  ShutdownOnExit shutdown(L);
  host::scriptContext(L).moduleState<host::KxImportFromCatalog::ActiveCatalog>().path = active;

  lua::StackGuard guard(L);
  std::string chosen;
  try {
    host::pushModule(L, "KxQuorvelUpgrade");
    lua_getfield(L, -1, "shouldImport");
    lua_pushboolean(L, onboarding);
    lua::protectedCall(L, 1, 2);
    if (lua_type(L, -2) != LUA_TSTRING) {
      const std::string rule = lua_type(L, -1) == LUA_TSTRING ? lua::toText(L, -1) : std::string();
      throw CommandError(onboarding && !rule.empty() ? onboardingSkipped(options, rule)
                                                     : "no catalog was chosen; nothing was imported");
    }
    chosen = lua::toText(L, -2);
    lua_pop(L, 2);
    // The dialog may have stayed open for long: another program may hold the catalog now.
    try {
      host::KxImportFromCatalog::checkCanImportInto(active);
    } catch (const host::ScriptError& e) {
      throw CommandError(e.what());
    }
    if (!search.empty()) {
      FolderSearch found = searchFolders(L, chosen, mappings, search);
      std::ostream& out = json ? std::cerr : std::cout;
      printSearch(out, found, "");
      applySureFindings(out, found, mappings);
      searchOut = searchJson(found);
    }
    if (!mappings.empty()) {
      std::string problem;
      pathMappingUses(L, chosen, mappings, false, problem);
      if (!problem.empty()) throw CommandError(problem + "; nothing was imported");
    }
    // The conversion reads this snapshot, whose statements stop at Ctrl-C: a long read of
    // the organizer catalog does not delay the cancel to its end.
    if (std::string problem = snapshotSource(chosen, snapshot); !problem.empty())
      throw CommandError(problem + "; nothing was imported");
    interrupts.emplace();
    TerminalProgress progress(L);
    lua_getfield(L, -1, "upgradeQVLCatalog");
    lua_pushlstring(L, chosen.data(), chosen.size());
    pushPathMappings(L, mappings);
    lua::protectedCall(L, 2, 0);
    auto loop = host::eventLoopOf(L);
    while (loop->runPending(L) > 0) {
    }
    lua_getfield(L, -1, "privateExports");
    lua_getfield(L, -1, "importOutcome");
    lua::protectedCall(L, 0, 1);
  } catch (const host::ScriptError& e) {
    throw CommandError(std::string("the import failed: ") + e.what());
  }
  lua_getfield(L, -1, "lastImport");
  if (!lua_istable(L, -1) && interruptStatus() != 0)
    throw CommandError("the import was canceled; nothing was imported", interruptStatus());
  if (lua_istable(L, -1) && interruptStatus() != 0)
    std::cerr << "varnholt: the import was complete before the cancel arrived; it is kept\n";
  if (!lua_istable(L, -1)) {
    lua_getfield(L, -2, "lastImportError");
    throw CommandError("the import of " + chosen + " failed: " +
                       (lua_isstring(L, -1) ? lua::toText(L, -1) : std::string("nothing was merged")));
  }
  const std::int64_t images = field(L, "images"), skipped = field(L, "skippedImages"),
                     added = field(L, "keywordsAdded"), reused = field(L, "keywordsReused"),
                     collections = field(L, "collections"), faces = field(L, "faces");
  const FailedFiles notArrived = warningsOf(L);
  // The converted catalog (still there until the shutdown listeners run) tells every
  // organizer medium's fate.
  lua_getfield(L, -1, "mergedCatalog");
  const std::string merged = lua_type(L, -1) == LUA_TSTRING ? lua::toText(L, -1) : std::string();
  lua_pop(L, 1);
  std::optional<Ledger> ledger;
  try {
    if (!merged.empty()) ledger = readLedger(merged);
  } catch (const host::ScriptError& e) {
    host::TnLogger("varnholt").warn("cannot read the ledger of the import", e.what());
  }
  nlohmann::json ledgerJson = nullptr;
  if (ledger)
    ledgerJson = {{"media", ledger->source.mediaCount}, {"arrived", ledger->arrived}, {"categories", ledger->countsJson()}};
  if (json) {
    printJson({{"catalog", active},
               {"source", chosen},
               {"images", images},
               {"skippedImages", skipped},
               {"keywordsAdded", added},
               {"keywordsReused", reused},
               {"collections", collections},
               {"faces", faces},
               {"filesNotArrived", notArrived.unsupported.size() + notArrived.other.size()},
               {"unsupportedFiles", notArrived.unsupported},
               {"otherFailedFiles", notArrived.other},
               {"conversion", ledgerJson},
               {"search", searchOut},
               {"moves", mappings.moves}});
  } else {
    std::cout << "Imported " << chosen << " into " << active << "\n";
    if (ledger) {
      std::cout << "  " << formatCount(ledger->arrived) << " of " << formatCount(ledger->source.mediaCount)
                << " photos and videos arrived in the conversion\n";
      for (const auto& [key, n] : ledger->counts)
        if (n != 0 && key != "image" && key != "video")
          std::cout << "    " << formatCount(n) << " " << wordsOf(key).summary << "\n";
    }
    // The merge's own counts: of the images the conversion brought, those the catalog took.
    std::cout << "  merged into the catalog:\n"
              << "    images added:          " << formatCount(images) << "\n"
              << "    images already there:  " << formatCount(skipped)
              << (skipped > 0 ? " (photos at these paths were in the catalog already; they are left as they were)" : "")
              << "\n"
              << "    keywords added:        " << formatCount(added) << "\n"
              << "    keywords shared:       " << formatCount(reused) << "\n"
              << "    collections added:     " << formatCount(collections) << "\n"
              << "    faces added:           " << formatCount(faces) << "\n";
    if (!merged.empty()) printLedgerPaths(merged, paths);
    else {
      printFiles("files that did not arrive, of a kind Tolvane does not take:", notArrived.unsupported, paths);
      printFiles("files that did not arrive for another reason:", notArrived.other, paths);
    }
  }
  return kExitOk;
}

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand(
      "import", "Ask which Quorvel Organizer catalog to import (answers from stdin) and merge it into a Tolvane catalog");
  auto active = std::make_shared<std::string>();
  auto onboarding = std::make_shared<bool>(false);
  auto json = std::make_shared<bool>(false);
  auto mappings = std::make_shared<PathMappingOptions>();
  sub->add_option("ACTIVE_CATALOG", *active, "The Tolvane catalog to import into (the open catalog)")
      ->required()
      ->check(nonEmpty());
  sub->footer(forPlatform("Example: varnholt --registry-file user.reg import \"$HOME/Pictures/Tolvane/Tolvane Catalog.tncat\"",
                          "Example: varnholt import \"C:\\Users\\Anna\\Pictures\\Tolvane\\Tolvane Catalog.tncat\""));
  sub->add_flag("--onboarding", *onboarding, "Show the dialog as the first-run prompt (skipped when it does not apply)");
  sub->add_flag("--json", *json, "Print the summary as JSON");
  addPathMappingOptions(sub, *mappings);
  auto search = std::make_shared<std::vector<std::string>>();
  addSearchOption(sub, *search);
  auto paths = std::make_shared<bool>(false);
  sub->add_flag("--paths", *paths, "List every file that did not arrive as it was, not only the first ones");
  return [active, onboarding, json, paths, mappings, search](const GlobalOptions& options) {
    return runImport(options, *active, *onboarding, *json, *paths, *mappings, *search);
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
