// End to end: the varnholt upgrade and report commands on sample organizer catalogs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host/catalog/KxCatalogFile.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/files/KxOwnedFolder.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

// Runs the varnholt command as a child process on freshly made sample catalogs and judges it by
// exit status, output and the files it leaves. A test that needs a moment in the middle of a run
// calls startHeld, which returns once the gate file exists; the test then acts, calls release to
// remove the gate or kills the process, and collects it with waitFor. The fixture keeps the
// source's bytes from before the run so that tests can compare them afterwards. Derived fixtures
// repeat one test over signals, file modes or kinds of damage.
extern char** environ;

namespace varnholt {
namespace {

namespace fs = std::filesystem;

// Google Test builds a new object for each test, so folders, catalog and gate are never shared. A
// test that gets a pid from startHeld has to end that run, by release or a signal, and then call
// waitFor, since the fixture does not do so itself.
class UpgradeCommand : public testing::Test {
 protected:
  void SetUp() override {
    tools::SampleOptions options;
    options.media = media();
    options.filesDir = dir.file("Pictures");
    tools::makeSampleCatalog(source, options);
    sourceBytes = test::readFile(source);
  }
  // SetUp runs after construction, so an override in a derived fixture decides the size of the
  // sample. The literal 300 in the accounting test is this value.
  virtual std::int64_t media() const { return 300; }
  void expectSourceUntouched() { EXPECT_EQ(test::readFile(source), sourceBytes) << "the organizer catalog changed"; }

  // Starts `varnholt upgrade source destination --json` held before the step `point`
  // (or at "finished"), and waits until it holds there. Its output goes to files in dir.
  pid_t startHeld(const std::string& point) {
    // Pairs the step with the gate's path, as in "finished:<folder>/held". The gate appears when
    // the run holds, and the run goes on once the file is gone.
    const std::string hold = "VARNHOLT_HOLD_AT=" + point + ":" + gate;
    std::vector<std::string> args = {VARNHOLT_CLI, "--log-level", "off", "upgrade", source, destination, "--json"};
    std::vector<char*> argv;
    // The spawn call wants arrays of char* that end in a null pointer. These point into args, and
    // later into hold, so neither string list may change before the child is started.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    // Added to the child's list only; the environment of the test process stays as it was, so
    // commands run later are not held.
    env.push_back(const_cast<char*>(hold.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files rather than pipes: the child can't block on a full pipe that nobody reads, and the
    // text is still there after it has ended.
    posix_spawn_file_actions_addopen(&actions, 1, heldOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, heldErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A bound for a broken build only: the hold does not depend on timing.
    for (int i = 0; i < 60000 && !fs::exists(gate); ++i) {
      int status = 0;
      // With WNOHANG the call gives 0 while the child runs and its pid once it has ended. That
      // also reaps it, so the caller must not wait again. Callers check for a pid above 0 before
      // they signal, because kill with -1 would reach every process this user may signal.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << "the run ended before it held at " << point << ": " << test::readFile(heldErr);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(fs::exists(gate)) << "the run never held at " << point;
    return pid;
  }
  // Gives the raw wait status. Test it with WIFEXITED before reading WEXITSTATUS, which means
  // nothing for a process ended by a signal.
  static int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  void release() { fs::remove(gate); }
  // Looks for New.tncat itself, New.tncat-journal and New.tncat.converting.
  void expectNoLeftovers() {
    for (const char* suffix : {"", "-journal", ".converting"})
      EXPECT_FALSE(fs::exists(destination + suffix)) << destination + suffix;
  }

  // Must stay above source and destination, whose initialisers call dir.file; members are
  // initialised in the order of declaration. The same holds for outputs and the three paths made
  // from it.
  test::TempDir dir;
  std::string source = dir.file("Catalog.qvl14db");
  std::string destination = dir.file("New.tncat");
  std::string sourceBytes;
  test::TempDir outputs;  // apart from dir, whose contents some tests check
  std::string gate = outputs.file("held"), heldOut = outputs.file("out"), heldErr = outputs.file("err");
};

// The summary, the report and their JSON give the same counts, adding up to the organizer's media.
TEST_F(UpgradeCommand, ConvertsASampleCatalogAndAccountsForEveryMedium) {
  auto r = test::runCommand({"--log-level", "off", "upgrade", source, destination, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto summary = nlohmann::json::parse(r.out);
  EXPECT_EQ(summary["schema"], 1);
  EXPECT_GT(summary["images"].get<int>(), 0);
  EXPECT_GT(summary["folders"].get<int>(), 0);
  // A medium dropped or counted in two categories would move this sum off the 300 that the sample
  // was asked for.
  std::int64_t total = 0;
  for (const auto& [key, n] : summary["categories"].items()) total += n.get<std::int64_t>();
  EXPECT_EQ(total, 300);
  EXPECT_EQ(summary["media"], 300);
  EXPECT_EQ(summary["arrived"].get<int>() + summary["notArrived"].get<int>(), 300);
  expectSourceUntouched();

  // The report is run without and with the organizer catalog, and both have to repeat the counts
  // of the upgrade's summary.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"report", destination, "--json"},
                                               std::vector<std::string>{"report", destination, source, "--json", "--paths"}}) {
    std::vector<std::string> command{"--log-level", "off"};
    command.insert(command.end(), args.begin(), args.end());
    auto report = test::runCommand(command);
    ASSERT_EQ(report.status, 0) << report.err;
    auto json = nlohmann::json::parse(report.out);
    EXPECT_EQ(json["counts"], summary["categories"]);
    EXPECT_EQ(json["source"]["path"], fs::absolute(source).lexically_normal().string());
    for (const auto& list : json["categories"]) {
      // Within a category the groups have to add up to the category's own count, so a medium
      // missing from its group shows here even when the totals agree.
      std::int64_t inGroups = 0;
      for (const auto& g : list["groups"]) inGroups += g["count"].get<std::int64_t>();
      EXPECT_EQ(inGroups, summary["categories"][list["category"].get<std::string>()]) << list["category"];
    }
  }

  auto text = test::runCommand({"--log-level", "off", "report", destination});
  // dump() gives the bare digits of the JSON number, so a count of 12 searches for "Not converted:
  // on removable volumes: 12".
  const std::string removable = "Not converted: on removable volumes: " + summary["categories"]["removableVolume"].dump();
  EXPECT_NE(text.out.find(removable), std::string::npos) << text.out;
  expectSourceUntouched();
}

TEST_F(UpgradeCommand, ReportAndUpgradeRefuseTheWrongSourceAndSwappedArguments) {
  ASSERT_EQ(test::runCommand({"--log-level", "off", "upgrade", source, destination}).status, 0);
  const std::string other = dir.file("Other.qvl14db");
  // Another seed and size make a valid organizer catalog that is simply a different one, so the
  // refusal has to come from comparing it with the catalog's recorded source.
  tools::SampleOptions options;
  options.media = 50;
  options.seed = 7;
  tools::makeSampleCatalog(other, options);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"report", destination, other}, "is not the organizer catalog " + destination + " was made from"},
      {{"report", source, destination}, "is not a Tolvane catalog; the converted catalog comes first"},
      {{"report", destination, destination}, "is a Tolvane catalog; the converted catalog comes first"},
      {{"upgrade", destination, dir.file("Again.tncat")}, "is a Tolvane catalog, not an organizer catalog"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> command{"--log-level", "off"};
    command.insert(command.end(), c.args.begin(), c.args.end());
    auto r = test::runCommand(command);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // One newline in the error text means one line of message; nothing may go to standard output
    // either.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir.file("Again.tncat")));
  expectSourceUntouched();
}

TEST_F(UpgradeCommand, AWalSourceWithoutATemporaryFolderIsNamedForThatNotAsNoCatalog) {
  const std::string wal = dir.file("Wal.qvl14db");
  tools::SampleOptions options;
  options.media = 20;
  options.walMode = true;
  tools::makeSampleCatalog(wal, options);
  // A WAL source is read from a private copy, which needs a temporary folder, and this TMPDIR
  // names one that does not exist. The message has to blame the folder, although the source could
  // not be read.
  auto r = test::runCommand({"--log-level", "off", "upgrade", wal, destination}, "TMPDIR=" + dir.file("gone"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("temporary folder"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("TMPDIR"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not a Quorvel Organizer catalog"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(UpgradeCommand, MistakesGiveOneLineAndNoCatalog) {
  test::writeFile(dir.file("notes.txt"), "not a catalog");
  test::writeFile(dir.file("taken.tncat"), "mine");
  struct Case {
    std::string src, dest, says;
    std::vector<std::string> mappings = {};
  };
  // Wrong paths come first, then wrong mappings. In "notes.txt/New.tncat" a plain file stands
  // where a folder is needed. "Old CD" gets two different folders, so it is the repeated name that
  // has to be refused.
  const Case cases[] = {
      {dir.file("missing.qvl14db"), destination, "does not exist"},
      {dir.file("notes.txt"), destination, "is not a Quorvel Organizer catalog"},
      {source, dir.file("taken.tncat"), "already at"},
      {source, dir.file("no-folder/New.tncat"), "folder"},
      {source, dir.file("notes.txt/New.tncat"), "folder"},
      {source, destination, "no removable or optical volume named \"Nope\"", {"--volume", "Nope=" + dir.file("")}},
      {source, destination, "does not exist", {"--volume", "Holiday DVD=" + dir.file("gone")}},
      {source, destination, "no photo of this catalog lies in", {"--move", "C:/Nowhere=" + dir.file("")}},
      {source, destination, "NAME=FOLDER", {"--volume", "Holiday DVD"}},
      {source, destination, "twice", {"--volume", "Old CD=/", "--volume", "Old CD=/tmp"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--log-level", "off", "upgrade", c.src, c.dest};
    args.insert(args.end(), c.mappings.begin(), c.mappings.end());
    auto r = test::runCommand(args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("traceback"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(destination));
  // The file already at the destination must keep its bytes: the refusal has to come before
  // anything is opened for writing.
  EXPECT_EQ(test::readFile(dir.file("taken.tncat")), "mine");
  expectSourceUntouched();
}

TEST_F(UpgradeCommand, ASecondRunToTheSameDestinationIsRefusedAndTheFirstFinishes) {
  fs::create_directory(dir.file("sub"));
  // The second spelling leads through sub and back to the same file, which is why sub must exist.
  // The run has to recognise the file, not the text of the path, yet its message repeats the path
  // as given.
  for (const std::string& spelling : {destination, dir.file("sub/../New.tncat")}) {
    SCOPED_TRACE(spelling);
    pid_t first = startHeld("initRelatedImgEntities");
    ASSERT_GT(first, 0);
    auto second = test::runCommand({"--log-level", "off", "upgrade", source, spelling});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "varnholt: another conversion is writing " + spelling + "\n");
    // Only after the second run has been refused, so that the first is certain to be at work
    // during the attempt.
    release();
    int status = waitFor(first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(heldErr);
    EXPECT_GT(nlohmann::json::parse(test::readFile(heldOut))["images"].get<int>(), 0);
    EXPECT_FALSE(fs::exists(destination + ".converting"));
    // Clears the way for the next spelling, as an existing catalog at the destination would be
    // refused.
    fs::remove(destination);
  }
  expectSourceUntouched();
}

// Signals that end a terminal session or ask a program to stop end the run as Ctrl-C does.
class UpgradeCommandSignal : public UpgradeCommand, public testing::WithParamInterface<int> {};
TEST_P(UpgradeCommandSignal, CancelsTheRunAndRemovesTheDestination) {
  pid_t pid = startHeld("harvestMetadataForAllImages");
  ASSERT_GT(pid, 0);
  // Without this, the later check for leftovers would also pass for a run that had not yet created
  // anything.
  ASSERT_TRUE(fs::exists(destination));
  kill(pid, GetParam());
  int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the run stops cleanly, not by the signal";
  // SIGTERM is 15 and gives 143; SIGHUP is 1 and gives 129.
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam()) << "the status says which signal stopped it (130 for Ctrl-C)";
  EXPECT_NE(test::readFile(heldErr).find("canceled"), std::string::npos) << test::readFile(heldErr);
  expectNoLeftovers();
  expectSourceUntouched();
}
INSTANTIATE_TEST_SUITE_P(Signals, UpgradeCommandSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Keeps the permission bits only. A path that can't be examined gives 0, so a comparison with 0600
// fails for a missing file instead of passing.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
}

// A finished catalog is open to others as far as its organizer catalog is, within the umask.
struct ModeCase {
  const char* name;
  unsigned source, umask, want;
};
// Each wanted mode is the source's with read and write for the owner added, less the umask. For
// 0444 and 022, the owner's bits make 0644 and the umask takes nothing more; for 0644 and 077,
// only 0600 is left.
const ModeCase kModes[] = {
    {"Private", 0600, 022, 0600},       {"ReadableByAll", 0644, 022, 0644}, {"WritableByAll", 0666, 022, 0644},
    {"GroupOnly", 0640, 022, 0640},     {"UmaskCloses", 0644, 077, 0600},   {"ReadOnlySource", 0444, 022, 0644},
};
class UpgradeCommandModes : public UpgradeCommand, public testing::WithParamInterface<ModeCase> {
  std::int64_t media() const override { return 60; }
};
TEST_P(UpgradeCommandModes, FollowTheSource) {
  const auto& c = GetParam();
  ASSERT_EQ(chmod(source.c_str(), c.source), 0);
  char mask[8];
  // Three octal digits, so 022 becomes "umask 022;". It runs in the command's own shell, and the
  // umask of the test process does not change.
  std::snprintf(mask, sizeof mask, "%03o", c.umask);
  auto r = test::runCommand({"--log-level", "off", "upgrade", source, destination}, std::string("umask ") + mask + ";");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(modeOf(destination), c.want) << std::oct << modeOf(destination);
}
INSTANTIATE_TEST_SUITE_P(Cases, UpgradeCommandModes, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// Until it is finished the catalog, its claim file and the journals SQLite makes beside it
// are this user's alone, whatever the source allows.
TEST_F(UpgradeCommand, TheUnfinishedCatalogIsPrivate) {
  // The widest source mode, so that a private destination can't be owed to the source's
  // permissions.
  ASSERT_EQ(chmod(source.c_str(), 0666), 0);
  pid_t pid = startHeld("harvestMetadataForAllImages");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(modeOf(destination), 0600u) << std::oct << modeOf(destination);
  EXPECT_EQ(modeOf(destination + ".converting"), 0600u) << std::oct << modeOf(destination + ".converting");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // The claim file and the journals have names that begin with the catalog's path, so the prefix
    // picks them all and skips the source beside them.
    if (!entry.path().string().starts_with(destination)) continue;
    EXPECT_EQ(modeOf(entry.path().string()) & 077, 0u) << entry.path();
  }
  release();
  int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(heldErr);
  // Checks the owner's bits only, because the bits for others now depend on the umask the tests
  // were started with.
  EXPECT_EQ(modeOf(destination) & 0600, 0600u);
}

// What a run killed at once leaves behind, and what a power loss may make of it.
struct KilledCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything and get the path
  // as an argument.
  void (*after)(const std::string& destination);
};
const KilledCase kKilled[] = {
    {"Killed", [](const std::string&) {}},
    {"KilledAndTornInHalf", [](const std::string& d) { fs::resize_file(d, fs::file_size(d) / 2); }},
    {"KilledAndTornToNothing", [](const std::string& d) { fs::resize_file(d, 0); }},
};
class UpgradeCommandAfterAKilledRun : public UpgradeCommand, public testing::WithParamInterface<KilledCase> {};
TEST_P(UpgradeCommandAfterAKilledRun, ReplacesTheLeftover) {
  pid_t pid = startHeld("harvestMetadataForAllImages");
  ASSERT_GT(pid, 0);
  // SIGKILL can't be caught, so the run has no chance to clean up. Waiting for it makes sure the
  // process is gone before the next one starts.
  kill(pid, SIGKILL);
  waitFor(pid);
  ASSERT_TRUE(fs::exists(destination + ".converting"));
  GetParam().after(destination);
  // The claim file is still there, yet this run must go ahead. Its presence alone therefore can't
  // mean that another conversion is writing.
  auto r = test::runCommand({"--log-level", "off", "upgrade", source, destination, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(nlohmann::json::parse(r.out)["images"].get<int>(), 0);
  EXPECT_FALSE(fs::exists(destination + ".converting"));
  expectSourceUntouched();
}
INSTANTIATE_TEST_SUITE_P(Cases, UpgradeCommandAfterAKilledRun, testing::ValuesIn(kKilled),
                         [](const auto& info) { return std::string(info.param.name); });

// What report, probe and verify say of a destination whose run is still writing it, and
// of what a killed run left: the catalog and its claim file, each named for what it is.
TEST_F(UpgradeCommand, ReportProbeAndVerifyTellWhatAnUnfinishedRunLeft) {
  const std::string claim = destination + ".converting";
  // Joins both outputs, so the checks below don't depend on which one a command writes its finding
  // to, and expects status 1 from each command.
  auto problemOf = [](const std::vector<std::string>& command) {
    std::vector<std::string> line{"--log-level", "off"};
    line.insert(line.end(), command.begin(), command.end());
    auto r = test::runCommand(line);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    return r.out + r.err;
  };
  pid_t pid = startHeld("harvestMetadataForAllImages");
  ASSERT_GT(pid, 0);
  EXPECT_NE(problemOf({"report", destination}).find(destination + " is a Tolvane catalog that a conversion is writing now"),
            std::string::npos);
  EXPECT_NE(problemOf({"probe", claim}).find(claim + " marks the conversion that is writing " + destination + " now"),
            std::string::npos);
  // The files stay where they are and only their writer is gone, so from here on the same two
  // paths have to be described as leftovers.
  kill(pid, SIGKILL);
  waitFor(pid);
  ASSERT_TRUE(fs::exists(claim));
  const std::string leftover = destination + " is an unfinished Tolvane catalog, left by a conversion that was stopped "
                                             "before it finished; converting into the same path again replaces it";
  // The order of arguments differs: report takes the converted catalog first, verify the organizer
  // catalog.
  for (const auto& command : std::vector<std::vector<std::string>>{{"report", destination}, {"verify", source, destination}})
    EXPECT_NE(problemOf(command).find(leftover), std::string::npos) << command.front();
  EXPECT_NE(problemOf({"probe", destination}).find(leftover + " (no organizer catalog)"), std::string::npos);
  const std::string claimLeft = claim + " was left by a conversion into " + destination +
                                " that was stopped before it finished; the next conversion into " + destination + " removes it";
  EXPECT_NE(problemOf({"probe", claim}).find(claimLeft), std::string::npos);
  EXPECT_NE(problemOf({"report", claim}).find(claimLeft), std::string::npos);
  expectSourceUntouched();
}

// Once the catalog is marked finished the run has succeeded, whatever its summary meets.
struct AfterFinishCase {
  const char* name;
  void (*damage)(const std::string& destination);
};
const AfterFinishCase kAfterFinish[] = {
    {"CatalogRemoved", [](const std::string& d) { fs::remove(d); }},
    {"CatalogReplacedByText", [](const std::string& d) {
       // Removing first puts the text into a new file. Writing over the old one would change a
       // file that the held run may still have open.
       fs::remove(d);
       test::writeFile(d, "not a catalog");
     }},
};
class UpgradeCommandSummary : public UpgradeCommand, public testing::WithParamInterface<AfterFinishCase> {};
TEST_P(UpgradeCommandSummary, ThatCannotBeReadStillExitsZeroAndSaysWhatItMissed) {
  pid_t pid = startHeld("finished");
  ASSERT_GT(pid, 0);
  // Shows that the mark was set before the damage is done; otherwise exit status 0 would not be
  // the right thing to expect.
  ASSERT_TRUE(host::KxCatalogFile::isFinishedCatalog(destination));
  GetParam().damage(destination);
  release();
  int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::readFile(heldErr);
  // The gap is told in the JSON under "notRead" and not as an error, so standard error stays
  // empty.
  EXPECT_EQ(test::readFile(heldErr), "");
  auto summary = nlohmann::json::parse(test::readFile(heldOut));
  EXPECT_FALSE(summary["notRead"].empty());
  EXPECT_TRUE(summary["arrived"].is_null()) << "unknown, not 0";
}
INSTANTIATE_TEST_SUITE_P(Cases, UpgradeCommandSummary, testing::ValuesIn(kAfterFinish),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeCommand, RemovesThePrivateCopiesThatKilledRunsLeftAndNoLiveOnes) {
  const std::string tmp = outputs.file("tmp");
  fs::create_directory(tmp);
  // Set in this process so that the forked child and the live folder below both use tmp. The
  // command gets the same folder through its own argument after the variable is unset.
  setenv("TMPDIR", tmp.c_str(), 1);
  // The leftover needs an owner that has ended. _exit skips destructors, so the child's folder is
  // not removed on the way out.
  pid_t child = fork();
  if (child == 0) {
    auto copy = host::KxOwnedFolder::make(host::kPrivateCopyPrefix);
    _exit(copy ? 0 : 1);  // killed: the folder stays, its lock goes
  }
  ASSERT_EQ(waitFor(child), 0);
  // Has to stay in scope until the last check, since its lock is what marks the folder as still in
  // use.
  auto live = host::KxOwnedFolder::make(host::kPrivateCopyPrefix);
  unsetenv("TMPDIR");
  ASSERT_TRUE(live);
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 2);

  auto r = test::runCommand({"--log-level", "off", "upgrade", source, destination}, "TMPDIR=" + tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<fs::path> left{fs::directory_iterator(tmp), fs::directory_iterator()};
  // Exactly one folder may remain: the child's is removed, the live one is kept and the run has
  // left none of its own.
  EXPECT_EQ(left, std::vector<fs::path>{live->path()});
}

TEST_F(UpgradeCommand, ControlCharactersInPathsReachNoTerminalRaw) {
  // Holds a terminal colour sequence begun by ESC, and U+009B, the single character that can stand
  // for ESC and '[' together, as its two UTF-8 bytes.
  const std::string odd = dir.file("odd\x1b[31m\xc2\x9b");
  fs::create_directory(odd);
  const std::string src = odd + "/Catalog.qvl14db", dest = odd + "/New.tncat";
  fs::copy_file(source, src);
  // The order counts, because report reads the catalog that the first command makes. The last
  // source does not exist, which brings the odd path into an error message.
  const std::vector<std::string> commands[] = {
      {"upgrade", src, dest}, {"report", dest}, {"probe", src}, {"upgrade", odd + "/missing.qvl14db", dest + "2"}};
  for (const auto& args : commands) {
    // Logging stays on at warn here, so log lines that reach the output are checked as well.
    std::vector<std::string> line = {"--log-level", "warn"};
    line.insert(line.end(), args.begin(), args.end());
    auto r = test::runCommand(line);
    SCOPED_TRACE(args.front() + " " + args.at(1));
    for (const std::string& text : {r.out, r.err}) {
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
      EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    }
    // The escaped form has to appear. Without this check, a command that printed no path at all
    // would pass.
    EXPECT_NE((r.out + r.err).find("odd\\x1B[31m\\u009B"), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace varnholt
