// End to end: files changed under a running `varnholt upgrade`. The run is held at fixed
// points (VARNHOLT_HOLD_AT) while the test moves or replaces a file, so every case plays
// in the same order each time.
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

#include "host/catalog/KxCatalogFile.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

extern char** environ;

namespace varnholt {
namespace {

namespace fs = std::filesystem;

// A run of the command that holds every time it reaches one of `points`, until the
// test lets it pass.
class HeldRun {
 public:
  HeldRun(const fs::path& folder, const std::vector<std::string>& args, const std::vector<std::string>& points)
      : holds_(folder / "holds"), out_(folder / "out"), err_(folder / "err") {
    fs::create_directories(holds_);
    std::string hold = "VARNHOLT_HOLD_AT=";
    for (const auto& point : points) hold += point + ":" + (holds_ / point).string() + ";";
    std::string cli = VARNHOLT_CLI;
    std::vector<std::string> all = {cli, "--log-level", "off"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(hold.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&pid_, cli.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HeldRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Waits until the run holds at the point (true) or has ended (false).
  bool reached(const std::string& point) {
    // A bound for a broken build only: the order of events does not depend on timing.
    for (int i = 0; i < 60000; ++i) {
      if (fs::exists(holds_ / point)) return true;
      if (ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the run neither reached " << point << " nor ended";
    return false;
  }
  void release(const std::string& point) { fs::remove(holds_ / point); }
  void passThrough(const std::string& point) {
    if (reached(point)) release(point);
  }
  // The exit status (-1 when the run did not exit normally).
  int wait() {
    if (!ended()) waitpid(pid_, &status_, 0);
    pid_ = 0;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string out() const { return test::readFile(out_); }
  std::string err() const { return test::readFile(err_); }

 private:
  bool ended() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = 0;
    return true;
  }
  fs::path holds_, out_, err_;
  pid_t pid_ = 0;
  int status_ = 0;
};

class UpgradeMidRunChanges : public testing::Test {
 protected:
  void SetUp() override {
    tools::SampleOptions options;
    options.media = 80;
    options.filesDir = dir.file("Pictures");
    tools::makeSampleCatalog(source, options);
    sourceBytes = test::readFile(source);
  }
  std::int64_t cleanRunImages() {
    const std::string clean = dir.file("Clean.tncat");
    auto r = test::runCommand({"--log-level", "off", "upgrade", source, clean, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out)["images"].get<std::int64_t>() : -1;
  }
  void expectNoFinishedCatalog() {
    EXPECT_FALSE(host::KxCatalogFile::isFinishedCatalog(destination))
        << "a failed run left a finished catalog";
  }

  test::TempDir dir;
  std::string source = dir.file("Catalog.qvl14db");
  std::string destination = dir.file("New.tncat");
  std::string sourceBytes;
};

// Moved away for one batch of images of the harvest and back: a run that cannot write
// every image fails; one that could (its writes reached the moved file) has them all.
TEST_F(UpgradeMidRunChanges, DestinationMovedForAMomentNeverGivesASuccessWithFewerImages) {
  const std::int64_t images = cleanRunImages();
  ASSERT_GT(images, 20);
  const std::string away = dir.file("Away.tncat");
  const std::string harvest = "harvestMetadataForAllImages";
  HeldRun run(dir.path(), {"upgrade", source, destination, "--json"}, {harvest, "images-11", "images-21"});
  run.passThrough("images-11");  // the walk of the step before
  run.passThrough("images-21");
  run.passThrough(harvest);
  ASSERT_TRUE(run.reached("images-11")) << run.err();
  fs::rename(destination, away);
  run.release("images-11");
  run.reached("images-21");
  fs::rename(away, destination);
  run.release("images-21");

  const int status = run.wait();
  if (status == 0) {
    EXPECT_EQ(nlohmann::json::parse(run.out())["images"].get<std::int64_t>(), images);
  } else {
    EXPECT_NE(run.err(), "");
    expectNoFinishedCatalog();
  }
  EXPECT_EQ(test::readFile(source), sourceBytes);
}


// The source changed while the run is held between two steps that both read it. A
// source read in place fails the run; one read from the run's private copy (WAL mode)
// converts as it was when the run began.
struct SourceChange {
  const char* name;
  bool walMode;
  void (*change)(const std::string& source, const std::string& other);
  bool fails;
};
const SourceChange kSourceChanges[] = {
    {"RenamedOver", false, [](const std::string& s, const std::string& o) { fs::rename(o, s); }, true},
    {"RewrittenInPlace", false,
     [](const std::string& s, const std::string& o) { fs::copy_file(o, s, fs::copy_options::overwrite_existing); },
     true},
    {"WalSourceRenamedOver", true, [](const std::string& s, const std::string& o) { fs::rename(o, s); }, false},
};
class SourceChangedMidRun : public UpgradeMidRunChanges, public testing::WithParamInterface<SourceChange> {
 protected:
  void SetUp() override {
    tools::SampleOptions options;
    options.media = 80;
    options.filesDir = dir.file("Pictures");
    options.walMode = GetParam().walMode;
    tools::makeSampleCatalog(source, options);
    tools::SampleOptions otherOptions;
    otherOptions.media = 40;
    otherOptions.seed = 7;
    tools::makeSampleCatalog(other, otherOptions);
  }
  std::string other = dir.file("Other.qvl14db");
};

TEST_P(SourceChangedMidRun, FailsClearlyOrConvertsTheSnapshot) {
  const std::int64_t images = cleanRunImages();
  const std::string step = "fixXMPClobberage";
  HeldRun run(dir.path(), {"upgrade", source, destination, "--json"}, {step});
  ASSERT_TRUE(run.reached(step)) << run.err();
  GetParam().change(source, other);
  run.release(step);

  const int status = run.wait();
  if (GetParam().fails) {
    const std::string err = run.err();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("was changed or replaced by another program"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(destination));
  } else {
    ASSERT_EQ(status, 0) << run.err();
    EXPECT_EQ(nlohmann::json::parse(run.out())["images"].get<std::int64_t>(), images);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, SourceChangedMidRun, testing::ValuesIn(kSourceChanges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnholt
