/*
 * Plays typed answers into the catalog upgrade dialogs and checks the transcript they print, the
 * values they return and the requests left for the host. A session object holds the Lua state, a
 * temporary home folder and the scripted input, so the answers must be complete before it is
 * built. Some tests call the dialog function directly with a candidate list and validators, while
 * others replace the catalog search and run the whole flow until the event loop is idle. The open
 * panel, a modal dialog with a hidden button and the check of destination paths are tested by
 * themselves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/app/KxDialogs.h"
#include "host/threads/KxEventLoop.h"
#include "host/app/KxPreferences.h"
#include "host/script/LuaSupport.h"
#include "modules/flows/KxQuorvelUpgrade.h"
#include "tests/ScriptedDialogs.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace fs = std::filesystem;

namespace varnholt::test {
namespace {

// A toolkit state whose dialogs read `answers` and print into a transcript, with its
// own preferences file and home folder (the proposed destination is made under it).
class DialogSession : public ScriptedDialogs {
 public:
  // HOME belongs to the whole process, so the old value is saved before it is pointed into the
  // session's temporary folder, and the destructor puts it back. The Pictures folder is made here
  // because the default destination is proposed beneath it.
  explicit DialogSession(const std::string& answers) : ScriptedDialogs(answers) {
    savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir_.file("home").c_str(), 1);
    fs::create_directories(dir_.path() / "home" / "Pictures");
  }
  ~DialogSession() { setenv("HOME", savedHome_.c_str(), 1); }
  // The search resumes one character after each hit, so overlapping occurrences are counted
  // separately.
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = transcript().find(text); at != std::string::npos; at = transcript().find(text, at + 1)) ++n;
    return n;
  }
  // The requests are module state of the Lua state, so a test can read what the flow asked for
  // after it has finished.
  const host::KxDialogs::ApplicationRequests& requests() {
    return host::scriptContext(state_.L()).moduleState<host::KxDialogs::ApplicationRequests>();
  }
  // A preference that is missing or is not text reads as "(none)", which the cancel test compares
  // against.
  std::string storedDest(const std::string& source) const {
    auto value = host::userPreferences().get(KxQuorvelUpgrade::destPreferenceKey(source));
    return value.text() ? *value.text() : std::string("(none)");
  }

  std::string catalog(const std::string& folder, const std::string& file = "catalog.qvl14db", int media = 3) {
    return sampleCatalog(folder, file, media, false);
  }

  // The search gives `candidates` (a Lua list expression) instead of looking on disk.
  void candidates(const std::string& list) {
    // This overwrites the entry in privateExports, so it has to run before chooseAndRelaunch. The
    // list is pasted into Lua source, so paths in it must already be quoted, as lq does.
    state_.state().run("import('KxQuorvelUpgrade').privateExports.cachedUpgradeables = function() return " + list +
                       " end");
  }

  // maybeChooseQVLCatalogAndRelaunch and the event loop until it is idle.
  void chooseAndRelaunch() {
    // The flow may leave work queued when this call returns. The loop below runs until a pass
    // handles nothing, and only then are the preferences and requests worth reading.
    state_.state().run("import('KxQuorvelUpgrade').maybeChooseQVLCatalogAndRelaunch()");
    auto loop = host::eventLoopOf(state_.L());
    while (loop->runPending(state_.L()) > 0) {
    }
  }

 private:
  std::string savedHome_;
};

// askAboutUpgrade with real validators; gives "source|dest".
std::string askAboutUpgrade(DialogSession& session, const std::string& candidates, const std::string& dest) {
  // Candidates are a list of { version, { paths } } pairs, and the validators are keyed by catalog
  // path, so the nested loops build one for each path. A cancelled dialog gives false as its
  // source, which tostring turns into "false|dest".
  return session.state().eval(
      "(function() local cands = " + candidates +
      " local validators = {} for _, e in ipairs(cands) do for _, p in ipairs(e[2]) do "
      "validators[p] = import('KxLibrary').makeCatalogDestPathControlValidator(p) end end "
      "local s, d = require('QuorvelUpgradeUI').askAboutUpgrade(cands, " + lq(dest) +
      ", validators) return tostring(s) .. '|' .. tostring(d) end)()");
}

struct ChooserCase {
  const char* name;
  int catalogs;
  // One line for each prompt; an empty line takes the default offered there.
  const char* answers;
  int chosen;  // index of the chosen catalog
};
// With one catalog the two lines answer the path and the button. With two, a popup prompt comes
// first, hence the third line. In the last row 9 and x are refused, 2 picks the second entry, and
// the two empty lines are left for path and button.
const ChooserCase kChoosers[] = {
    {"OneCatalogIsStaticText", 1, "\n\n", 0},
    {"TwoCatalogsGivePopupWithFirstChosen", 2, "\n\n\n", 0},
    {"PopupAnswerChoosesAnother", 2, "2\n\n\n", 1},
    {"PopupAsksAgainAfterNonsense", 2, "9\nx\n2\n\n\n", 1},
};
class UpgradeDialogChooser : public testing::TestWithParam<ChooserCase> {};

TEST_P(UpgradeDialogChooser, ShowsTheCatalogsAndReturnsTheChosenOneWithTheDestination) {
  const auto& c = GetParam();
  DialogSession session(c.answers);
  // Both catalogs are made even when only the first is offered. Their photo counts differ, 3 and
  // 5, so the info row shows which one was chosen.
  std::vector<std::string> paths = {session.catalog("Mine", "catalog.qvl14db", 3),
                                    session.catalog("Old", "catalog.qvl8db", 5)};
  std::string list = c.catalogs == 1 ? "{{'14.0', {" + lq(paths[0]) + "}}}"
                                     : "{{'14.0', {" + lq(paths[0]) + "}}, {'8.0', {" + lq(paths[1]) + "}}}";
  std::string dest = session.dir().file("new.tncat");
  EXPECT_EQ(askAboutUpgrade(session, list, dest), paths[c.chosen] + "|" + dest);

  std::string out = session.transcript();
  EXPECT_NE(out.find("== Upgrade Quorvel Catalog =="), std::string::npos) << out;
  EXPECT_NE(out.find("Mine (QVL14)"), std::string::npos) << out;
  // Compares two booleans: the numbered entry must appear when there are several catalogs and must
  // be absent when there is one.
  EXPECT_EQ(out.find("1) Mine (QVL14)") != std::string::npos, c.catalogs > 1) << out;
  // Only the chosen catalog's info row shows: its folder, path and photo count.
  const char* folders[] = {"Mine", "Old"};
  EXPECT_NE(out.find(std::string(folders[c.chosen]) + ": " + paths[c.chosen] + ", " + (c.chosen == 0 ? "3" : "5") +
                     " photos"),
            std::string::npos)
      << out;
  // The colon matters: a popup entry reads "Old (QVL8)", so searching for "Old: " can only match
  // an info row and not the popup's list.
  EXPECT_EQ(out.find(std::string(folders[1 - c.chosen]) + ": "), std::string::npos) << out;
}
INSTANTIATE_TEST_SUITE_P(Cases, UpgradeDialogChooser, testing::ValuesIn(kChoosers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpgradeDialog, PopupEntriesOfTheSameNameShowTheirPathAndPhotoCount) {
  DialogSession session("2\n\n\n");
  const std::string first = session.catalog("a/Shared", "catalog.qvl13db", 3);
  const std::string second = session.catalog("b/Shared", "catalog.qvl13db", 1);
  std::string dest = session.dir().file("new.tncat");
  EXPECT_EQ(askAboutUpgrade(session, "{{'13.0', {" + lq(first) + ", " + lq(second) + "}}}", dest), second + "|" + dest);
  // Each title is followed by the line that tells the two apart.
  const std::string out = session.transcript();
  // The star marks the entry selected when the popup is printed, which is still the first one
  // although the answer then picks the second. That second catalog holds one photo, so its line
  // uses the singular.
  EXPECT_NE(out.find("  * 1) Shared (QVL13)\n       " + first + ", 3 photos\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    2) Shared (QVL13)\n       " + second + ", 1 photo\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Shared: " + second + ", 1 photo\n"), std::string::npos) << out;
}

TEST(UpgradeDialog, PathControlRefusesAnExistingFileAndTakesTheNextAnswer) {
  // The answers contain full paths and are handed to the session's constructor, so these files
  // need a folder that exists before the session does.
  TempDir elsewhere;
  std::string existing = elsewhere.file("taken.tncat");
  writeFile(existing, "x");
  std::string fresh = elsewhere.file("fresh.tncat");
  // Three prompts are answered: the taken path is refused, the fresh one is accepted at the
  // repeated path prompt, and the empty line presses the default button.
  DialogSession answered(existing + "\n" + fresh + "\n\n");
  std::string source = answered.catalog("Mine");
  EXPECT_EQ(askAboutUpgrade(answered, "{{'14.0', {" + lq(source) + "}}}", elsewhere.file("proposed.tncat")),
            source + "|" + fresh);
  EXPECT_NE(answered.transcript().find("There is already a file or folder at " + existing), std::string::npos)
      << answered.transcript();
}

TEST(UpgradeDialog, CancelOrEndOfInputReturnsFalseAndTheDestination) {
  TempDir elsewhere;
  std::string typed = elsewhere.file("typed.tncat");
  struct Case {
    std::string answers;
    bool typedDest;
  };
  // The first case types a path and then presses button 2, Cancel. The second accepts the proposed
  // path and runs out of input at the button prompt. Either way the destination returned is the
  // one the path control held at that moment.
  for (const Case& c : {Case{typed + "\n2\n", true}, Case{"\n", false}}) {
    DialogSession session(c.answers);
    std::string source = session.catalog("Mine");
    std::string dest = session.dir().file("new.tncat");
    EXPECT_EQ(askAboutUpgrade(session, "{{'14.0', {" + lq(source) + "}}}", dest),
              "false|" + (c.typedDest ? typed : dest))
        << session.transcript();
  }
}

// What a typed destination becomes: `answers` and the expected destination with {D} for a
// folder (holding the file "taken.tncat") and {H} for the home folder; `shown` must be in
// the transcript and `hidden` must not (when given).
struct TypedPathCase {
  const char* name;
  const char* proposal;
  const char* answers;
  const char* dest;
  const char* shown;
  const char* hidden;
};
// The text in brackets after "Path" is the default an empty line would take. For a refused answer,
// the next empty line falls back to the original proposal. In the last row the proposal itself is
// taken, so no default is offered, the empty line chooses nothing, and b.tncat answers the
// following prompt.
const TypedPathCase kTypedPaths[] = {
    {"TildeIsTheHomeFolder", "{D}/proposed.tncat", "~/new.tncat\n\n", "{H}/new.tncat", "Using {H}/new.tncat", ""},
    {"NameWithoutExtensionGetsTheCatalogs", "{D}/proposed.tncat", "{D}/Converted\n\n", "{D}/Converted.tncat",
     "Using {D}/Converted.tncat", ""},
    {"TildeAndNoExtension", "{D}/proposed.tncat", "~/Converted\n\n", "{H}/Converted.tncat", "Using {H}/Converted.tncat", ""},
    {"OtherExtensionIsKept", "{D}/proposed.tncat", "{D}/Converted.cat\n\n", "{D}/Converted.cat", "", "Using"},
    {"ControlCharactersAreRefused", "{D}/proposed.tncat", "{D}/a\x1b[Ab.tncat\n{D}/b.tncat\n\n", "{D}/b.tncat",
     "That path contains control characters or escape sequences", "\x1b"},
    {"RefusedAnswerIsNotOfferedAgain", "{D}/proposed.tncat", "{D}/taken.tncat\n\n\n", "{D}/proposed.tncat",
     "There is already a file or folder at {D}/taken.tncat", "Path [{D}/taken.tncat]"},
    {"RefusedProposalIsNotOffered", "{D}/taken.tncat", "\n{D}/b.tncat\n\n", "{D}/b.tncat",
     "There is already a file or folder at {D}/taken.tncat", "Path [{D}/taken.tncat]"},
};
class UpgradeDialogTypedPath : public testing::TestWithParam<TypedPathCase> {};

TEST_P(UpgradeDialogTypedPath, BecomesTheDestination) {
  const auto& c = GetParam();
  TempDir elsewhere;
  writeFile(elsewhere.file("taken.tncat"), "x");
  std::string home;
  auto expand = [&](std::string s) {
    // Each replacement searches again from the start of the string, so a value must not contain
    // its own key or the inner loop would not end.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{D}", elsewhere.path().string()}, {"{H}", home}})
      for (auto at = s.find(key); at != std::string::npos; at = s.find(key)) s.replace(at, key.size(), value);
    return s;
  };
  DialogSession session(expand(c.answers));
  // expand sees home by reference, and it is still empty while the answers are expanded for the
  // constructor. {H} therefore works in the columns expanded from here on, but not in answers,
  // whose rows use ~ instead.
  home = session.dir().file("home");
  std::string source = session.catalog("Mine");
  EXPECT_EQ(askAboutUpgrade(session, "{{'14.0', {" + lq(source) + "}}}", expand(c.proposal)),
            source + "|" + expand(c.dest))
      << session.transcript();
  const std::string out = session.transcript();
  if (*c.shown) {
    EXPECT_NE(out.find(expand(c.shown)), std::string::npos) << out;
  }
  // An empty needle is found at position 0 of any string, so without this test each row that hides
  // nothing would fail.
  if (*c.hidden) {
    EXPECT_EQ(out.find(expand(c.hidden)), std::string::npos) << out;
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, UpgradeDialogTypedPath, testing::ValuesIn(kTypedPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The open panel: ~ is the home folder, a line with control characters is asked again,
// an empty answer cancels.
TEST(OpenPanel, TakesATypedPathAsTheTerminalGivesIt) {
  struct Case {
    const char* answers;
    // An empty string is the home folder itself, which is what "~" alone must give.
    const char* chosen;  // below the home folder; null: cancelled
    bool refused;
  };
  for (const Case& c : {Case{"~/photos\n", "/photos", false}, Case{"~\n", "", false},
                        Case{"\x1b[D~/x\n~/y\n", "/y", true}, Case{"\n", nullptr, false}}) {
    DialogSession session(c.answers);
    const std::string home = session.dir().file("home");
    // A cancelled panel returns nil, which cannot be indexed. The empty table stands in for it, so
    // its first element reads as "nil".
    EXPECT_EQ(session.state().eval("(import('KxDialogs').runOpenPanel { title = 'Where?' } or {})[1]"),
              c.chosen ? home + c.chosen : "nil")
        << session.transcript();
    EXPECT_EQ(session.count("control characters or escape sequences"), c.refused ? 1u : 0u) << session.transcript();
    EXPECT_EQ(session.transcript().find('\x1b'), std::string::npos) << "the echo shows the escape, not sends it";
  }
}

// A hidden button keeps its number, unshown: the buttons after it keep theirs.
TEST(ModalDialog, AHiddenButtonsNumberIsRefused) {
  // The 1 names the hidden button and is refused. The empty line then takes the default, 2, whose
  // result is "ok".
  DialogSession session("1\n\n");
  EXPECT_EQ(session.state().eval(
                "(function() local f = import('KxView').osFactory() return import('KxDialogs').presentModalDialog { "
                "title = 'T', contents = f:row { f:push_button { title = 'Hidden', result = 'other', visible = false }, "
                "f:push_button { title = 'Go', result = import('KxDialogs').kOkButton } } } end)()"),
            "ok");
  const std::string out = session.transcript();
  // The prompt's range still runs from 1 to 2, since the hidden button keeps its place in the
  // numbering, but the refusal lists just the button that is shown.
  EXPECT_NE(out.find("\n2) Go\nButton 1-2 [2]: 1\nButton 1 is not shown now; please answer with one of 2.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Hidden"), std::string::npos) << out;
}

struct DestinationCase {
  const char* name;
  const char* relative;  // below the temporary folder; an existing "file" and folder "dir" are made
  const char* problem;   // part of the message, or "" when the destination is fine
};
// A parent that is a file gets the same message as one that is missing, because in neither case is
// there a folder to hold the catalog.
const DestinationCase kDestinations[] = {
    {"FreeNameInAFolder", "dir/new.tncat", ""},
    {"ExistingFile", "file", "There is already a file or folder at"},
    {"ExistingFolder", "dir", "There is already a file or folder at"},
    {"MissingParent", "missing/new.tncat", "does not exist"},
    {"ParentIsAFile", "file/new.tncat", "does not exist"},
};
class CatalogDestination : public testing::TestWithParam<DestinationCase> {};

TEST_P(CatalogDestination, RefusesWhatCannotBecomeANewCatalog) {
  TempDir dir;
  writeFile(dir.path() / "file", "x");
  fs::create_directories(dir.path() / "dir");
  auto problem = host::KxDialogs::catalogDestinationProblem(dir.file(GetParam().relative));
  // An acceptable destination gives an empty optional. In the other branch value_or turns a
  // missing problem into an empty string, so the expectation fails with "(none)" instead of
  // reading an empty optional.
  if (std::string(GetParam().problem).empty()) EXPECT_FALSE(problem) << *problem;
  else EXPECT_NE(problem.value_or("").find(GetParam().problem), std::string::npos) << problem.value_or("(none)");
}
INSTANTIATE_TEST_SUITE_P(Cases, CatalogDestination, testing::ValuesIn(kDestinations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogDestination, RefusesAFolderThatCannotBeWritten) {
  TempDir dir;
  fs::create_directories(dir.path() / "locked");
  // Read and execute still let the folder be listed and entered; what is taken away is the right
  // to create the catalog inside it.
  fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // A superuser may write whatever the mode bits say, so the refusal could not be seen there and
  // the test is skipped.
  if (access((dir.path() / "locked").c_str(), W_OK) == 0) GTEST_SKIP() << "this user may write anywhere";
  auto problem = host::KxDialogs::catalogDestinationProblem(dir.file("locked/new.tncat"));
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  EXPECT_NE(problem.value_or("").find("cannot be written to"), std::string::npos);
}

TEST(UpgradeChoice, ChosenCatalogIsStoredAndTheHostIsAskedToRelaunchAndOpenIt) {
  DialogSession session("\n\n\n");
  std::string source = session.catalog("Mine");
  session.candidates("{{'14.0', {" + lq(source) + "}}}");
  session.chooseAndRelaunch();
  // The proposal is a new catalog folder in the pictures folder, made before the dialog.
  std::string dest = session.dir().file("home/Pictures/Tolvane/Tolvane Catalog.tncat");
  EXPECT_EQ(session.storedDest(source), dest) << session.transcript();
  EXPECT_TRUE(session.requests().willRelaunch);
  // The host is asked to open the source catalog. The destination travels separately, in the
  // preference keyed by that source.
  EXPECT_EQ(session.requests().openLibraryPath.value_or("(none)"), source);
  EXPECT_TRUE(fs::is_directory(fs::path(dest).parent_path()));
}

TEST(UpgradeChoice, ProposalAvoidsAnExistingCatalog) {
  // No dialog is shown here, so there is nothing to answer: the proposal function is called
  // directly. The taken name gets a number before its extension.
  DialogSession session("");
  fs::create_directories(session.dir().path() / "home/Pictures/Tolvane");
  writeFile(session.dir().path() / "home/Pictures/Tolvane/Tolvane Catalog.tncat", "x");
  EXPECT_EQ(session.state().eval("import('KxQuorvelUpgrade').privateExports.defaultUpgradeDestPath()"),
            session.dir().file("home/Pictures/Tolvane/Tolvane Catalog 2.tncat"));
}

TEST(UpgradeChoice, CancelStoresNothingAndDoesNotRelaunch) {
  // The first input takes the proposed path and presses Cancel; the second ends at the very first
  // prompt. Both must leave the same state behind.
  for (const char* answers : {"\n2\n", ""}) {
    DialogSession session(answers);
    std::string source = session.catalog("Mine");
    session.candidates("{{'14.0', {" + lq(source) + "}}}");
    session.chooseAndRelaunch();
    EXPECT_EQ(session.storedDest(source), "(none)") << answers;
    EXPECT_FALSE(session.requests().willRelaunch) << answers;
    EXPECT_FALSE(session.requests().openLibraryPath) << answers;
  }
}

// A validator that refuses its first check after the dialog, with or without a message;
// its value becomes the next proposal.
const char* kRefusingOnce = R"lua(
local refused = false
import('KxLibrary').makeCatalogDestPathControlValidator = function(source)
  return function(view, dest, proposed)
    if view == nil and not refused then
      refused = true
      return false, dest .. '.again', MESSAGE
    end
    return true, dest
  end
end
)lua";

TEST(UpgradeChoice, RefusedDestinationShowsTheMessageAsCriticalAndAsksAgain) {
  for (bool withMessage : {true, false}) {
    DialogSession session("\n\n\n\n");
    std::string source = session.catalog("Mine");
    session.candidates("{{'14.0', {" + lq(source) + "}}}");
    // The script starts with a line break, which ends the MESSAGE assignment put in front of it.
    // MESSAGE is a global, so the replaced validator can read it when the flow calls it later.
    session.state().state().run(std::string("MESSAGE = ") + (withMessage ? "'not there, try again'" : "nil") +
                                kRefusingOnce);
    session.chooseAndRelaunch();
    std::string dest = session.dir().file("home/Pictures/Tolvane/Tolvane Catalog.tncat");
    EXPECT_EQ(session.count("== Upgrade Quorvel Catalog =="), 2u) << session.transcript();
    EXPECT_EQ(session.count("Error: not there, try again"), withMessage ? 1u : 0u) << session.transcript();
    // The refusing validator returned the path with ".again" added. It must be the default of the
    // second dialog, where an empty line accepts it, and so it becomes the stored destination
    // below.
    EXPECT_EQ(session.count("Path [" + dest + ".again]"), 1u) << session.transcript();
    EXPECT_EQ(session.storedDest(source), dest + ".again");
  }
}

TEST(UpgradeChoice, FailuresWhileChoosingAreLoggedAndReportedWithoutRelaunch) {
  struct Case {
    const char* candidates;
    const char* logged;
  };
  TempDir elsewhere;
  std::string broken = elsewhere.file("Broken/catalog.qvl14db");
  fs::create_directories(fs::path(broken).parent_path());
  writeFile(broken, "not a database");
  const Case cases[] = {{"{}", "no upgradeable catalogs found we we expected some"},
                        {"{{'14.0', {[==[BROKEN]==]}}}", ""}};
  for (const auto& c : cases) {
    LogCapture log(host::LogLevel::error);
    DialogSession session("\n\n\n");
    std::string list = c.candidates;
    // The path goes between long brackets in the Lua source, where backslashes and quotes need no
    // escaping.
    if (auto at = list.find("BROKEN"); at != std::string::npos) list.replace(at, 6, broken);
    session.candidates(list);
    session.chooseAndRelaunch();
    EXPECT_EQ(session.count("Warning: Tolvane encountered problems when trying to upgrade the Quorvel catalog and "
                            "cannot complete the operation."),
              1u)
        << session.transcript();
    // Both failures come before the upgrade dialog: an empty list has nothing to offer, and the
    // broken file cannot be read as a catalog.
    EXPECT_EQ(session.count("== Upgrade Quorvel Catalog =="), 0u);
    EXPECT_EQ(log.count(host::LogLevel::error, c.logged), 1u) << c.candidates;
    EXPECT_FALSE(session.requests().openLibraryPath);
    EXPECT_FALSE(session.requests().willRelaunch);
  }
}

}  // namespace
}  // namespace varnholt::test
