/*
 * Asks the catalog probe, through Lua, whether a file can be upgraded and how many photos it
 * holds, and checks the answers, the log lines and that the disk stays as it was. Each test builds
 * its input in a temporary folder, then has Probe import the module into its own toolkit state and
 * evaluate an expression on the path. Log capture, where used, starts only after the input exists,
 * so building it adds no lines. The last test also walks the catalog through the C++ client,
 * comparing the folder during the walk.
 */
#include "modules/pipeline/KxQVLCatalogFile.h"

#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "host/script/LuaSupport.h"
#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using host::LogLevel;

// One JPEG on a built-in volume and one on a removable volume whose row holds R-1. Tests below
// rely on this split: the photo count is 1, the offline info is 1 with R-1, and a walk visits one
// item.
constexpr const char* kOneJpeg =
    "INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, NULL), (2, 'removable_drive', NULL, 'R-1', NULL);"
    "INSERT INTO media_table VALUES (1, 1, '/a.jpg', 'image/jpeg'), (2, 2, '/b.jpg', 'image/jpeg');";

// The probe as a script sees it: KxQVLCatalogFile imported into a toolkit state.
class Probe {
 public:
  // The path travels as the global P, pushed with its length, so it needs no quoting inside the
  // Lua source. The expression sees the module as m and must fit after a return, so statements
  // need a function of their own.
  std::string call(const std::string& expression, const std::string& path) {
    lua_pushlstring(state_.L(), path.data(), path.size());
    lua_setglobal(state_.L(), "P");
    return state_.eval("(function() local m = import('KxQVLCatalogFile') return " + expression + " end)()");
  }
  std::string isUpgradeable(const std::string& path) { return call("m.isUpgradeableAtPath(P)", path); }

 private:
  test::ToolkitState state_;
};

struct BadInput {
  const char* name;
  std::function<void(const test::TempDir&, const std::string&)> make;
  LogLevel level;     // the level of the line the probe logs (off: nothing logged)
  const char* text;   // what that line holds
};

void writeBytes(const std::string& path, const std::string& bytes) { test::writeFile(path, bytes); }

const BadInput kBadInputs[] = {
    {"Folder", [](const test::TempDir&, const std::string& p) { fs::create_directory(p); }, LogLevel::off, ""},
    {"MissingPath", [](const test::TempDir&, const std::string&) {}, LogLevel::off, ""},
    {"TextFile", [](const test::TempDir&, const std::string& p) { writeBytes(p, "this is not a catalog\n"); },
     LogLevel::error, "file is not a database"},
    {"EmptyFile", [](const test::TempDir&, const std::string& p) { writeBytes(p, ""); }, LogLevel::trace,
     "isUpgradeableAtPath returning false because not a QVL db at"},
    {"OnlyAViewNamedMediaTable",
     [](const test::TempDir&, const std::string& p) {
       // The view has the table's name and even a row, yet the probe must not take it for a
       // catalog. db goes out of scope when the lambda ends, before the probe looks at the file.
       client::KxSQLiteDatabase db(test::hostState(), p);
       db.execScript("CREATE TABLE other (a); CREATE VIEW media_table AS SELECT 1 AS id;");
     },
     LogLevel::trace, "isUpgradeableAtPath returning false because not a QVL db at"},
    {"TruncatedCatalog",
     [](const test::TempDir& dir, const std::string& p) {
       // Built under a second name, so the probed path only ever holds the cut copy of 4196 bytes.
       std::string whole = dir.file("whole.db");
       test::makeCatalog(whole, kOneJpeg);
       writeBytes(p, test::readFile(whole).substr(0, 4096 + 100));  // the schema page survives, the tables do not
     },
     LogLevel::error, "malformed"},
    {"RandomBytes",
     [](const test::TempDir&, const std::string& p) {
       std::string bytes(8192, '\0');
       // A fixed seed and unsigned wraparound give the same bytes on each run. The first x is
       // 3554416254, whose top byte is 211, so the file can't begin with the S of an SQLite
       // header.
       std::uint32_t x = 12345;
       for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
       writeBytes(p, bytes);
     },
     LogLevel::error, "file is not a database"},
};

class ProbeRefuses : public testing::TestWithParam<BadInput> {};
TEST_P(ProbeRefuses, AnswersFalseWithTheExpectedLogging) {
  test::TempDir dir;
  std::string path = dir.file("catalog.qvl14db");
  GetParam().make(dir, path);
  Probe probe;
  test::LogCapture logs;
  EXPECT_EQ(probe.isUpgradeable(path), "false");
  // The statement that failed may follow at debug level; what else is logged is counted.
  auto records = logs.records();
  std::erase_if(records, [](const auto& r) { return r.level == LogLevel::debug; });
  if (GetParam().level == LogLevel::off) {
    EXPECT_TRUE(records.empty()) << records.front().message;
  } else {
    // Stops the test on any other count, since the checks below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, "KxQVLCatalogFile");
    EXPECT_EQ(records[0].level, GetParam().level);
    EXPECT_NE(records[0].message.find(GetParam().text), std::string::npos) << records[0].message;
    EXPECT_EQ(records[0].message.find("SELECT"), std::string::npos) << "SQL only at debug: " << records[0].message;
  }
}
INSTANTIATE_TEST_SUITE_P(Inputs, ProbeRefuses, testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// A forked child holds the lock, so the probe meets a lock of another process. The pipe orders the
// two: the parent's read blocks until the child has tried to take the lock, and the byte tells
// whether it succeeded, so no sleep is needed.
TEST(ProbeLocked, CatalogLockedByAnotherProcessAnswersFalse) {
  test::TempDir dir;
  std::string path = dir.file("catalog.qvl14db");
  test::makeCatalog(path, kOneJpeg);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // BEGIN EXCLUSIVE keeps other connections from reading a rollback-journal catalog. The delete
    // is never committed, because the child is killed inside the transaction.
    char ok = sqlite3_exec(db, "BEGIN EXCLUSIVE; DELETE FROM media_table;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (write(fds[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char ok = 0;
  ASSERT_EQ(read(fds[0], &ok, 1), 1);
  ASSERT_TRUE(ok);
  Probe probe;
  test::LogCapture logs;
  EXPECT_EQ(probe.isUpgradeable(path), "false");
  EXPECT_EQ(logs.count(LogLevel::error, "locked"), 1u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
}

struct ContentCase {
  const char* name;
  const char* rows;
  const char* want;
  const char* trace;
};
// Each refusal drops one condition: a JPEG with only a removable volume, then a built-in volume
// with only audio. The first case shows that one item meeting both is enough, even beside one that
// doesn't.
const ContentCase kContents[] = {
    {"OneJpegOnABuiltinVolume", kOneJpeg, "true", "Did find a QVL catalog file without upgradeable images at"},
    {"AllOnRemovableVolumes",
     "INSERT INTO volume_table VALUES (1, 'removable_drive', NULL, 'R', NULL);"
     "INSERT INTO media_table VALUES (1, 1, '/a.jpg', 'image/jpeg');",
     "false", "Did NOT find a QVL catalog file without upgradeable images at"},
    {"OnlyAudio",
     "INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, NULL);"
     "INSERT INTO media_table VALUES (1, 1, '/a.mp3', 'audio/mpeg');",
     "false", "Did NOT find a QVL catalog file without upgradeable images at"},
};
class ProbeContent : public testing::TestWithParam<ContentCase> {};
TEST_P(ProbeContent, AnswersByConvertibleMedia) {
  test::TempDir dir;
  std::string path = dir.file("catalog.qvl14db");
  test::makeCatalog(path, GetParam().rows);
  Probe probe;
  test::LogCapture logs;
  EXPECT_EQ(probe.isUpgradeable(path), GetParam().want);
  EXPECT_EQ(logs.count(LogLevel::trace, std::string(GetParam().trace) + " " + path), 1u);
  EXPECT_EQ(probe.call("tostring(m.privateUnitTestExports.hasAtLeastOnUpgradeablePhotoAtPath(P))", path),
            GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Catalogs, ProbeContent, testing::ValuesIn(kContents),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeCounts, ThroughTheScriptState) {
  test::TempDir dir;
  std::string path = dir.file("catalog.qvl14db");
  test::makeCatalog(path, kOneJpeg);
  Probe probe;
  EXPECT_EQ(probe.call("m.photoCountAtPath(P)", path), "1");
  // Two values come back, so a function joins them into one string: the count, then the list, here
  // 1 and R-1.
  EXPECT_EQ(probe.call("(function() local n, l = m.offlinePhotoInfoAtPath(P) return n .. ':' .. table.concat(l, ',') end)()",
                       path),
            "1:R-1");
  EXPECT_EQ(probe.call("m.isUpgradeableAtPath(nil)", path), "false");
  // The counting functions raise, with the reason, for what is no catalog; the message reaches the script.
  writeBytes(dir.file("text"), "not a catalog");
  EXPECT_EQ(probe.call("select(2, pcall(m.photoCountAtPath, P)):find('file is not a database') ~= nil", dir.file("text")),
            "true");
  EXPECT_EQ(probe.call("select(2, pcall(m.offlinePhotoInfoAtPath, P)):find('unable to open') ~= nil", dir.file("nope")),
            "true");
}

// Every operation on an organizer catalog leaves it, and the folder that holds it, as it was.
class ReadOnlyCatalog : public testing::TestWithParam<bool> {};
TEST_P(ReadOnlyCatalog, EveryOperationLeavesTheFolderByteIdentical) {
  test::TempDir dir;
  std::string path = dir.file("catalog.qvl14db");
  if (GetParam()) test::makeWalCatalog(path, kOneJpeg); else test::makeCatalog(path, kOneJpeg);
  auto before = test::folderSnapshot(dir.path());
  // Confirms that the WAL case starts with a -wal file beside the catalog; without one it would
  // test the same thing as the other mode.
  ASSERT_EQ(before.count("catalog.qvl14db-wal"), GetParam() ? 1u : 0u);

  Probe probe;
  EXPECT_EQ(probe.isUpgradeable(path), "true");
  EXPECT_EQ(probe.call("m.photoCountAtPath(P)", path), "1");
  EXPECT_EQ(probe.call("select(1, m.offlinePhotoInfoAtPath(P))", path), "1");
  EXPECT_EQ(probe.call("m.privateUnitTestExports.hasAtLeastOnUpgradeablePhotoAtPath(P)", path), "true");
  EXPECT_EQ(test::folderSnapshot(dir.path()), before);

  client::KxSQLiteDatabase db(test::hostState(), path, client::OpenMode::readOnly);
  // Counts the visits, since the comparison inside the callback proves nothing if the callback
  // never runs.
  int walked = 0;
  QVLUpgradeCopyFromQVLSharedUtils::iterateQVLImageAndVideos(db, [&](const auto&) {
    ++walked;
    EXPECT_EQ(test::folderSnapshot(dir.path()), before);  // also while the walk holds the file open
  });
  EXPECT_EQ(walked, 1);
  // Closed before the last comparison because SQLite normally checkpoints and deletes the -wal
  // file when the last connection to a WAL database closes, and that would show up here.
  db.close();
  EXPECT_EQ(test::folderSnapshot(dir.path()), before);
}
INSTANTIATE_TEST_SUITE_P(Modes, ReadOnlyCatalog, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Wal" : "RollbackJournal"); });

}  // namespace
}  // namespace varnholt
