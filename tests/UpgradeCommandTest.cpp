// End to end: the varnholt upgrade and report commands on sample organizer catalogs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

extern char** environ;

namespace varnholt {
namespace {

namespace fs = std::filesystem;

class UpgradeCommand : public testing::Test {
 protected:
  void SetUp() override {
    tools::SampleOptions options;
    options.media = media();
    options.filesDir = dir.file("Pictures");
    tools::makeSampleCatalog(source, options);
    sourceBytes = test::readFile(source);
  }
  virtual std::int64_t media() const { return 300; }
  void expectSourceUntouched() { EXPECT_EQ(test::readFile(source), sourceBytes) << "the organizer catalog changed"; }

  // Starts `varnholt upgrade source destination` and signals it once the destination appears.
  int runAndSignal(int signal) {
    pid_t pid = 0;
    std::string cli = VARNHOLT_CLI;
    std::vector<std::string> args = {cli, "--log-level", "off", "upgrade", source, destination};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    for (int i = 0; i < 20000; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;  // finished before it could be signalled
      if (fs::exists(destination)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, signal);
    waitpid(pid, &status, 0);
    return status;
  }

  test::TempDir dir;
  std::string source = dir.file("Catalog.qvl14db");
  std::string destination = dir.file("New.tncat");
  std::string sourceBytes;
};

// The summary, the report and their JSON give the same counts, adding up to the organizer's media.
TEST_F(UpgradeCommand, ConvertsASampleCatalogAndAccountsForEveryMedium) {
  auto r = test::runCommand({"--log-level", "off", "upgrade", source, destination, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto summary = nlohmann::json::parse(r.out);
  EXPECT_EQ(summary["schema"], 1);
  EXPECT_GT(summary["images"].get<int>(), 0);
  EXPECT_GT(summary["folders"].get<int>(), 0);
  std::int64_t total = 0;
  for (const auto& [key, n] : summary["categories"].items()) total += n.get<std::int64_t>();
  EXPECT_EQ(total, 300);
  EXPECT_EQ(summary["media"], 300);
  EXPECT_EQ(summary["arrived"].get<int>() + summary["notArrived"].get<int>(), 300);
  expectSourceUntouched();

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
      std::int64_t inGroups = 0;
      for (const auto& g : list["groups"]) inGroups += g["count"].get<std::int64_t>();
      EXPECT_EQ(inGroups, summary["categories"][list["category"].get<std::string>()]) << list["category"];
    }
  }

  auto text = test::runCommand({"--log-level", "off", "report", destination});
  const std::string removable = "Not converted: on removable volumes: " + summary["categories"]["removableVolume"].dump();
  EXPECT_NE(text.out.find(removable), std::string::npos) << text.out;
  expectSourceUntouched();
}

TEST_F(UpgradeCommand, ReportAndUpgradeRefuseTheWrongSourceAndSwappedArguments) {
  ASSERT_EQ(test::runCommand({"--log-level", "off", "upgrade", source, destination}).status, 0);
  const std::string other = dir.file("Other.qvl14db");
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
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir.file("Again.tncat")));
  expectSourceUntouched();
}

TEST_F(UpgradeCommand, MistakesGiveOneLineAndNoCatalog) {
  test::writeFile(dir.file("notes.txt"), "not a catalog");
  test::writeFile(dir.file("taken.tncat"), "mine");
  struct Case {
    std::string src, dest, says;
  };
  const Case cases[] = {
      {dir.file("missing.qvl14db"), destination, "does not exist"},
      {dir.file("notes.txt"), destination, "is not a Quorvel Organizer catalog"},
      {source, dir.file("taken.tncat"), "already at"},
      {source, dir.file("no-folder/New.tncat"), "folder"},
      {source, dir.file("notes.txt/New.tncat"), "folder"},
  };
  for (const auto& c : cases) {
    auto r = test::runCommand({"--log-level", "off", "upgrade", c.src, c.dest});
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("traceback"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(test::readFile(dir.file("taken.tncat")), "mine");
  expectSourceUntouched();
}

// The cancel reaches the run with the next status that passes the 1/12 s throttle: a
// run of a few hundred media can be over before that.
class UpgradeCommandLongerRun : public UpgradeCommand {
 protected:
  std::int64_t media() const override { return 1500; }
};

TEST_F(UpgradeCommandLongerRun, InterruptRemovesTheDestination) {
  int status = runAndSignal(SIGINT);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "the run finished before the interrupt";
  EXPECT_TRUE(WIFEXITED(status)) << "Ctrl-C stops the run cleanly, not by the signal";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(destination));
  expectSourceUntouched();
}

TEST_F(UpgradeCommand, RunAfterAKilledRunSucceeds) {
  int status = runAndSignal(SIGKILL);
  if (WIFEXITED(status)) GTEST_SKIP() << "the run finished before it could be killed";
  auto r = test::runCommand({"--log-level", "off", "upgrade", source, destination, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  expectSourceUntouched();
}

}  // namespace
}  // namespace varnholt
