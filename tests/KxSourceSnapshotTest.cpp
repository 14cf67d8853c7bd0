#include "host/db/KxSourceSnapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/db/KxSQLiteDatabase.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using host::KxSourceSnapshot;
using host::KxSQLiteDatabase;
using host::OpenMode;

// TMPDIR for the life of the object.
class ScopedTemporaryFolder {
 public:
  explicit ScopedTemporaryFolder(const std::string& folder) {
    // Copied into a string first, because setenv may invalidate the pointer. If TMPDIR was unset,
    // saved_ stays empty and the destructor removes the variable again.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTemporaryFolder() {
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> saved_;
};

struct SourceSnapshot : testing::Test {
  test::TempDir dir;
  std::string catalog = dir.file("catalog.db");
  std::string temporary = dir.file("tmp");
  // The folder must exist before temporaryEntries() is called, as directory_iterator throws on a
  // missing one.
  SourceSnapshot() { fs::create_directory(temporary); }

  void make(bool wal) {
    KxSQLiteDatabase db(catalog);
    if (wal) db.execScript("PRAGMA journal_mode = WAL;");
    db.execScript("CREATE TABLE t ( v ); INSERT INTO t VALUES ( 1 ), ( 2 );");
  }
  std::int64_t rows() {
    KxSQLiteDatabase db(catalog, OpenMode::readOnly);
    return *db.firstRow("SELECT count( * ) FROM t")->at(0).integer();
  }
  size_t temporaryEntries() { return static_cast<size_t>(std::distance(fs::directory_iterator(temporary), {})); }
};

TEST_F(SourceSnapshot, AWalCatalogIsCopiedOnceForEveryOpenAndTheCopyGoesWithTheSnapshot) {
  ScopedTemporaryFolder tmp(temporary);
  {
    KxSQLiteDatabase writer(catalog);
    writer.execScript("PRAGMA journal_mode = WAL; CREATE TABLE t ( v ); INSERT INTO t VALUES ( 1 ), ( 2 );");
    // The writer stays open: its rows are in the -wal file only.
    {
      KxSourceSnapshot snapshot(catalog);
      EXPECT_TRUE(snapshot.readsPrivateCopy());
      EXPECT_EQ(temporaryEntries(), 1u);
      writer.execScript("INSERT INTO t VALUES ( 3 );");  // after the snapshot: not seen
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows(), 2);
        // readsPrivateCopy() is false here although the snapshot has a copy: the handle made none
        // of its own.
        KxSQLiteDatabase db(catalog, OpenMode::readOnly);
        EXPECT_FALSE(db.readsPrivateCopy()) << "a second copy";
      }
      EXPECT_EQ(temporaryEntries(), 1u);
      // A second snapshot of the same catalog shares the first one's copy, so the count stays 1.
      KxSourceSnapshot shared(catalog);
      EXPECT_EQ(temporaryEntries(), 1u);
    }
    EXPECT_EQ(temporaryEntries(), 0u);
  }
}

TEST_F(SourceSnapshot, ACatalogReadInPlaceThatChangesFailsEveryLaterOpen) {
  struct Case {
    const char* name;
    void (*change)(const std::string& catalog, const std::string& other);
  };
  const Case cases[] = {
      {"replaced", [](const std::string& c, const std::string& o) { fs::rename(o, c); }},
      {"written", [](const std::string& c, const std::string&) { KxSQLiteDatabase(c).exec("INSERT INTO t VALUES ( 3 )"); }},
  };
  for (const auto& c : cases) {
    // Each round starts from a new catalog with two rows; removing a file that does not exist is
    // no error.
    fs::remove(catalog);
    make(false);
    const std::string other = dir.file("other.db");
    // The same content in another file: the "replaced" case must be noticed although the rows are
    // equal.
    fs::copy_file(catalog, other, fs::copy_options::overwrite_existing);
    KxSourceSnapshot snapshot(catalog);
    EXPECT_FALSE(snapshot.readsPrivateCopy());
    EXPECT_EQ(rows(), 2) << c.name;
    c.change(catalog, other);
    try {
      rows();
      ADD_FAILURE() << c.name << ": read a changed catalog";
    } catch (const host::DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("was changed or replaced by another program"), std::string::npos) << e.what();
      EXPECT_TRUE(host::isDatabaseFault(e));
    }
    // The check also works without opening the catalog.
    EXPECT_THROW(snapshot.verifyUnchanged(), host::DatabaseError) << c.name;
  }
}

TEST_F(SourceSnapshot, ACommitWhileAHandleReadsIsSeenWhenItCloses) {
  make(false);
  KxSourceSnapshot snapshot(catalog);
  {
    KxSQLiteDatabase reader(catalog, OpenMode::readOnly);
    // The temporary writer commits and closes within this line. The update leaves the row count at
    // 2, so counting rows could not reveal it.
    KxSQLiteDatabase(catalog).exec("UPDATE t SET v = v + 1");
  }
  EXPECT_THROW(snapshot.verifyUnchanged(), host::DatabaseError);
}

TEST_F(SourceSnapshot, ACancelFlagInterruptsARunningStatement) {
  make(false);
  KxSourceSnapshot snapshot(catalog);
  // Already set before the statement starts. The handle is opened by path afterwards and must
  // still obey it.
  std::atomic<bool> cancel{true};
  snapshot.setCancelFlag(&cancel);
  KxSQLiteDatabase db(catalog, OpenMode::readOnly);
  try {
    // The recursion has no limit, so only an interrupt can end it.
    db.firstRow("WITH RECURSIVE r(i) AS ( SELECT 1 UNION ALL SELECT i + 1 FROM r ) SELECT count( * ) FROM r");
    ADD_FAILURE() << "a statement without end ended";
  } catch (const host::DatabaseError& e) {
    EXPECT_EQ(e.primaryCode(), SQLITE_INTERRUPT) << e.what();
  }
}

// The full integrity check of a large catalog takes seconds: a run checks its snapshot
// once, whichever handle asks again (the command before the run, the run itself).
TEST_F(SourceSnapshot, TheIntegrityCheckRunsOncePerSnapshot) {
  make(false);
  auto statementsRun = [&](KxSQLiteDatabase& db) {
    int count = 0;
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT,
                     [](unsigned, void* n, void*, void*) {
                       ++*static_cast<int*>(n);
                       return 0;
                     },
                     &count);
    EXPECT_EQ(db.gatherArray("PRAGMA integrity_check( 20 )").front().toString(), "ok");
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    return count;
  };
  {
    KxSourceSnapshot snapshot(catalog);
    KxSQLiteDatabase first(catalog, OpenMode::readOnly), second(catalog, OpenMode::readOnly);
    EXPECT_EQ(statementsRun(first), 1);
    EXPECT_EQ(statementsRun(second), 0);
  }
  // Without a snapshot nothing says the file stayed the same: every check runs.
  KxSQLiteDatabase plain(catalog, OpenMode::readOnly);
  EXPECT_EQ(statementsRun(plain), 1);
  EXPECT_EQ(statementsRun(plain), 1);
}

TEST_F(SourceSnapshot, NoRoomForTheCopySaysSoAndNamesTheTemporaryFolder) {
  make(true);
  {
    // The open connection matters: closing it would checkpoint the WAL, and the new row must stay
    // there for a copy to be needed.
    KxSQLiteDatabase keepsTheWal(catalog);
    keepsTheWal.execScript("INSERT INTO t VALUES ( 3 );");
    // This folder is never created, so the copy has nowhere to go; the error must name both the
    // folder and the variable to change.
    ScopedTemporaryFolder tmp(dir.file("no-such-folder"));
    try {
      KxSourceSnapshot snapshot(catalog);
      ADD_FAILURE() << "a snapshot without a temporary folder";
    } catch (const host::ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find("temporary folder " + dir.file("no-such-folder")), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("TMPDIR"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace varnholt
