/*
 * Exercises the SQLite wrapper on real databases, in memory or in temporary folders: error texts,
 * binding, statement lifetime, file names and read-only opening of catalogs. The catalog tests
 * build 100 rows in a scratch folder and copy out just the files that make up the wanted on-disk
 * state. Folder snapshots before, during and after a read-only open then show whether reading
 * altered anything. Locking is tested from a forked child, because the lock has to belong to
 * another process.
 */
#include "host/db/KxSQLiteDatabase.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "host/db/KxCatalogFile_worker.h"
#include "host/db/KxTransaction.h"
#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using host::KxSQLiteDatabase;
using host::OpenMode;
using host::ScriptError;
using host::Value;

// The message of the ScriptError that fn raises ("" when it raises none).
template <class Fn>
std::string errorOf(Fn&& fn) {
  try {
    fn();
  } catch (const ScriptError& e) {
    return e.what();
  }
  return "";
}

TEST(KxSQLiteDatabase, ErrorsCarrySQLiteMessageAndStatement) {
  KxSQLiteDatabase db(":memory:");
  db.execScript("CREATE TABLE t (a UNIQUE);");
  db.exec("INSERT INTO t VALUES (?)", 1);
  std::string e = errorOf([&] { db.exec("INSERT INTO t VALUES (?)", 1); });
  EXPECT_NE(e.find("UNIQUE constraint failed"), std::string::npos) << e;
  EXPECT_NE(e.find("INSERT INTO t VALUES (?)"), std::string::npos) << e;
  e = errorOf([&] { db.gatherArray("SELECT nope FROM t"); });
  EXPECT_NE(e.find("no such column: nope"), std::string::npos) << e;
  EXPECT_NE(e.find("SELECT nope FROM t"), std::string::npos) << e;
  // A syntax error gives a statement that tests false rather than an exception, so errorOf is not
  // needed here; prepareOrRaise is the raising form.
  EXPECT_FALSE(db.prepare("SELEC 1"));
  EXPECT_NE(errorOf([] { KxSQLiteDatabase("/no/such/folder/x.db", OpenMode::readWrite); }), "");
}

// A full disk, as SQLite meets it when a database may grow no further.
class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    // The page size has to come before the first table, which fixes it. Eight pages of 4096 bytes
    // cap the file at 32768 bytes; a row of 3000 bytes needs a page to itself, so the limit is hit
    // within the first ten inserts.
    db.execScript("PRAGMA page_size = 4096; CREATE TABLE t ( x ); PRAGMA max_page_count = 8;");
  }
  // Inserts rows until the disk is full; the error, as a caller that goes on would see it.
  std::string fillUp() {
    for (int i = 0; i < 100; ++i) {
      try {
        db.exec("INSERT INTO t VALUES ( randomblob( 3000 ) )");
      } catch (const ScriptError& e) {
        return e.what();
      }
    }
    // Lacks the phrase "the disk is full", so a limit that never took effect fails the callers'
    // checks.
    return "the disk never filled";
  }
  // Order matters: path needs dir and db needs path. Destruction runs backwards, so the database
  // is closed before its folder object goes.
  test::TempDir dir;
  std::string path = dir.file("full.db");
  KxSQLiteDatabase db{path};
};

TEST_F(FullDisk, IsToldAsSuchWithTheFile) {
  std::string error = fillUp();
  EXPECT_NE(error.find("the disk is full"), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

// After a full disk SQLite may end the transaction by itself, and fillUp swallows that error.
// Whichever later call raises, the insert or the commit, must still report the full disk and not
// the missing transaction that follows from it.
TEST_F(FullDisk, KeepsItsCauseWhenSQLiteRolledTheTransactionBack) {
  std::string caught;
  try {
    host::Transaction transaction(db, "BEGIN IMMEDIATE");
    fillUp();  // caught, as a step that skips a failed item would
    db.exec("INSERT INTO t VALUES ( 1 )");
    transaction.commit();
  } catch (const ScriptError& e) {
    caught = e.what();
  }
  EXPECT_NE(caught.find("the disk is full"), std::string::npos) << caught;
  EXPECT_EQ(caught.find("no transaction is active"), std::string::npos) << caught;
}

TEST(KxSQLiteDatabase, BindsStepsAndGathers) {
  KxSQLiteDatabase db(":memory:");
  db.execScript("CREATE TABLE t (k, v);");
  // One updater serves all three calls, so a binding must not linger: if "one" stayed bound, row 2
  // would hold it instead of NULL.
  auto insert = host::KxCatalogFile_worker::makeDBUpdater(db, "INSERT INTO t VALUES (?, ?)");
  insert(1, "one");
  insert(2, Value());  // nothing binds NULL
  insert(3, 2.5);
  auto rows = db.gatherArrayOfArray("SELECT k, v FROM t ORDER BY k");
  EXPECT_EQ(rows, (std::vector<std::vector<Value>>{{1, "one"}, {2, Value()}, {3, 2.5}}));
  auto map = db.gatherMap("SELECT k, v FROM t");
  EXPECT_EQ(map.at(Value(1)), Value("one"));
  // The aliases become the keys of the row, hence "value" below and not "v".
  auto row = host::KxCatalogFile_worker::getFirstRow(db, "SELECT k AS key, v AS value FROM t WHERE k = ?", {3});
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["value"], Value(2.5));
  EXPECT_FALSE(host::KxCatalogFile_worker::getFirstRow(db, "SELECT k FROM t WHERE k > 9"));
  // Folds over the rows from the given start: 0 + 1 + 2 + 3 = 6.
  EXPECT_EQ(db.reduceSQLQuery(std::int64_t{0}, [](std::int64_t acc, const host::Row& r) { return acc + *r.at(0).integer(); },
                              "SELECT k FROM t"),
            6);
}

TEST(KxSQLiteDatabase, StatementOutlivingItsDatabaseIsHarmless) {
  // Declared outside the block so that it is destroyed after the database, the order under test.
  host::Statement s;
  {
    KxSQLiteDatabase db(":memory:");
    s = db.prepare("SELECT 1");
    ASSERT_TRUE(s);
    db.close();
    // close() already invalidates the statement, while the database object still exists.
    EXPECT_FALSE(s);
  }
  EXPECT_THROW(s.step(), ScriptError);
  s.finalize();  // no double finalisation
}

TEST(KxCatalogFile_worker, IterateFinalisesAlsoOnErrorAndOpenTwoClosesBoth) {
  test::TempDir dir;
  KxSQLiteDatabase db(dir.file("a.db"));
  db.execScript("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);");
  auto s = db.prepareOrRaise("SELECT a FROM t");
  EXPECT_THROW(host::KxCatalogFile_worker::iterateThenFinalizeStatement(
                   s, [](const host::Row&) { throw ScriptError("inside"); }),
               ScriptError);
  // The callback threw on the first row, yet the statement is finalised, so nothing of it remains
  // open when the database closes.
  EXPECT_FALSE(s);
  db.close();

  // The callback throws with an exclusive transaction open on b.db. Its return type is spelled out
  // because a body that only throws would be deduced as void.
  EXPECT_THROW(host::KxCatalogFile_worker::openTwoRunAndClose(
                   dir.file("a.db"), OpenMode::readOnly, dir.file("b.db"), OpenMode::readWriteCreate,
                   [](KxSQLiteDatabase&, KxSQLiteDatabase& b) -> int {
                     b.execScript("BEGIN EXCLUSIVE; CREATE TABLE u (x);");
                     throw ScriptError("step failed");
                   }),
               ScriptError);
  // Both handles are gone: nothing holds b.db's lock any more, and its transaction rolled back.
  KxSQLiteDatabase b(dir.file("b.db"));
  // With no waiting time, a lock left behind shows at once as an error.
  sqlite3_busy_timeout(b.handle(), 0);
  b.execScript("BEGIN EXCLUSIVE; COMMIT;");
  EXPECT_TRUE(b.gatherArray("SELECT name FROM sqlite_master WHERE name = 'u'").empty());
}

TEST(KxSQLiteDatabase, FileNamesAreNeverReadAsURIs) {
  test::TempDir dir;
  // Holds characters with a meaning in SQLite URIs: ? begins parameters, # a fragment, and %41
  // stands for A. Read that way, the name would not lead to a file called exactly this.
  std::string odd = dir.file("file:a?mode=memory&cache=shared#b %41.db");
  {
    KxSQLiteDatabase db(odd);
    db.execScript("CREATE TABLE t (a); INSERT INTO t VALUES (7);");
  }
  ASSERT_TRUE(fs::is_regular_file(odd));
  KxSQLiteDatabase db(odd, OpenMode::readOnly);
  EXPECT_EQ(db.gatherArray("SELECT a FROM t"), (std::vector<Value>{7}));
}

// How an organizer catalog can lie on disk, each with what a reader must see.
enum class Layout { rollbackJournal, walCheckpointed, walWithUncheckpointedContent, hotJournal };
struct LayoutCase {
  const char* name;
  Layout layout;
};

// Writes catalog.qvl14db in `dir` holding 100 rows as committed state.
void writeCatalog(const test::TempDir& dir, Layout layout) {
  std::string path = dir.file("catalog.qvl14db");
  // A folder of its own, so that side files of the open writer reach `dir` only where they are
  // copied on purpose.
  test::TempDir work;
  std::string scratch = work.file("catalog.qvl14db");
  KxSQLiteDatabase db(scratch);
  // Without automatic checkpoints, commits stay in the -wal file until the close.
  if (layout != Layout::rollbackJournal && layout != Layout::hotJournal)
    db.execScript("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
  // The padding makes about 50,000 bytes, many pages, so the one-page cache of the hot journal
  // case has to spill.
  db.execScript("CREATE TABLE t (a, pad); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                "INSERT INTO t SELECT i, zeroblob(500) FROM n;");
  switch (layout) {
    case Layout::rollbackJournal:
    case Layout::walCheckpointed:
      // Closing the last connection moves WAL content into the main file, which is then complete
      // by itself.
      db.close();
      fs::copy_file(scratch, path);
      return;
    case Layout::walWithUncheckpointedContent:
      // Every commit lives only in the WAL file: the snapshot is taken while the writer is open.
      fs::copy_file(scratch, path);
      fs::copy_file(scratch + "-wal", path + "-wal");
      ASSERT_GT(fs::file_size(path + "-wal"), 0u);
      return;
    case Layout::hotJournal:
      // A writer that died mid-transaction: pages already spilled into the file, the journal beside it.
      db.execScript("PRAGMA cache_size = 1; BEGIN; UPDATE t SET a = -a, pad = zeroblob(900);");
      // The update is still uncommitted, so this file may already hold negated values. A reader
      // gets the sum 5050 back only by applying the journal.
      fs::copy_file(scratch, path);
      fs::copy_file(scratch + "-journal", path + "-journal");
      ASSERT_GT(fs::file_size(path + "-journal"), 0u);
      return;
  }
}

class ReadOnlyOpen : public testing::TestWithParam<LayoutCase> {};
TEST_P(ReadOnlyOpen, ReadsCommittedStateAndLeavesTheFolderByteIdentical) {
  test::TempDir dir;
  writeCatalog(dir, GetParam().layout);
  auto before = test::folderSnapshot(dir.path());
  {
    KxSQLiteDatabase db(dir.file("catalog.qvl14db"), OpenMode::readOnly);
    EXPECT_EQ(db.gatherArray("SELECT count(*), sum(a) FROM t"), (std::vector<Value>{100}));
    // Asked separately because gatherArray keeps just the first column, as the single 100 above
    // shows. 1 + 2 + ... + 100 = 100 * 101 / 2 = 5050.
    EXPECT_EQ(db.gatherArray("SELECT sum(a) FROM t"), (std::vector<Value>{5050}));
    EXPECT_NE(errorOf([&] { db.exec("INSERT INTO t VALUES (1, 2)"); }), "");
    EXPECT_NE(errorOf([&] { db.execScript("PRAGMA journal_mode = DELETE; CREATE TABLE x (a);"); }), "");
    // Compared with the handle open and again after it closes, since SQLite can create side files
    // on opening and checkpoint or delete them on closing.
    EXPECT_EQ(test::folderSnapshot(dir.path()), before);
  }
  EXPECT_EQ(test::folderSnapshot(dir.path()), before);
}
const LayoutCase kLayouts[] = {
    {"RollbackJournal", Layout::rollbackJournal},
    {"WalCheckpointed", Layout::walCheckpointed},
    {"WalWithUncheckpointedContent", Layout::walWithUncheckpointedContent},
    {"HotJournal", Layout::hotJournal},
};
INSTANTIATE_TEST_SUITE_P(Layouts, ReadOnlyOpen, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// A child process that holds BEGIN EXCLUSIVE on the file (with a write pending when
// `write`), until it is killed.
class LockingChild {
 public:
  // Returns only after the child has reported over the pipe, so a true locked() means the lock is
  // already held.
  LockingChild(const std::string& path, bool write) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      int rc = sqlite3_exec(db, write ? "BEGIN EXCLUSIVE; INSERT INTO t VALUES (0, 0);" : "BEGIN EXCLUSIVE;", nullptr,
                            nullptr, nullptr);
      char ok = rc == SQLITE_OK ? 'y' : 'n';
      if (::write(fds[1], &ok, 1) != 1) _exit(1);
      // Keeps the connection and its lock, and never returns into the test runner's code.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies without reporting gives end of file
    // below; otherwise read would wait forever.
    close(fds[1]);
    char ok = 'n';
    if (read(fds[0], &ok, 1) != 1) ok = 'n';
    close(fds[0]);
    locked_ = ok == 'y';
  }
  ~LockingChild() {
    // The child never leaves its loop by itself. Waiting for it reaps the process and makes sure
    // its lock is gone before the test goes on.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(ReadOnlyLocked, CatalogLockedByAnotherProcessGivesAnErrorNotAHang) {
  for (bool write : {false, true}) {
    test::TempDir dir;
    writeCatalog(dir, Layout::rollbackJournal);
    std::string path = dir.file("catalog.qvl14db");
    LockingChild child(path, write);
    ASSERT_TRUE(child.locked());
    // The open and the query are both inside, as either may be the one that meets the lock.
    std::string e = errorOf([&] {
      KxSQLiteDatabase db(path, OpenMode::readOnly);
      db.gatherArray("SELECT count(*) FROM t");
    });
    EXPECT_NE(e.find("locked"), std::string::npos) << "write pending: " << write << ", error: " << e;
  }
}

}  // namespace
}  // namespace varnholt
