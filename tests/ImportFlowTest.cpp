// The import flow: the import dialog (onboarding rules, browsing, the re-import warning),
// the import task with its temporary catalog, and `varnholt import`.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <sstream>

#include "host/toolkits/KxBrannickToolkit.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/app/KxDialogs.h"
#include "host/app/KxProgress.h"
#include "host/threads/KxEventLoop.h"
#include "host/catalog/KxImportFromCatalog.h"
#include "host/files/KxOwnedFolder.h"
#include "host/app/KxPreferences.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/threads/KxShutdown.h"
#include "host/script/LuaSupport.h"
#include "tests/ScriptedDialogs.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace fs = std::filesystem;

extern char** environ;

namespace varnholt::test {
namespace {

// A finished catalog with nothing in it yet, the simplest active catalog.
bool finishedEmptyCatalog(const std::string& path) {
  if (!host::KxCatalogFile::createAtPath(path)) return false;
  host::KxCatalogFile::markFinished(path);
  return true;
}

// A toolkit state with an open (empty, finished) host catalog, its own preferences and
// temp folder, whose dialogs read `answers` and print into a transcript.
class ImportSession : public ScriptedDialogs {
 public:
  explicit ImportSession(const std::string& answers) : ScriptedDialogs(answers) {
    savedTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    fs::create_directories(dir_.path() / "tmp");
    setenv("TMPDIR", dir_.file("tmp").c_str(), 1);
    active_ = dir_.file("active.tncat");
    EXPECT_TRUE(finishedEmptyCatalog(active_));
    host::scriptContext(state_.L()).moduleState<host::KxImportFromCatalog::ActiveCatalog>().path = active_;
  }
  ~ImportSession() {
    if (savedTmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", savedTmp_.c_str(), 1);
  }

  const std::string& active() const { return active_; }

  std::string catalog(const std::string& folder, const std::string& file = "catalog.qvl14db", bool files = false) {
    return sampleCatalog(folder, file, 20, files);
  }
  void recordImported(const std::string& source) {
    host::KxSQLiteDatabase db(active_, host::OpenMode::readWrite);
    db.exec("INSERT INTO KxImportedCatalog ( sourceKind, sourcePath ) VALUES ( ?, ? )",
            host::KxBrannickToolkit::kQVLSourceKind, source);
  }
  // askAboutImport(candidates, onboarding) as text.
  std::string askAboutImport(const std::string& candidates, bool onboarding) {
    return state_.eval("require('QuorvelUpgradeUI').askAboutImport(" + candidates + ", " +
                       (onboarding ? "true" : "false") + ")");
  }
  // The recorded notifications, "channel:event:extra" joined by ",".
  std::string notifications() {
    return state_.eval(
        "(function() local out = {} for _, n in ipairs(import('KxObservations').recordedNotifications()) do "
        "out[#out + 1] = table.concat({ tostring(n[1]), tostring(n[2]), tostring(n[3]) }, ':') end "
        "return table.concat(out, ',') end)()");
  }
  int blackouts() { return host::scriptContext(state_.L()).moduleState<host::KxDialogs::ApplicationRequests>().promptBlackouts; }

  // Runs upgradeQVLCatalog(source) to its end on the event loop.
  void runImport(const std::string& source) {
    lua_State* L = state_.L();
    state_.state().run("import('KxQuorvelUpgrade').upgradeQVLCatalog(" + lq(source) + ")");
    auto loop = host::eventLoopOf(L);
    while (loop->runPending(L) > 0) {
    }
  }
  std::string lastImportError() {
    return state_.eval("import('KxQuorvelUpgrade').privateExports.importOutcome().lastImportError");
  }

 private:
  std::string savedTmp_;
  std::string active_;
};

struct OnboardingCase {
  const char* name;
  bool candidate;
  const char* preference;  // set to true before asking, or null
  const char* rule;        // the rule that keeps the prompt away
};
const OnboardingCase kOnboarding[] = {
    {"NoCandidate", false, nullptr, "noCandidate"},
    {"TurnedOff", true, "KxImport_QVL_TurnOffDialog", "turnedOff"},
    {"ImportedAtLeastOnce", true, "KxImport_QVL_ImportedAtleastOnce", "importedBefore"},
};
class OnboardingImportDialog : public testing::TestWithParam<OnboardingCase> {};

TEST_P(OnboardingImportDialog, AnswersFalseAndShowsNothing) {
  const auto& c = GetParam();
  ImportSession session("2\n");
  std::string candidates = "{}";
  if (c.candidate) candidates = "{ { '14.0', { " + lq(session.catalog("Mine")) + " } } }";
  if (c.preference) host::userPreferences().set(c.preference, true);
  EXPECT_EQ(session.state().eval("(function() local chosen, rule = require('QuorvelUpgradeUI').askAboutImport(" +
                                 candidates + ", true) return tostring(chosen) .. '|' .. tostring(rule) end)()"),
            std::string("false|") + c.rule);
  EXPECT_EQ(session.transcript(), "");
  EXPECT_EQ(session.notifications(), "");
}
INSTANTIATE_TEST_SUITE_P(Rules, OnboardingImportDialog, testing::ValuesIn(kOnboarding),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OnboardingImportDialog, ShowsWhenACandidateQualifies) {
  ImportSession session("\n3\n");
  const std::string path = session.catalog("Mine");
  EXPECT_EQ(session.askAboutImport("{ { '14.0', { " + lq(path) + " } } }", true), "false");
  EXPECT_NE(session.transcript().find("Would you like to import from your Quorvel catalog?"), std::string::npos);
  EXPECT_EQ(session.notifications(), "QVLImportCatalogOnboardingUI:QVLImportCatalogUIDialogDismissed:false");
  EXPECT_EQ(session.blackouts(), 0);
}

TEST(ImportDialog, BrowsingToAValidCatalogAddsAndSelectsItWithItsVersionsLabel) {
  ImportSession session("");
  const std::string path = session.catalog("Old Photos", "catalog.qvl8db");
  ImportSession answered("1\n" + path + "\n\n2\n");
  EXPECT_EQ(answered.askAboutImport("{}", false), path);
  EXPECT_NE(answered.transcript().find("Old Photos (QVL8)"), std::string::npos);
  EXPECT_EQ(answered.notifications(),
            "QVLImportCatalogUI:BrowseCatalogDialogDismissed:true,QVLImportCatalogUI:QVLImportCatalogUIDialogDismissed:true");
}

TEST(ImportDialog, BrowsingToACatalogInThePopupOnlySelectsIt) {
  ImportSession session("");
  const std::string a = session.catalog("A"), b = session.catalog("B");
  // The popup asks first (keep 1), then Browse... to B, keep its selection, Import.
  ImportSession answered("\n1\n" + b + "\n\n2\n");
  EXPECT_EQ(answered.askAboutImport("{ { '14.0', { " + lq(a) + ", " + lq(b) + " } } }", false), b);
  EXPECT_EQ(answered.transcript().find("3) "), answered.transcript().find("3) Cancel"));
}

struct InvalidCase {
  const char* name;
  const char* file;
  bool sample;  // a real organizer catalog under that name
};
const InvalidCase kInvalid[] = {
    {"NoDatabase", "notes.qvl14db", false},
    {"Version6CannotBeBrowsed", "catalog.qvldb", true},
    {"UnknownExtension", "catalog.db", true},
};
class ImportDialogInvalidBrowse : public testing::TestWithParam<InvalidCase> {};

TEST_P(ImportDialogInvalidBrowse, ShowsTheMessageAndLeavesTheDialogAsItWas) {
  const auto& c = GetParam();
  ImportSession session("");
  std::string path = session.dir().file(c.file);
  if (c.sample) session.catalog("X", c.file), path = session.dir().file(std::string("X/") + c.file);
  else writeFile(path, "not a database");
  ImportSession answered("1\n" + path + "\n3\n");
  EXPECT_EQ(answered.askAboutImport("{}", false), "false");
  EXPECT_NE(answered.transcript().find("Tolvane cannot import from this catalog."), std::string::npos);
  EXPECT_NE(answered.transcript().find("The catalog does not appear to be a valid Quorvel catalog."), std::string::npos);
  EXPECT_EQ(answered.notifications(),
            "QVLImportCatalogUI:InvalidCatalogBrowsed:nil,QVLImportCatalogUI:BrowseCatalogDialogDismissed:true,"
            "QVLImportCatalogUI:QVLImportCatalogUIDialogDismissed:false");
}
INSTANTIATE_TEST_SUITE_P(Files, ImportDialogInvalidBrowse, testing::ValuesIn(kInvalid),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImportDialog, AnAlreadyImportedCatalogShowsTheWarningAndCannotBeImported) {
  ImportSession session("");
  const std::string path = session.catalog("Mine");
  // Import is shown but cannot be pressed; Browse..., an empty path to cancel it, Cancel.
  ImportSession answered("1\n\n3\n");
  answered.recordImported(path);
  EXPECT_EQ(answered.askAboutImport("{ { '14.0', { " + lq(path) + " } } }", false), "false");
  const std::string out = answered.transcript();
  EXPECT_NE(out.find("You cannot import a Quorvel Catalog more than once."), std::string::npos);
  EXPECT_NE(out.find("1) Mine (QVL14)  [already imported]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1) Browse...  2) Import (not available)  3) Cancel\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Mine: " + path), std::string::npos);  // no info row
}

// The same answers mean the same buttons whether or not Import can be pressed: Import is
// the default and 2, Cancel is 3. An Import that cannot be pressed is refused, not taken
// for another button.
TEST(ImportDialog, ButtonsKeepTheirNumbersAndImportIsTheDefault) {
  struct Case {
    const char* answers;
    bool imported;  // the catalog was imported before
    const char* result;
  };
  for (const Case& c : {Case{"\n\n", false, "PATH"}, Case{"\n2\n", false, "PATH"}, Case{"\n\n2\n3\n", true, "false"}}) {
    ImportSession session("");
    const std::string path = session.catalog("Mine");
    ImportSession answered(c.answers);
    if (c.imported) answered.recordImported(path);
    EXPECT_EQ(answered.askAboutImport("{ { '14.0', { " + lq(path) + " } } }", false),
              std::string(c.result) == "PATH" ? path : c.result);
    const std::string out = answered.transcript();
    EXPECT_EQ(out.find("Select a Quorvel catalog"), std::string::npos) << out;  // Browse... was never pressed
    EXPECT_NE(out.find(c.imported ? "Button 1-3: " : "Button 1-3 [2]: "), std::string::npos) << out;
    EXPECT_EQ(out.find("[already imported]") != std::string::npos, c.imported) << out;
    if (c.imported) {
      EXPECT_NE(out.find("There is no default button now; please answer with one of 1, 3."), std::string::npos) << out;
      EXPECT_NE(out.find("Import is not available now; please answer with one of 1, 3."), std::string::npos) << out;
      EXPECT_EQ(answered.notifications(), "QVLImportCatalogUI:QVLImportCatalogUIDialogDismissed:false");
    }
  }
}

TEST(ImportTask, MergesAndRemovesTheTemporaryFolderAtShutdown) {
  ImportSession session("");
  const std::string source = session.catalog("Mine", "catalog.qvl14db", true);
  lua_State* L = session.state().L();
  session.state().state().run("local u = import('KxQuorvelUpgrade') u.upgradeQVLCatalog(" + lq(source) + ")");
  EXPECT_EQ(session.blackouts(), 1);
  auto loop = host::eventLoopOf(L);
  while (loop->runPending(L) > 0) {
  }
  EXPECT_EQ(session.blackouts(), 0);
  EXPECT_EQ(session.state().eval("import('KxQuorvelUpgrade').privateExports.importOutcome().lastImportError"), "nil");
  EXPECT_EQ(session.state().eval("import('KxQuorvelUpgrade').privateExports.importOutcome().lastImport.images > 0"),
            "true");
  EXPECT_TRUE(host::KxBrannickToolkit::hasImportedQVLCatalog(source, session.active()));
  EXPECT_TRUE(host::userPreferences().get("KxImport_QVL_ImportedAtleastOnce").truthy());
  EXPECT_EQ(session.notifications().rfind("QVLImport:QVLImportStarted:nil,QVLImport:QVLImportProperties:", 0), 0u);

  std::vector<fs::path> temp;
  for (const auto& e : fs::directory_iterator(session.dir().path() / "tmp")) temp.push_back(e.path());
  ASSERT_EQ(temp.size(), 1u);
  EXPECT_TRUE(fs::exists(temp[0] / "Quorvel Catalog.tncat"));
  host::KxShutdown::runShutdownListeners(L);
  EXPECT_FALSE(fs::exists(temp[0]));
}

TEST(ImportTask, AFailureRemovesTheBlackoutsAndStillSchedulesTheFolderRemoval) {
  ImportSession session("");
  const std::string source = session.catalog("Mine");
  session.recordImported(source);  // the merge refuses a second import
  lua_State* L = session.state().L();
  session.state().state().run("import('KxQuorvelUpgrade').upgradeQVLCatalog(" + lq(source) + ")");
  auto loop = host::eventLoopOf(L);
  while (loop->runPending(L) > 0) {
  }
  EXPECT_EQ(session.blackouts(), 0);
  EXPECT_NE(session.state().eval("import('KxQuorvelUpgrade').privateExports.importOutcome().lastImportError")
                .find("already imported"),
            std::string::npos);
  EXPECT_FALSE(fs::is_empty(session.dir().path() / "tmp"));
  host::KxShutdown::runShutdownListeners(L);
  EXPECT_TRUE(fs::is_empty(session.dir().path() / "tmp"));
}

// What the host's progress window was shown, step by step.
struct ShownStep {
  host::KxProgress::StepParams params;
  int blackouts = 0;  // prompt blackouts in force when the step began
  int statuses = 0;
  double lastFraction = -1;
  bool completed = false, ended = false;
};
// Records the steps of an import in the session's progress window; asks to stop at the
// status `stopAt` of step `stopStep` (1-based; 0: never).
class RecordingProgress {
 public:
  RecordingProgress(ImportSession& session, int stopStep = 0, int stopAt = 1) {
    auto& p = host::KxProgress::presenterOf(session.state().L());
    p.beginStep = [this, &session](const host::KxProgress::StepParams& params) {
      steps.push_back({params, session.blackouts()});
    };
    p.status = [this](double fraction, const std::string&) {
      ++steps.back().statuses;
      steps.back().lastFraction = fraction;
    };
    p.endStep = [this](bool completed) { steps.back().completed = completed, steps.back().ended = true; };
    p.cancelRequested = [this, stopStep, stopAt] {
      return static_cast<int>(steps.size()) == stopStep && steps.back().statuses >= stopAt;
    };
  }
  std::vector<ShownStep> steps;
};

TEST(ImportProgress, TheThreeStepsReachTheHostWithTheirParametersUnderTwoBlackouts) {
  ImportSession session("");
  const std::string source = session.catalog("Mine", "catalog.qvl14db", true);
  RecordingProgress progress(session);
  session.runImport(source);
  ASSERT_EQ(session.lastImportError(), "nil");
  ASSERT_EQ(progress.steps.size(), 3u);
  const char* const messages[] = {"Step 1 (of 3): Preparing catalog", "Step 2 (of 3): Preparing to Merge",
                                  "Step 3 (of 3): Merging"};
  const bool numeric[] = {true, false, true};
  for (size_t i = 0; i < 3; ++i) {
    const ShownStep& s = progress.steps[i];
    SCOPED_TRACE(messages[i]);
    EXPECT_EQ(s.params.message, messages[i]);
    EXPECT_EQ(s.params.title, "Importing from Quorvel");
    EXPECT_EQ(s.params.hint, "This will take some time and depends on the size of your catalog.");
    EXPECT_EQ(s.params.hintLines, 1);
    EXPECT_EQ(s.params.urlText, "Click here to learn more about Tolvane");
    EXPECT_FALSE(s.params.urlTarget.empty());
    EXPECT_EQ(s.params.urlModule, "QVLImport");
    EXPECT_TRUE(s.params.isCancelable);
    EXPECT_TRUE(s.params.progressScope);
    EXPECT_EQ(s.params.numericProgressHint, numeric[i]);
    EXPECT_FALSE(s.params.initiallyInvisible);
    EXPECT_EQ(s.blackouts, 2);  // the task's and the import's own
    EXPECT_GT(s.statuses, 0);
    EXPECT_TRUE(s.completed);
  }
  EXPECT_EQ(progress.steps[2].lastFraction, 1.0);
  EXPECT_EQ(session.blackouts(), 0);
  host::KxShutdown::runShutdownListeners(session.state().L());
}

// The rows of every table of a catalog, and SQLite's verdict on it.
std::map<std::string, std::int64_t> rowCounts(const std::string& catalog) {
  host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
  std::map<std::string, std::int64_t> out;
  for (const auto& name : db.gatherArray("SELECT name FROM sqlite_master WHERE type = 'table'"))
    out[*name.text()] = *db.firstRow("SELECT count( * ) FROM \"" + *name.text() + "\"")->at(0).integer();
  out["integrity_check ok"] = *db.firstRow("PRAGMA integrity_check")->at(0).text() == "ok";
  return out;
}

struct CancelCase {
  const char* name;
  int step, status;  // the cancel comes at this status of this step
};
// (The conversion's statuses are throttled by time; a cancel in its middle is the
// command test's, on a larger catalog.)
const CancelCase kCancels[] = {
    {"Converting", 1, 1}, {"Preparing", 2, 1}, {"MergingAtOnce", 3, 1}, {"MergingLater", 3, 2},
};
class ImportCancel : public testing::TestWithParam<CancelCase> {};

TEST_P(ImportCancel, LeavesTheCatalogAsItWasAndNoTemporaryFolder) {
  const auto& c = GetParam();
  ImportSession session("");
  const std::string source = session.catalog("Mine", "catalog.qvl14db", true);
  const std::string bytes = readFile(session.active());
  const auto counts = rowCounts(session.active());
  RecordingProgress progress(session, c.step, c.status);
  session.runImport(source);
  EXPECT_EQ(session.lastImportError(), "the import was canceled; nothing was merged");
  ASSERT_EQ(progress.steps.size(), static_cast<size_t>(c.step));
  EXPECT_FALSE(progress.steps.back().completed);
  EXPECT_EQ(session.blackouts(), 0);
  EXPECT_EQ(readFile(session.active()), bytes);
  EXPECT_EQ(rowCounts(session.active()), counts);
  EXPECT_FALSE(host::KxBrannickToolkit::hasImportedQVLCatalog(source, session.active()));
  host::KxShutdown::runShutdownListeners(session.state().L());
  EXPECT_TRUE(fs::is_empty(session.dir().path() / "tmp"));
}
INSTANTIATE_TEST_SUITE_P(Points, ImportCancel, testing::ValuesIn(kCancels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImportDialog, TheOnboardingCheckboxWritesTheTurnOffPreference) {
  ImportSession session("\n3\n");
  const std::string path = session.catalog("Mine");
  // The dialog as built, and the checkbox ticked through its binding as a presenter does.
  session.state().state().run(R"lua(
    local KxDialogs = import('KxDialogs')
    local present = KxDialogs.presentModalDialog
    KxDialogs.presentModalDialog = function(args)
      local function find(view)
        if type(view) ~= 'table' then return nil end
        if view._kind == 'checkbox' then return view end
        for _, child in ipairs(view) do
          local hit = find(child)
          if hit then return hit end
        end
      end
      checkbox = find(args.contents)
      return present(args)
    end
  )lua");
  EXPECT_EQ(session.askAboutImport("{ { '14.0', { " + lq(path) + " } } }", true), "false");
  ASSERT_EQ(session.state().eval("checkbox ~= nil"), "true");
  EXPECT_EQ(session.state().eval("checkbox.value.key"), "KxImport_QVL_TurnOffDialog");
  EXPECT_EQ(session.state().eval("checkbox.value.bind_to_object == import('KxPreferences').user"), "true");
  session.state().state().run(
      "local b = checkbox.value b.bind_to_object[b.key] = b.transform('ticked', false)");
  EXPECT_EQ(host::userPreferences().get("KxImport_QVL_TurnOffDialog").truthy(), true);
  // Ticked, the onboarding prompt no longer shows.
  EXPECT_EQ(session.askAboutImport("{ { '14.0', { " + lq(path) + " } } }", true), "false");
  EXPECT_EQ(session.notifications(), "QVLImportCatalogOnboardingUI:QVLImportCatalogUIDialogDismissed:false");
}

// The onboarding dialog draws its checkbox among the buttons; answering its number ticks
// or clears it, written to the preferences at once, whatever button follows.
TEST(ImportDialog, TheOnboardingCheckboxIsDrawnAndTickedByItsNumber) {
  struct Case {
    const char* answers;
    const char* preference;  // the turn-off preference afterwards
    const char* lastDrawn;
  };
  for (const Case& c : {Case{"\n4\n3\n", "true", "4) [x] Don't show again"},
                        Case{"\n4\n4\n3\n", "false", "4) [ ] Don't show again"},
                        Case{"\n3\n", "(unset)", "4) [ ] Don't show again"}}) {
    ImportSession session(c.answers);
    const std::string path = session.catalog("Mine");
    EXPECT_EQ(session.askAboutImport("{ { '14.0', { " + lq(path) + " } } }", true), "false");
    const std::string out = session.transcript();
    EXPECT_NE(out.find("1) Browse...  2) Import  3) Cancel  4) [ ] Don't show again\n"), std::string::npos) << out;
    EXPECT_EQ(out.rfind(c.lastDrawn), out.rfind("4) ")) << out;
    auto value = host::userPreferences().get("KxImport_QVL_TurnOffDialog");
    EXPECT_EQ(value.isNil() ? "(unset)" : value.truthy() ? "true" : "false", std::string(c.preference)) << c.answers;
    EXPECT_EQ(session.notifications(), "QVLImportCatalogOnboardingUI:QVLImportCatalogUIDialogDismissed:false");
  }
}

// `varnholt import` with `answers` on stdin and its own preferences and temp folder.
CommandResult importCommand(const TempDir& dir, const std::vector<std::string>& args, const std::string& answers) {
  writeFile(dir.file("answers"), answers);
  fs::create_directories(dir.path() / "tmp");
  auto q = [](const std::string& s) { return "'" + s + "'"; };
  std::string cmd = "VARNHOLT_USER_PREFERENCES=" + q(dir.file("prefs.json")) + " TMPDIR=" + q(dir.file("tmp")) +
                    " APPDATA=" + q(dir.file("appdata")) + " ALLUSERSPROFILE=" + q(dir.file("common")) + " " +
                    q(VARNHOLT_CLI) + " import";
  for (const auto& a : args) cmd += " " + q(a);
  cmd += " <" + q(dir.file("answers")) + " >" + q(dir.file("out")) + " 2>" + q(dir.file("err"));
  int rc = std::system(cmd.c_str());
  CommandResult r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = readFile(dir.file("out"));
  r.err = readFile(dir.file("err"));
  return r;
}

TEST(ImportCommand, ImportsABrowsedCatalogOnceAndCleansUp) {
  TempDir dir;
  const std::string active = dir.file("active.tncat");
  ASSERT_TRUE(finishedEmptyCatalog(active));
  tools::SampleOptions options;
  options.media = 60;  // enough for some files of kinds the host does not take
  options.filesDir = dir.file("files");
  const std::string source = dir.file("catalog.qvl14db");
  tools::makeSampleCatalog(source, options);

  const std::string organizerBytes = readFile(source);
  CommandResult r = importCommand(dir, {active}, "1\n" + source + "\n\n2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(source), organizerBytes);
  EXPECT_NE(r.out.find("Imported " + source), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
  // The conversion's ledger tells every organizer medium's fate, and the files of those that
  // did not arrive as they were are listed under its words, as many as it counts (at most
  // ten without --paths, then how many more).
  EXPECT_NE(r.out.find(" of 60 photos and videos arrived in the conversion"), std::string::npos) << r.out;
  const auto counted = r.out.find(" not converted: of a kind Tolvane does not take\n");
  ASSERT_NE(counted, std::string::npos) << r.out;
  const int notArrived = std::stoi(r.out.substr(r.out.rfind('\n', counted) + 1));
  EXPECT_GT(notArrived, 0);
  const auto heading = r.out.find("Not converted: of a kind Tolvane does not take (" + std::to_string(notArrived) + "):");
  ASSERT_NE(heading, std::string::npos) << r.out;
  int listed = 0;
  std::istringstream lines(r.out.substr(heading));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("    ", 0) == 0) ++listed;
  EXPECT_EQ(listed, notArrived) << r.out;
  const auto missing = r.out.find("Arrived, but their file was not found (");
  ASSERT_NE(missing, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("more (--paths lists every file)", missing), std::string::npos) << r.out;

  // The second time the dialog warns, and nothing is imported.
  r = importCommand(dir, {active}, "1\n" + source + "\n\n2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("You cannot import a Quorvel Catalog more than once."), std::string::npos) << r.err;
  // --onboarding after an import shows nothing.
  r = importCommand(dir, {"--onboarding", active}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// The JSON summary carries the conversion's ledger: every organizer medium counted once.
TEST(ImportCommand, JsonTellsTheConversionsLedger) {
  TempDir dir;
  const std::string active = dir.file("active.tncat");
  ASSERT_TRUE(finishedEmptyCatalog(active));
  tools::SampleOptions options;
  options.media = 60;
  const std::string source = dir.file("catalog.qvl14db");
  tools::makeSampleCatalog(source, options);

  CommandResult r = importCommand(dir, {"--json", active}, "1\n" + source + "\n\n2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto conversion = nlohmann::json::parse(r.out)["conversion"];
  EXPECT_EQ(conversion["media"], 60);
  std::int64_t total = 0, arrived = 0;
  for (const auto& [key, n] : conversion["categories"].items()) {
    total += n.get<std::int64_t>();
    if (key == "image" || key == "video" || key == "fileMissing" || key == "fileUnreadable") arrived += n.get<std::int64_t>();
  }
  EXPECT_EQ(total, 60) << conversion.dump();
  EXPECT_EQ(conversion["arrived"], arrived) << conversion.dump();
  EXPECT_GT(conversion["categories"]["duplicatePath"].get<std::int64_t>(), 0) << conversion.dump();
}

// `import --onboarding` that shows nothing says which rule kept the prompt away.
TEST(ImportCommand, OnboardingThatDoesNotApplySaysWhy) {
  struct Case {
    bool candidate;          // a catalog in the organizer's catalog folder
    const char* preference;  // set to true beforehand, or null
    const char* why;         // the rule, in the error line
    const char* todo;        // what to do instead, the line's end
  };
  for (const Case& c : {Case{false, nullptr, "no Quorvel Organizer catalog was found (--registry-file, --appdata",
                             "run without --onboarding to browse to one"},
                        Case{true, "KxImport_QVL_TurnOffDialog", "the first-run prompt is turned off",
                             "run without --onboarding to import anyway"},
                        Case{true, "KxImport_QVL_ImportedAtleastOnce", "a Quorvel Organizer catalog was imported before",
                             "run without --onboarding to import another"}}) {
    TempDir dir;
    const std::string active = dir.file("active.tncat");
    ASSERT_TRUE(finishedEmptyCatalog(active));
    if (c.candidate) {
      fs::path catalog = dir.path() / "appdata" / "Kavro" / "Quorvel Organizer" / "Catalogs" / "Mine" / "catalog.qvl14db";
      fs::create_directories(catalog.parent_path());
      tools::SampleOptions options;
      options.media = 3;
      tools::makeSampleCatalog(catalog.string(), options);
    }
    if (c.preference) writeFile(dir.file("prefs.json"), std::string("{\"") + c.preference + "\": true}");
    CommandResult r = importCommand(dir, {"--onboarding", active}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(std::string(c.todo) + "; nothing was imported\n")) << r.err;
    EXPECT_EQ(r.err.find("no catalog was chosen"), std::string::npos) << r.err;
  }
}

TEST(ImportCommand, MappedVolumesAddTheirPhotosAndABadMappingImportsNothing) {
  TempDir dir;
  tools::SampleOptions options;
  options.media = 200;
  options.filesDir = dir.file("files");
  const std::string source = dir.file("catalog.qvl14db");
  const tools::SampleSummary sample = tools::makeSampleCatalog(source, options);
  ASSERT_FALSE(sample.mountedVolumes.empty());
  auto imagesIn = [](const std::string& catalog) {
    host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
    return db.firstRow("SELECT count(*) FROM Kavro_images")->at(0).integer().value_or(-1);
  };
  auto freshActive = [&](const std::string& name) {
    const std::string active = dir.file(name);
    EXPECT_TRUE(finishedEmptyCatalog(active));
    return active;
  };

  const std::string plain = freshActive("plain.tncat"), mapped = freshActive("mapped.tncat"), bad = freshActive("bad.tncat");
  ASSERT_EQ(importCommand(dir, {plain}, "1\n" + source + "\n\n2\n").status, 0);
  std::vector<std::string> args = {mapped};
  for (const auto& v : sample.mountedVolumes) {
    args.push_back("--volume");
    args.push_back(v.label + "=" + v.folder);
  }
  CommandResult r = importCommand(dir, args, "1\n" + source + "\n\n2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(imagesIn(mapped), imagesIn(plain) + 10);

  r = importCommand(dir, {bad, "--volume", "Nope=" + dir.file("files")}, "1\n" + source + "\n\n2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no removable or optical volume named \"Nope\""), std::string::npos) << r.err;
  EXPECT_EQ(imagesIn(bad), 0);
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// A catalog that already holds an organizer catalog's photos, by an import or because it
// was made from it, refuses it under every spelling, with the re-import warning.
struct ReimportCase {
  const char* name;
  bool madeByUpgrade;   // otherwise imported once into an empty catalog
  const char* spelling; // "same", "backslash" or "link"
};
const ReimportCase kReimport[] = {
    {"MadeFromIt", true, "same"},
    {"ImportedSpelledWithBackslashes", false, "backslash"},
    {"MadeFromItReachedThroughALink", true, "link"},
};
class ImportCommandReimport : public testing::TestWithParam<ReimportCase> {};

TEST_P(ImportCommandReimport, IsRefusedWithTheWarning) {
  const auto& c = GetParam();
  TempDir dir;
  tools::SampleOptions options;
  options.media = 20;
  options.filesDir = dir.file("files");
  const std::string source = dir.file("catalog.qvl14db");
  tools::makeSampleCatalog(source, options);
  const std::string active = dir.file("active.tncat");
  if (c.madeByUpgrade) {
    ASSERT_EQ(runCommand({"--log-level", "off", "upgrade", source, active}).status, 0);
  } else {
    ASSERT_TRUE(finishedEmptyCatalog(active));
    ASSERT_EQ(importCommand(dir, {active}, "1\n" + source + "\n\n2\n").status, 0);
  }
  std::string spelled = source;
  if (std::string(c.spelling) == "backslash") std::replace(spelled.begin(), spelled.end(), '/', '\\');
  if (std::string(c.spelling) == "link") {
    fs::create_directory_symlink(dir.path(), dir.path() / "link");
    spelled = dir.file("link/catalog.qvl14db");
  }
  const std::string before = readFile(active);
  CommandResult r = importCommand(dir, {active}, "1\n" + spelled + "\n\n2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("You cannot import a Quorvel Catalog more than once."), std::string::npos) << r.err;
  EXPECT_EQ(readFile(active), before);
}
INSTANTIATE_TEST_SUITE_P(Bypasses, ImportCommandReimport, testing::ValuesIn(kReimport),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds a write lock on a catalog for the life of the object, as a program writing it does.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) : db_(path, host::OpenMode::readWrite) { db_.execScript("BEGIN IMMEDIATE"); }
  ~WriteLock() { db_.execScript("ROLLBACK"); }

 private:
  host::KxSQLiteDatabase db_;
};

TEST(ImportCommand, RefusesALockedCatalogInOneLineWithoutConverting) {
  TempDir dir;
  const std::string active = dir.file("active.tncat");
  ASSERT_TRUE(finishedEmptyCatalog(active));
  WriteLock lock(active);
  CommandResult r = importCommand(dir, {active}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varnholt: the catalog " + active + " is locked by another program; close it and try again\n");
}

TEST(ImportTask, ALockedActiveCatalogIsRefusedBeforeTheConversion) {
  ImportSession session("");
  const std::string source = session.catalog("Mine");
  lua_State* L = session.state().L();
  {
    WriteLock lock(session.active());
    session.state().state().run("import('KxQuorvelUpgrade').upgradeQVLCatalog(" + lq(source) + ")");
    auto loop = host::eventLoopOf(L);
    while (loop->runPending(L) > 0) {
    }
  }
  const std::string error = session.state().eval("import('KxQuorvelUpgrade').privateExports.importOutcome().lastImportError");
  EXPECT_NE(error.find("is locked by another program; close it and try again"), std::string::npos) << error;
  EXPECT_EQ(error.find("host"), std::string::npos) << error;
  // Nothing was converted: the temporary folder holds no catalog.
  for (const auto& e : fs::recursive_directory_iterator(session.dir().path() / "tmp"))
    EXPECT_NE(e.path().filename(), "Quorvel Catalog.tncat");
  host::KxShutdown::runShutdownListeners(L);
}

// A finished catalog of a few organizer photos to import into, and an organizer catalog
// large enough that its conversion lasts a while.
class ImportCommandSignals : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(finishedEmptyCatalog(active));
    tools::SampleOptions options;
    options.media = 3000;
    options.filesDir = dir.file("files");
    tools::makeSampleCatalog(source, options);
    answers = "1\n" + source + "\n\n2\n";
  }

  // Starts the import into `into`, its output in the files out and err; `env`: more
  // variables; `quiet`: with the log off, otherwise at info level.
  pid_t spawnImport(const std::string& into, const std::vector<std::string>& more = {}, bool quiet = true) {
    writeFile(dir.file("answers"), answers);
    fs::create_directories(dir.path() / "tmp");
    std::vector<std::string> env = {"VARNHOLT_USER_PREFERENCES=" + dir.file("prefs.json"), "TMPDIR=" + dir.file("tmp"),
                                    "APPDATA=" + dir.file("appdata"), "ALLUSERSPROFILE=" + dir.file("common")};
    env.insert(env.end(), more.begin(), more.end());
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<std::string> args = {VARNHOLT_CLI, "--log-level", quiet ? "off" : "info", "import", into};
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> out;
      for (auto& s : v) out.push_back(s.data());
      out.push_back(nullptr);
      return out;
    };
    auto argv = pointers(args), envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, dir.file("answers").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, VARNHOLT_CLI, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Runs the import and sends `signal` as soon as its temporary catalog exists.
  int importAndSignal(int signal) {
    pid_t pid = spawnImport(active);
    int status = 0;
    for (bool converting = false; !converting;) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;  // over before it could be signalled
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir.path() / "tmp", ec))
        converting = converting || fs::exists(e.path() / "Quorvel Catalog.tncat");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, signal);
    waitpid(pid, &status, 0);
    return status;
  }

  // Runs the import held at `point` (a hold of VARNHOLT_HOLD_AT); once it holds there,
  // calls atHold(pid) and lets the run go on. The exit status; -1 when the run ended
  // before it reached the point.
  int importHeldAt(const std::string& point, const std::function<void(pid_t)>& atHold, bool quiet = true) {
    const fs::path gate = dir.path() / "gate";
    pid_t pid = spawnImport(active, {"VARNHOLT_HOLD_AT=" + point + ":" + gate.string()}, quiet);
    int status = 0;
    while (!fs::exists(gate)) {
      if (waitpid(pid, &status, WNOHANG) == pid) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    atHold(pid);
    fs::remove(gate);
    waitpid(pid, &status, 0);
    return status;
  }

  TempDir dir;
  std::string active = dir.file("active.tncat"), source = dir.file("catalog.qvl14db"), answers;
};

TEST_P(ImportCommandSignals, StopTheImportLeavingNothingAndTheNextImportSucceeds) {
  const std::string bytes = readFile(active);
  const auto counts = rowCounts(active);
  int status = importAndSignal(GetParam());
  ASSERT_TRUE(WIFEXITED(status)) << "the signal stops the run cleanly, not by killing it";
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam()) << readFile(dir.file("err"));
  EXPECT_NE(readFile(dir.file("err")).find("the import was canceled; nothing was imported"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
  EXPECT_EQ(readFile(active), bytes);
  EXPECT_EQ(rowCounts(active), counts);
  EXPECT_EQ(importCommand(dir, {active}, answers).status, 0);
}
INSTANTIATE_TEST_SUITE_P(CtrlCAndTerm, ImportCommandSignals, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

// The temporary folder is this user's alone for the whole import, and its catalog too
// until it is finished; then it is no more open than the organizer catalog.
TEST_F(ImportCommandSignals, TheTemporaryFolderAndCatalogArePrivate) {
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);
  const mode_t saved = umask(022);
  auto modeOf = [](const fs::path& p) {
    struct stat info {};
    return stat(p.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
  };
  for (const auto& [point, catalogMode] : {std::pair<std::string, unsigned>{"copyFromQVLImp", 0600}, {"merging", 0640}}) {
    SCOPED_TRACE(point);
    bool seen = false;
    int status = importHeldAt(point, [&](pid_t) {
      for (const auto& e : fs::directory_iterator(dir.path() / "tmp")) {
        if (!fs::exists(e.path() / "Quorvel Catalog.tncat")) continue;
        seen = true;
        EXPECT_EQ(modeOf(e.path()), 0700u) << std::oct << modeOf(e.path());
        EXPECT_EQ(modeOf(e.path() / "Quorvel Catalog.tncat"), catalogMode) << std::oct
                                                                          << modeOf(e.path() / "Quorvel Catalog.tncat");
      }
    });
    EXPECT_TRUE(seen) << readFile(dir.file("err"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir.file("err"));
    // A fresh catalog for the next point: an organizer catalog is imported only once.
    fs::remove(active);
    fs::remove(dir.file("prefs.json"));
    ASSERT_TRUE(finishedEmptyCatalog(active));
  }
  umask(saved);
}

// The import reads one snapshot of the organizer catalog from the conversion to the
// summary: a catalog that another program changed after the conversion fails the
// import instead of mixing two catalogs in it.
TEST_F(ImportCommandSignals, AnOrganizerCatalogChangedAfterItsConversionFailsTheImport) {
  const std::string bytes = readFile(active);
  int status = importHeldAt("finished", [&](pid_t) {
    host::KxSQLiteDatabase(source, host::OpenMode::readWrite)
        .exec("DELETE FROM media_table WHERE id = ( SELECT max( id ) FROM media_table )");
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const std::string err = readFile(dir.file("err"));
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_NE(err.find("changed"), std::string::npos) << err;
  EXPECT_EQ(readFile(active), bytes);
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// Ctrl-C stops the conversion's reads of the organizer catalog where they are, not at the
// end of a long one: the run reaches few of the media that a whole conversion reports as
// not converted, and the user reads that the import was canceled, without SQL.
TEST_F(ImportCommandSignals, CtrlCStopsTheConversionsReadsOfTheOrganizerCatalog) {
  auto reported = [](const std::string& err) {
    size_t n = 0;
    for (size_t at = err.find("not converted"); at != std::string::npos; at = err.find("not converted", at + 1)) ++n;
    return n;
  };
  const std::string whole = dir.file("whole.tncat");
  fs::copy_file(active, whole);
  int status = 0;
  waitpid(spawnImport(whole, {}, false), &status, 0);
  ASSERT_EQ(status, 0) << readFile(dir.file("err"));
  const size_t all = reported(readFile(dir.file("err")));
  ASSERT_GT(all, 100u);

  // The signal comes while the run holds before the copy, which then starts.
  status = importHeldAt("copyFromQVLImp", [](pid_t pid) { kill(pid, SIGINT); }, false);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const std::string err = readFile(dir.file("err"));
  EXPECT_EQ(WEXITSTATUS(status), 130) << err;
  EXPECT_LT(reported(err), all / 10) << err;
  EXPECT_NE(err.find("varnholt: the import was canceled; nothing was imported"), std::string::npos) << err;
  EXPECT_EQ(err.find("statement"), std::string::npos) << err;
  EXPECT_EQ(err.find(" ERROR "), std::string::npos) << "a cancel is no fault: " << err;
  EXPECT_EQ(err.find("the conversion for the import failed"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// A cancel that comes once the merge committed keeps the whole import: the command says
// so, prints its summary and exits 0, the keyword statistics are refreshed to the end, and
// the temporary folder goes.
TEST_F(ImportCommandSignals, CtrlCAfterTheCommitKeepsTheWholeImport) {
  // A catalog with keywords of its own, which the import shares, so their counts change.
  tools::SampleOptions options;
  options.media = 50;
  options.seed = 3;
  tools::makeSampleCatalog(dir.file("other.qvl14db"), options);
  const std::string pristine = dir.file("other.tncat");
  ASSERT_EQ(runCommand({"--log-level", "off", "upgrade", dir.file("other.qvl14db"), pristine}).status, 0);
  for (const char* point : {"committed", "keyword-statistics"}) {
    SCOPED_TRACE(point);
    active = dir.file(std::string(point) + ".tncat");
    fs::copy_file(pristine, active);
    int status = importHeldAt(point, [](pid_t pid) { kill(pid, SIGINT); });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string err = readFile(dir.file("err"));
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_NE(err.find("the import was complete before the cancel arrived; it is kept"), std::string::npos) << err;
    EXPECT_NE(readFile(dir.file("out")).find("Imported " + source), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
    host::KxSQLiteDatabase db(active, host::OpenMode::readOnly);
    EXPECT_EQ(*db.firstRow("PRAGMA integrity_check")->at(0).text(), "ok");
    EXPECT_TRUE(host::KxBrannickToolkit::hasImportedQVLCatalog(source, active));
    EXPECT_GT(*db.firstRow("SELECT count( * ) FROM KxLibraryKeyword WHERE imageCountCache > 0")->at(0).integer(), 0);
    EXPECT_EQ(*db.firstRow(R"SQL(
SELECT count( * ) FROM KxLibraryKeyword k
WHERE imageCountCache IS NOT ( SELECT COUNT( DISTINCT i.id_local ) FROM KxLibraryKeywordImage ki
                               JOIN Kavro_images i ON i.id_local = ki.image WHERE ki.tag = k.id_local )
)SQL")->at(0).integer(), 0);
  }
}

TEST_F(ImportCommandSignals, AKilledRunsTemporaryFolderIsRemovedByTheNextRun) {
  const std::string bytes = readFile(active);
  int status = importAndSignal(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(readFile(active), bytes);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir.path() / "tmp")) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::exists(left[0] / "owner"));
  // A folder that is not recognisably a run's own stays.
  fs::create_directories(dir.path() / "tmp" / "someone-else");
  CommandResult r = importCommand(dir, {active}, answers);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(dir.path() / "tmp" / "someone-else"));
}

TEST(OwnedFolders, AClaimedFolderIsKeptWhileItsOwnerLivesAndOnlyLockedOnesCount) {
  TempDir dir;
  for (const char* name : {"live", "dead", "plain"}) fs::create_directories(dir.path() / name);
  auto live = host::KxOwnedFolder::claim(dir.file("live"));
  ASSERT_TRUE(live);
  writeFile(dir.path() / "dead" / "owner", "");  // a claim whose process died
  fs::create_directory_symlink(dir.path() / "dead", dir.path() / "link");
  EXPECT_EQ(host::KxOwnedFolder::removeAbandonedIn(dir.file("")), 1u);
  EXPECT_TRUE(fs::exists(dir.path() / "live" / "owner"));
  EXPECT_FALSE(fs::exists(dir.path() / "dead"));
  EXPECT_TRUE(fs::exists(dir.path() / "plain"));
  live.reset();
  EXPECT_FALSE(fs::exists(dir.path() / "live"));
}

TEST(ImportCommand, RefusesAnythingButAFinishedCatalogInOneLine) {
  TempDir dir;
  writeFile(dir.path() / "junk.tncat", "junk");
  for (const std::string& target : {dir.file("junk.tncat"), dir.file("missing.tncat")}) {
    CommandResult r = importCommand(dir, {target}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varnholt: " + target + " is not a finished Tolvane catalog; nothing was imported\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace varnholt::test
