/*
 * Runs the catalog upgrade from C++ and from Lua and checks, for each outcome, the values returned
 * and whether the destination file is still there. The tests of single outcomes replace the real
 * upgraders with Steps, whose counter shows how far a run got; those steps never read the source,
 * so its path need not exist. One test runs the real upgrader list on a sample catalog while
 * DiskTrafficRecorder is SQLite's default file layer and logs what reaches the destination. The
 * Lua tests read their results back from script globals.
 */
#include "host/catalog/KxCatalogUpgrade.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "host/catalog/KxCatalogFile.h"
#include "host/script/ScriptError.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

namespace CU = client::KxCatalogUpgrade;
namespace HCU = host::KxCatalogUpgrade;
namespace M = KxQVLCatalogFileUpgrade;
namespace fs = std::filesystem;

// The upgraders capture this, so a Steps object must outlive the run it is used in. Upgraders made
// from one object share the counter: two that both run leave runs at 2.
struct Steps {
  int runs = 0;
  // The result decides the run: false ends it with the text "upgrader testStep failed", while true
  // and an empty optional both let it go on to success.
  CU::CustomUpgrader returning(std::optional<bool> result) {
    return {[this, result](const std::string&, const std::string&, const CU::StepProgress&) {
              ++runs;
              return result;
            },
            "testStep", "Testing", 1};
  }
  CU::CustomUpgrader raising() {
    return {[this](const std::string&, const std::string& destination, const CU::StepProgress&) -> std::optional<bool> {
              ++runs;
              EXPECT_TRUE(fs::exists(destination)) << "steps run on the created catalog";
              throw host::ScriptError("step broke");
            },
            "raisingStep", "Testing", 1};
  }
};

TEST(UpgradeAtPathImp, DestinationThatCannotBeCreatedRunsAndDeletesNothing) {
  test::TempDir dir;
  test::writeFile(dir.file("not-a-folder"), "x");
  test::writeFile(dir.file("taken.tncat"), "a file of the user's");
  const std::string destinations[] = {dir.file("missing/new.tncat"), dir.file("not-a-folder/new.tncat"),
                                      dir.file("taken.tncat")};
  for (const auto& destination : destinations) {
    test::LogCapture log;
    Steps steps;
    auto r = M::upgradeAtPathImp(test::hostState(), {}, dir.file("source"), destination, {steps.returning(true)});
    ASSERT_EQ(r.size(), 3u) << destination;
    EXPECT_FALSE(r[0].truthy());
    EXPECT_EQ(r[1].toString(), HCU::kDestinationCannotBeCreated);
    // The substring is the destination up to its last slash, so for missing/new.tncat the reason
    // must name the missing folder.
    EXPECT_NE(r[2].toString().find(destination.substr(0, destination.rfind('/'))), std::string::npos) << r[2].toString();
    EXPECT_EQ(steps.runs, 0);
    EXPECT_EQ(log.count(host::LogLevel::error, "upgradeAtPath can't upgrade because it can't create an empty catalog at"), 1u);
  }
  EXPECT_EQ(test::readFile(dir.file("taken.tncat")), "a file of the user's") << "nothing was deleted";
}

TEST(UpgradeAtPathImp, FailedRunLeavesNoDestination) {
  test::TempDir dir;
  const std::string destination = dir.file("new.tncat");
  {
    Steps steps;
    auto r = M::upgradeAtPathImp(test::hostState(), {}, dir.file("source"), destination, {steps.returning(false)});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].truthy());
    EXPECT_EQ(r[1].toString(), "upgrader testStep failed");
    EXPECT_FALSE(fs::exists(destination));
  }
  {
    Steps steps;
    // The error reaches the caller as an exception, with the destination already deleted. The
    // count of 1 shows that the second step never started.
    EXPECT_THROW(M::upgradeAtPathImp(test::hostState(), {}, dir.file("source"), destination, {steps.raising(), steps.returning(true)}),
                 host::ScriptError);
    EXPECT_EQ(steps.runs, 1);
    EXPECT_FALSE(fs::exists(destination));
  }
}

TEST(UpgradeAtPathImp, SuccessfulRunLeavesAFinishedCatalog) {
  test::TempDir dir;
  const std::string destination = dir.file("new.tncat");
  Steps steps;
  auto r = M::upgradeAtPathImp(test::hostState(), {}, dir.file("source"), destination,
                                           {steps.returning(true), steps.returning(std::nullopt)});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].truthy());
  EXPECT_TRUE(host::KxCatalogFile::isFinishedCatalog(destination));
}

TEST(UpgradeAtPathImp, CallerCancelStopsTheRunAndDeletes) {
  test::TempDir dir;
  const std::string destination = dir.file("new.tncat");
  Steps steps;
  // A progress callback returning false cancels; the count of 0 shows it is asked before the first
  // step runs. The empty {} passed elsewhere stands for no callback.
  auto r = M::upgradeAtPathImp(test::hostState(), [] { return false; }, dir.file("source"),
                                           destination, {steps.returning(true)});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].toString(), HCU::kUserCancelation);
  EXPECT_EQ(steps.runs, 0);
  EXPECT_FALSE(fs::exists(destination));
}

// A file layer over the default one that records, for files whose name starts with
// `prefix`, the rollback journals opened on disk and the syncs asked for, in order.
class DiskTrafficRecorder {
 public:
  // Starts from a copy of the default layer, so calls it doesn't replace, such as deleting a file,
  // go straight to the real functions. Registering with 1 makes the copy the default, which
  // connections that name no layer pick up, so it must exist before the connections to be watched.
  explicit DiskTrafficRecorder(std::string prefix) : prefix_(std::move(prefix)) {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "traffic-recorder";
    // SQLite allocates this many bytes per file: the wrapper first, the real layer's file right
    // behind it. With 8-byte pointers File takes 32 bytes (three pointers, two bools, padding), so
    // the real file starts at offset 32.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Unregistering the default leaves SQLite to choose another, so the former default is put back
  // explicitly. Connections opened through the recorder must be closed by then, since they still
  // point into vfs_.
  ~DiskTrafficRecorder() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  // SQLite keeps the address of vfs_, and pAppData points at this object, so a copy would leave
  // both pointing at the original.
  DiskTrafficRecorder(const DiskTrafficRecorder&) = delete;
  DiskTrafficRecorder& operator=(const DiskTrafficRecorder&) = delete;

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  struct File {
    // Must stay first: SQLite hands over a sqlite3_file pointer, and the casts to File need both
    // to share one address.
    sqlite3_file base;
    sqlite3_file* real;
    DiskTrafficRecorder* recorder;
    bool watched;
    bool journal;
  };
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  static sqlite3_file* r(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static const sqlite3_io_methods* m(sqlite3_file* f) { return r(f)->pMethods; }

  // One table serves the wrapped files and passes each call on to the real file; only a sync
  // leaves a trace on the way. Version 3 declares the shared-memory and fetch entries too, so the
  // real file's table must have them.
  static const sqlite3_io_methods* methods() {
    static const sqlite3_io_methods kMethods = {
        3,
        [](sqlite3_file* f) { return m(f)->xClose(r(f)); },
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return m(f)->xRead(r(f), b, n, o); },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return m(f)->xWrite(r(f), b, n, o); },
        [](sqlite3_file* f, sqlite3_int64 n) { return m(f)->xTruncate(r(f), n); },
        [](sqlite3_file* f, int flags) {
          auto* file = reinterpret_cast<File*>(f);
          // Noted before the real sync runs, so a sync that fails is counted as well.
          if (file->watched) file->recorder->record(file->journal ? "sync journal" : "sync");
          return m(f)->xSync(r(f), flags);
        },
        [](sqlite3_file* f, sqlite3_int64* n) { return m(f)->xFileSize(r(f), n); },
        [](sqlite3_file* f, int l) { return m(f)->xLock(r(f), l); },
        [](sqlite3_file* f, int l) { return m(f)->xUnlock(r(f), l); },
        [](sqlite3_file* f, int* out) { return m(f)->xCheckReservedLock(r(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return m(f)->xFileControl(r(f), op, arg); },
        [](sqlite3_file* f) { return m(f)->xSectorSize(r(f)); },
        [](sqlite3_file* f) { return m(f)->xDeviceCharacteristics(r(f)); },
        [](sqlite3_file* f, int pg, int sz, int ext, void volatile** p) { return m(f)->xShmMap(r(f), pg, sz, ext, p); },
        [](sqlite3_file* f, int o, int n, int flags) { return m(f)->xShmLock(r(f), o, n, flags); },
        [](sqlite3_file* f) { m(f)->xShmBarrier(r(f)); },
        [](sqlite3_file* f, int del) { return m(f)->xShmUnmap(r(f), del); },
        [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return m(f)->xFetch(r(f), o, n, p); },
        [](sqlite3_file* f, sqlite3_int64 o, void* p) { return m(f)->xUnfetch(r(f), o, p); },
    };
    return &kMethods;
  }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* self = static_cast<DiskTrafficRecorder*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->recorder = self;
    // Temporary files may come without a name and are not watched. A prefix match is used because
    // the rollback journal is named after its database: New.tncat-journal begins with New.tncat.
    file->watched = name && std::strncmp(name, self->prefix_.c_str(), self->prefix_.size()) == 0;
    file->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the real
    // open has succeeded.
    f->pMethods = nullptr;
    // The real layer gets its own struct, not vfs, whose pAppData now holds the recorder.
    int rc = self->real_->xOpen(self->real_, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK || !file->real->pMethods) return rc;
    if (file->watched && file->journal) self->record("journal");
    f->pMethods = methods();
    return SQLITE_OK;
  }

  std::string prefix_;
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Every connection of a run to the unfinished destination loads without a journal on
// disk and without syncing: the finish mark alone journals and syncs.
TEST(UpgradeAtPathImp, OnlyTheFinishMarkJournalsOrSyncsTheDestination) {
  test::TempDir dir;
  const std::string source = dir.file("Catalog.qvl14db"), destination = dir.file("New.tncat");
  tools::SampleOptions options;
  options.media = 60;
  options.filesDir = dir.file("Pictures");
  tools::makeSampleCatalog(source, options);
  std::vector<std::string> events;
  {
    // Created after the sample catalog and given the destination's path, so traffic on the source
    // stays out. The events are copied before the scope ends and takes the recorder with it.
    DiskTrafficRecorder recorder(destination);
    auto r = M::upgradeAtPathImp(test::hostState(), {}, source, destination, M::upgraderList(test::hostState()));
    ASSERT_FALSE(r.empty());
    ASSERT_TRUE(r[0].truthy());
    events = recorder.events();
  }
  // The finish mark's commit syncs its journal (contents, then header) and the file.
  EXPECT_EQ(events, (std::vector<std::string>{"journal", "sync journal", "sync journal", "sync"}));
}

TEST(UpgradeAtPathThroughTheScriptState, ConvertsOnTheServerAndReportsCaptions) {
  test::TempDir dir;
  test::ToolkitState state;
  // An organizer catalog is not needed to see the whole path through the server: the
  // copy raises for a missing source, and that error must come back as false + text.
  const std::string destination = dir.file("new.tncat");
  // Results go into globals because each later eval is a chunk of its own and couldn't see locals.
  // Returning true from the callback lets the run go on.
  state.state().run("captions = {}\n"
                    "local m = import('KxQVLCatalogFileUpgrade')\n"
                    "ok, err = m.upgradeAtPath('" + dir.file("missing.qvl14db") + "', '" + destination +
                    "', function(s) captions[#captions + 1] = s.caption; return true end)");
  EXPECT_EQ(state.eval("ok"), "false");
  EXPECT_NE(state.eval("err"), "nil");
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(state.eval("captions[1]"), "Updating image data");
  EXPECT_EQ(state.eval("#import('KxQVLCatalogFileUpgrade').upgradeErrs.kUserCancelation > 0"), "true");
}

// The script's wrapper is the pipeline's own deletion, not a second one: a failing or
// raising runner takes the destination along, a succeeding one keeps it.
TEST(UpgradeAtPathThroughTheScriptState, MakeDeleteOnFailureDeletesOnlyAfterAFailure) {
  test::TempDir dir;
  test::ToolkitState state;
  struct Case { const char* runner; bool kept; const char* result; };
  // The first runner returns true only if the argument x gets through the wrapper, and "second"
  // shows that further results are passed on. Level 0 in error adds no position, so the message is
  // exactly "raised".
  const Case cases[] = {
      {"function(a) return a == 'x', 'second' end", true, "true second"},
      {"function() return false, 'broke' end", false, "false broke"},
      {"function() error('raised', 0) end", false, "error raised"},
  };
  for (const auto& c : cases) {
    const std::string destination = dir.file("new.tncat");
    // Written afresh for each case, because the one before may have deleted both files.
    test::writeFile(destination, "catalog");
    test::writeFile(destination + "-journal", "journal");
    state.state().run("local m = import('KxQVLCatalogFileUpgrade')\n"
                      "local f = m.makeDeleteOnFailure('" + destination + "', " + c.runner + ")\n"
                      "local ok, a, b = pcall(f, 'x')\n"
                      "result = ok and (tostring(a) .. ' ' .. tostring(b)) or ('error ' .. tostring(a))");
    EXPECT_EQ(state.eval("result"), c.result) << c.runner;
    EXPECT_EQ(fs::exists(destination), c.kept) << c.runner;
    // The journal goes with its database: one left behind could be taken by SQLite for the
    // rollback journal of a later file with the same name.
    EXPECT_EQ(fs::exists(destination + "-journal"), c.kept) << c.runner;
  }
}

}  // namespace
}  // namespace varnholt
