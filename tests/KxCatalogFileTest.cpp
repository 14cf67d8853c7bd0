/*
 * Follows a catalog file through its life at a destination path: built by createAtPath, held by a
 * DestinationClaim while a run writes it, classified by destinationState after a kill, and sealed
 * by markFinished. The case tables prepare the path in different ways, then the tests try to take
 * it and compare the bytes before and after, because a refusal must change nothing. Each catalog
 * test works in its own TempDir, so directory counts see just that test's files. The closing tests
 * cover the ID counter, date arithmetic, UUID text and the extension lists.
 */
#include "host/catalog/KxCatalogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "host/db/KxCatalogFile_worker.h"
#include "host/catalog/KxCatalogSchema.h"
#include "host/files/KxDate.h"
#include "host/media/KxImageIO.h"
#include "host/files/KxUUID.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

using host::KxSQLiteDatabase;
using host::OpenMode;
namespace KxCatalogFile = host::KxCatalogFile;
namespace fs = std::filesystem;

// Column 1 of a table_info row is the column's name. SQLite answers an unknown table with no rows
// rather than an error, so a missing table gives an empty set and the caller reports each of its
// columns. The table name goes into the SQL unquoted and must be a plain identifier.
std::set<std::string> columnsOf(KxSQLiteDatabase& db, const std::string& table) {
  std::set<std::string> names;
  for (auto& row : db.gatherArrayOfArray("PRAGMA table_info(" + table + ")")) names.insert(*row.at(1).text());
  return names;
}

// Every table and column the copy and the later steps write or read.
const std::map<std::string, std::vector<std::string>> kContract = {
    {"Kavro_images", {"id_local", "id_global", "rootFile", "fileFormat", "captureTime", "fileWidth", "fileHeight", "rating",
                      "pick", "orientation", "positionInFolder", "copyCreationTime", "sidecarStatus"}},
    {"KxLibraryFile", {"id_local", "id_global", "folder", "idx_filename", "originalFilename", "baseName", "extension",
                       "lc_idx_filename", "lc_idx_filenameExtension", "modTime", "externalModTime", "importHash",
                       "sidecarExtensions"}},
    {"KxLibraryRootFolder", {"id_local", "id_global", "absolutePath", "name", "relativePathFromCatalog"}},
    {"KxLibraryFolder", {"id_local", "id_global", "rootFolder", "pathFromRoot"}},
    {"KxVideoInfo", {"id_local", "image", "duration"}},
    {"KxLibraryKeyword", {"id_local", "id_global", "genealogy", "parent", "name", "keywordType", "lc_name"}},
    {"KxLibraryKeywordImage", {"id_local", "image", "tag"}},
    {"KxLibraryFace", {"id_local", "image", "tl_x", "tl_y", "tr_x", "tr_y", "bl_x", "bl_y", "br_x", "br_y", "ignored",
                       "imageOrientation", "orientation", "origination", "regionType", "touchCount", "touchTime",
                       "version"}},
    {"KxLibraryKeywordFace", {"id_local", "face", "tag", "userPick", "userReject"}},
    {"Kavro_libraryImageFaceProcessHistory",
     {"id_local", "image", "lastFaceDetector", "lastImageOrientation", "lastTryStatus", "userTouched"}},
    {"KxLibraryCollection", {"id_local", "creationId", "genealogy", "parent", "name"}},
    {"KxLibraryCollectionImage", {"id_local", "collection", "image", "positionInCollection"}},
    {"KxLibraryFolderStack", {"id_local", "id_global", "collapsed"}},
    {"KxLibraryFolderStackImage", {"id_local", "stack", "image", "position", "collapsed"}},
    {"KxLibraryCollectionStack", {"id_local", "id_global", "collection", "collapsed"}},
    {"KxLibraryCollectionStackImage", {"id_local", "collection", "stack", "image", "position", "collapsed"}},
    {"KxLibraryCollectionStackData", {"id_local", "collection"}},
    {"KxLibraryIPTC", {"id_local", "image", "caption"}},
    {"Kavro_AdditionalMetadata", {"id_local", "image", "xmp"}},
};

// A fresh catalog counts as unfinished until markFinished runs, which is what lets a later
// createAtPath replace it.
TEST(KxCatalogFile, NewCatalogHasTheFullSchemaAndTheRowsOfANewCatalog) {
  test::TempDir dir;
  std::string path = dir.file("new.tncat");
  ASSERT_TRUE(KxCatalogFile::createAtPath(path));
  EXPECT_TRUE(KxCatalogFile::isUnfinishedCatalog(path));
  EXPECT_FALSE(KxCatalogFile::isFinishedCatalog(path));

  // Read-only, so the checks cannot themselves alter the catalog or create one that is absent.
  KxSQLiteDatabase db(path, OpenMode::readOnly);
  for (const auto& [table, columns] : kContract) {
    auto have = columnsOf(db, table);
    // A non-fatal check with the table and column in its message lists all the gaps in one run
    // instead of stopping at the first.
    for (const auto& column : columns) EXPECT_TRUE(have.contains(column)) << table << "." << column;
  }
  EXPECT_EQ(db.firstRow("PRAGMA user_version")->at(0).integer(), host::KxCatalogSchema::kCatalogSchemaVersion);
  EXPECT_EQ(db.firstRow("SELECT count(*) FROM Kavro_images")->at(0).integer(), 0);
  // Starter keywords exist, so the keyword step's DELETE has something to remove.
  EXPECT_GT(db.firstRow("SELECT count(*) FROM KxLibraryKeyword")->at(0).integer(), 1);
  // The counter must start where the builder's own rows end; a lower value would hand out
  // identifiers that are already taken.
  EXPECT_EQ(db.firstRow("SELECT value FROM KxEntityCounter")->at(0).integer(), host::KxCatalogSchema::kFirstFreeLocalID);
  // Reference columns are indexed: the renumbering and per-image steps look rows up by them.
  auto plan = db.gatherArrayOfArray("EXPLAIN QUERY PLAN SELECT * FROM KxLibraryKeywordImage WHERE tag = 5");
  // Column 3 of a query plan row is its description. A lookup through an index names it there,
  // while a full table scan does not contain the word INDEX.
  EXPECT_NE(plan.at(0).at(3).toString().find("INDEX"), std::string::npos);
  // Nothing of the build is left beside the catalog.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The lambdas in the table capture nothing, so they convert to this plain function pointer.
struct ExistingCase {
  const char* name;
  void (*make)(const std::string& path);
};
// Things that may already stand at the destination and are not a run's unfinished catalog. Even an
// empty file is refused, and so is a catalog that was built here but has been marked finished.
const ExistingCase kRefused[] = {
    {"PlainFile", [](const std::string& p) { test::writeFile(p, "my notes"); }},
    {"EmptyFile", [](const std::string& p) { test::writeFile(p, ""); }},
    {"OtherDatabase", [](const std::string& p) { KxSQLiteDatabase(p).exec("CREATE TABLE t ( x )"); }},
    {"Folder", [](const std::string& p) { fs::create_directory(p); }},
    {"FinishedCatalog",
     [](const std::string& p) {
       // A fatal assertion leaves just this lambda, not the test that called it.
       ASSERT_TRUE(KxCatalogFile::createAtPath(p));
       KxCatalogFile::markFinished(p);
     }},
};
class CreateAtPathRefuses : public testing::TestWithParam<ExistingCase> {};
// The bytes are compared only for regular files. The folder case has none to read, so it relies on
// the refusal and on the count of directory entries.
TEST_P(CreateAtPathRefuses, AndLeavesTheFileAsItWas) {
  test::TempDir dir;
  std::string path = dir.file("x.tncat");
  GetParam().make(path);
  std::string before = fs::is_regular_file(path) ? test::readFile(path) : "";
  EXPECT_FALSE(KxCatalogFile::createAtPath(path));
  if (fs::is_regular_file(path)) {
    EXPECT_EQ(test::readFile(path), before);
  }
  // The one entry is the thing the case made: a refused call leaves no journal, claim or
  // half-built catalog beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
INSTANTIATE_TEST_SUITE_P(Cases, CreateAtPathRefuses, testing::ValuesIn(kRefused),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Both calls report the problem through the return value, so callers need not catch an exception
// for a bad path.
TEST(KxCatalogFile, CreateAtPathRefusesAMissingFolder) {
  test::TempDir dir;
  EXPECT_FALSE(KxCatalogFile::createAtPath(dir.file("missing/x.tncat")));
  EXPECT_FALSE(KxCatalogFile::createAtPath(""));
}

// Puts a marker row into an unfinished catalog; its absence afterwards shows that the file was
// rebuilt and not just accepted as it stood.
TEST(KxCatalogFile, CreateAtPathReplacesAnUnfinishedCatalog) {
  test::TempDir dir;
  std::string path = dir.file("x.tncat");
  ASSERT_TRUE(KxCatalogFile::createAtPath(path));
  {
    // The inner block closes this connection before the file under it is replaced.
    KxSQLiteDatabase db(path, OpenMode::readWrite);
    db.exec("INSERT INTO Kavro_images ( id_local, id_global ) VALUES ( 7, 'x' )");
  }
  test::writeFile(path + "-journal", "stale");  // an interrupted run's leftovers
  ASSERT_TRUE(KxCatalogFile::createAtPath(path));
  // SQLite looks for a rollback journal by the database's name, so one left from the old catalog
  // must not remain beside the new one.
  EXPECT_FALSE(fs::exists(path + "-journal"));
  KxSQLiteDatabase db(path, OpenMode::readOnly);
  EXPECT_EQ(db.firstRow("SELECT count(*) FROM Kavro_images")->at(0).integer(), 0);
}

// Walks through one claim's whole life: held, contested by a second claim, released, then taken
// over by a third that starts from an empty catalog.
TEST(DestinationClaim, RefusesASecondRunUntilReleased) {
  test::TempDir dir;
  std::string path = dir.file("x.tncat");
  auto first = KxCatalogFile::DestinationClaim::createAtPath(path);
  ASSERT_TRUE(first) << first.problem();
  EXPECT_TRUE(fs::exists(path + KxCatalogFile::kClaimSuffix));
  // Holding the claim does not lock its own run out: ordinary transactions on the path still work.
  // The row also serves as a marker for the last check.
  KxCatalogFile::runWithCatalogTransactionAtPath("t", path, [](KxSQLiteDatabase& db) {
    db.exec("INSERT INTO Kavro_images ( id_local, id_global ) VALUES ( 7, 'x' )");
  });
  // Written after the transaction, so that SQLite does not meet this fake journal while it opens
  // the catalog.
  test::writeFile(path + "-journal", "the first run's");
  const std::string before = test::readFile(path);

  // The claim is held by this same process, and the state is still busy: the check does not depend
  // on a different process holding it.
  EXPECT_EQ(KxCatalogFile::destinationState(path), KxCatalogFile::DestinationState::busy);
  // Another spelling of the same destination is the same claim.
  fs::create_directory(dir.file("sub"));
  // The folder sub has to exist, because the file system walks through it to resolve the dots.
  auto second = KxCatalogFile::DestinationClaim::createAtPath(dir.file("./sub/../x.tncat"));
  EXPECT_FALSE(second);
  EXPECT_NE(second.problem().find("another conversion is writing"), std::string::npos) << second.problem();
  // The loser must not clear a leftover here, since the catalog and journal belong to a run that
  // is still going.
  EXPECT_EQ(test::readFile(path), before);
  EXPECT_EQ(test::readFile(path + "-journal"), "the first run's");

  fs::remove(path + "-journal");
  first.release();
  EXPECT_FALSE(fs::exists(path + KxCatalogFile::kClaimSuffix));
  // Releasing removes the claim file but keeps the catalog, which is still unfinished and
  // therefore free to be replaced.
  EXPECT_EQ(KxCatalogFile::destinationState(path), KxCatalogFile::DestinationState::leftover);
  auto third = KxCatalogFile::DestinationClaim::createAtPath(path);
  ASSERT_TRUE(third) << third.problem();
  // Zero rows: the third claim built the catalog anew, and row 7 of the first run is gone.
  EXPECT_EQ(KxSQLiteDatabase(path, OpenMode::readOnly).firstRow("SELECT count(*) FROM Kavro_images")->at(0).integer(), 0);
}

// A file with the claim's name but other content is not taken for a stale claim. The claim fails
// before any catalog appears at the path.
TEST(DestinationClaim, LeavesSomeonesFileOfTheClaimsNameAlone) {
  test::TempDir dir;
  std::string path = dir.file("x.tncat");
  test::writeFile(path + KxCatalogFile::kClaimSuffix, "my notes");
  auto claim = KxCatalogFile::DestinationClaim::createAtPath(path);
  EXPECT_FALSE(claim);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::readFile(path + KxCatalogFile::kClaimSuffix), "my notes");
}

// Names another user put in a folder that everyone may write (sticky, as /tmp is): the
// run neither adopts nor touches them and says which file stands in its way, both when
// the command asks first and when the host claims the destination directly.
struct PlantedCase {
  const char* name;
  // Added to the destination path to get the planted name; empty means that the catalog itself is
  // planted.
  const char* suffix;
  // Not used when the suffix is empty, because createAtPath then makes the content.
  const char* bytes;
  bool locked;  // the other user's process holds a lock on it
};
const PlantedCase kPlanted[] = {
    {"EmptyClaimFile", KxCatalogFile::kClaimSuffix, "", false},
    {"LockedClaimFile", KxCatalogFile::kClaimSuffix, "", true},
    {"ClaimFileOfARun", KxCatalogFile::kClaimSuffix, "varnholt destination claim\n1 2 0 0\n", false},
    {"Journal", "-journal", "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", false},
    {"WriteAheadLog", "-wal", "", false},
    {"UnfinishedCatalog", "", "", false},  // made an unfinished catalog below, so it would pass for a leftover
};
class PlantedByAnotherUser : public testing::TestWithParam<PlantedCase> {};
// Needs the right to give files away, so it is skipped for an ordinary user. The catalog case is
// built first and handed over afterwards, which leaves the owner as the only difference from a
// replaceable leftover.
TEST_P(PlantedByAnotherUser, IsRefusedByNameAndLeftAlone) {
  const auto& c = GetParam();
  test::TempDir dir;
  const std::string shared = dir.file("shared");
  fs::create_directory(shared);
  // Set with chmod because the mode given at creation is cut down by the umask.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string path = shared + "/x.tncat", planted = path + c.suffix;
  if (std::string(c.suffix).empty()) {
    ASSERT_TRUE(KxCatalogFile::createAtPath(planted));
  } else {
    test::writeFile(planted, c.bytes);
  }
  const std::string bytes = test::readFile(planted);
  // Everyone may read and write the file, so the refusal has to come from its owner and not from
  // the permission bits.
  chmod(planted.c_str(), 0666);
  constexpr uid_t kOtherUser = 65534;
  if (chown(planted.c_str(), kOtherUser, kOtherUser) != 0) GTEST_SKIP() << "files of another user need root to make";
  int lock = -1;
  // An flock lock belongs to the open file and not to the process, so this descriptor conflicts
  // with another open of the same file just as a second process would. A shared lock is enough to
  // block an exclusive one.
  if (c.locked) {
    lock = open(planted.c_str(), O_RDONLY);
    ASSERT_EQ(flock(lock, LOCK_SH), 0);
  }
  // The message names the planted file, suffix included, and not the destination the user asked
  // for, since that file is the one in the way.
  const std::string says = planted + " belongs to another user; choose a new destination";
  // Ownership outranks the lock: the locked case is expected to be foreign as well, not busy.
  EXPECT_EQ(KxCatalogFile::destinationState(path), KxCatalogFile::DestinationState::foreign);
  EXPECT_EQ(KxCatalogFile::destinationProblem(KxCatalogFile::destinationState(path), path), says);
  auto claim = KxCatalogFile::DestinationClaim::createAtPath(path);
  EXPECT_FALSE(claim);
  EXPECT_EQ(claim.problem(), says);
  // Nothing of the run's is left beside it.
  for (const std::string& own : {path, path + KxCatalogFile::kClaimSuffix}) {
    // The planted file is meant to be still there; only the names that the run itself would have
    // added must be absent.
    if (own == planted) continue;
    EXPECT_FALSE(fs::exists(own)) << own;
  }
  // lstat looks at the name itself, so a symbolic link put in its place would not pass for the
  // original file.
  struct stat info {};
  ASSERT_EQ(lstat(planted.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOtherUser);
  EXPECT_EQ(test::readFile(planted), bytes);
  if (lock >= 0) close(lock);
  // Once it is gone the destination is free again.
  fs::remove(planted);
  auto next = KxCatalogFile::DestinationClaim::createAtPath(path);
  EXPECT_TRUE(next) << next.problem();
}
INSTANTIATE_TEST_SUITE_P(Cases, PlantedByAnotherUser, testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

// This user's own journal beside a new destination is a killed run's: it goes, and is not
// played into the new catalog.
TEST(DestinationClaim, RemovesThisUsersStaleJournalBesideANewDestination) {
  test::TempDir dir;
  const std::string path = dir.file("x.tncat");
  test::writeFile(path + "-journal", std::string(512, 'j'));
  auto claim = KxCatalogFile::DestinationClaim::createAtPath(path);
  ASSERT_TRUE(claim) << claim.problem();
  EXPECT_FALSE(fs::exists(path + "-journal"));
  // Taking the claim has already built the catalog, so no separate createAtPath call is needed.
  EXPECT_TRUE(KxCatalogFile::isUnfinishedCatalog(path));
}

// What a run killed at once (SIGKILL, a power loss) leaves: its catalog and its claim
// file, which no process holds any longer.
void leaveAKilledRun(const std::string& path) {
  // The claim is taken in a child process, so that whatever the process held ends with it while
  // the files stay.
  pid_t child = fork();
  if (child == 0) {
    auto claim = KxCatalogFile::DestinationClaim::createAtPath(path);
    _exit(claim ? 0 : 1);  // no destructor runs, as under SIGKILL
  }
  // Waiting for the child's end comes first; otherwise the path could still look busy to the
  // caller. The exit code tells whether the child got its claim.
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The function in after changes what the killed run left, and want is the state expected from the
// result.
struct LeftoverCase {
  const char* name;
  void (*after)(const std::string& path);
  KxCatalogFile::DestinationState want;
};
// A leftover may be replaced, an occupied path may not. Damage alone does not decide it: a catalog
// cut to nothing is still a leftover as long as its claim file is there.
const LeftoverCase kLeftovers[] = {
    {"Unfinished", [](const std::string&) {}, KxCatalogFile::DestinationState::leftover},
    {"TornInHalf", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); },
     KxCatalogFile::DestinationState::leftover},
    {"TornToNothing", [](const std::string& p) { fs::resize_file(p, 0); }, KxCatalogFile::DestinationState::leftover},
    {"TornWithoutItsClaimFile",
     [](const std::string& p) {
       fs::resize_file(p, 100);
       // With the claim file gone, nothing ties the torn file to a run any longer, so it has to be
       // treated as somebody's own.
       fs::remove(p + KxCatalogFile::kClaimSuffix);
     },
     KxCatalogFile::DestinationState::occupied},
    {"FinishedBeforeTheKill", [](const std::string& p) { KxCatalogFile::markFinished(p); },
     KxCatalogFile::DestinationState::occupied},
    {"ReplacedByTheUserAfterwards",
     [](const std::string& p) {
       // The claim file stays behind here, which shows that its presence alone must not make the
       // path replaceable.
       fs::remove(p);
       test::writeFile(p, "my notes");
     },
     KxCatalogFile::DestinationState::occupied},
};
class KilledRunLeftover : public testing::TestWithParam<LeftoverCase> {};
// Runs each case in the order kill, stale journal, change, so the claim meets all the remains at
// once.
TEST_P(KilledRunLeftover, IsReplacedOnlyWhenItIsOurs) {
  test::TempDir dir;
  std::string path = dir.file("x.tncat");
  leaveAKilledRun(path);
  test::writeFile(path + "-journal", "stale");
  GetParam().after(path);
  // Read after the case's change, because a refusal has to preserve what the claim finds, not what
  // the killed run wrote.
  const std::string before = test::readFile(path);
  EXPECT_EQ(KxCatalogFile::destinationState(path), GetParam().want);
  auto claim = KxCatalogFile::DestinationClaim::createAtPath(path);
  if (GetParam().want == KxCatalogFile::DestinationState::leftover) {
    ASSERT_TRUE(claim) << claim.problem();
    EXPECT_TRUE(KxCatalogFile::isUnfinishedCatalog(path));
    EXPECT_FALSE(fs::exists(path + "-journal"));
  } else {
    EXPECT_FALSE(claim);
    EXPECT_EQ(test::readFile(path), before);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, KilledRunLeftover, testing::ValuesIn(kLeftovers),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Finishing changes both how the catalog is opened for writing and which indexes it holds, so both
// are measured before and after.
TEST(KxCatalogFile, MarkFinishedAndTheWritePragmas) {
  test::TempDir dir;
  std::string path = dir.file("x.tncat");
  ASSERT_TRUE(KxCatalogFile::createAtPath(path));
  // The synchronous setting belongs to a connection and is not stored in the file, so it must be
  // asked on one that openForWriting has set up.
  auto synchronous = [&] {
    KxSQLiteDatabase db = KxCatalogFile::openForWriting(path);
    return db.firstRow("PRAGMA synchronous")->at(0).integer();
  };
  auto searchIndexes = [&] {
    KxSQLiteDatabase db(path, OpenMode::readOnly);
    return db.firstRow("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ( "
                       "'KxLibraryFile_importHash', 'Kavro_images_captureTime', "
                       "'Kavro_harvestedMetadata_captureTime', 'Kavro_harvestedMetadata_gps' )")
        ->at(0)
        .integer();
  };
  EXPECT_EQ(synchronous(), 0);  // OFF while the catalog belongs to a run
  EXPECT_EQ(searchIndexes(), 0);  // built once, at the end
  KxCatalogFile::markFinished(path);
  EXPECT_TRUE(KxCatalogFile::isFinishedCatalog(path));
  EXPECT_EQ(synchronous(), 2);  // FULL afterwards
  EXPECT_EQ(searchIndexes(), 4);
  // Finishing twice is allowed, so a caller may repeat the call.
  EXPECT_NO_THROW(KxCatalogFile::markFinished(path));

  test::writeFile(dir.file("notes.txt"), "x");
  // markFinished raises on a file that is no catalog, whereas isFinishedCatalog answers false,
  // even for a path where nothing exists.
  EXPECT_THROW(KxCatalogFile::markFinished(dir.file("notes.txt")), host::ScriptError);
  EXPECT_FALSE(KxCatalogFile::isFinishedCatalog(dir.file("notes.txt")));
  EXPECT_FALSE(KxCatalogFile::isFinishedCatalog(dir.file("missing")));
}

// The exception must do two things: undo the DELETE and still reach the caller.
TEST(KxCatalogFile, TransactionRollsBackWhenTheFunctionRaises) {
  test::TempDir dir;
  std::string path = dir.file("x.tncat");
  ASSERT_TRUE(KxCatalogFile::createAtPath(path));
  EXPECT_THROW(KxCatalogFile::runWithCatalogTransactionAtPath("t", path,
                                                              [](KxSQLiteDatabase& db) {
                                                                db.exec("DELETE FROM KxLibraryKeyword");
                                                                throw host::ScriptError("boom");
                                                              }),
               host::ScriptError);
  // A second transaction can start, so the failed one has not left the catalog locked. The
  // function's return value passes through to the caller.
  int count = KxCatalogFile::runWithCatalogTransactionAtPath("t", path, [](KxSQLiteDatabase& db) {
    return static_cast<int>(*db.firstRow("SELECT count(*) FROM KxLibraryKeyword")->at(0).integer());
  });
  EXPECT_GT(count, 0);
}

// The stored value is the next identifier to hand out, not the last one used: after
// setCounter(5000) a fresh counter begins with 5000 itself.
TEST(KxCatalogFileWorker, CounterHandsOutFromTheStoredValueAndStoresBack) {
  test::TempDir dir;
  std::string path = dir.file("x.tncat");
  ASSERT_TRUE(KxCatalogFile::createAtPath(path));
  auto counter = host::KxCatalogFile_worker::getLocalIDIterAndUpdater(path);
  std::int64_t first = host::KxCatalogSchema::kFirstFreeLocalID;
  EXPECT_EQ(counter.nextID(), first);
  EXPECT_EQ(counter.nextID(), first + 1);
  EXPECT_TRUE(counter.setCounter(5000));
  EXPECT_EQ(host::KxCatalogFile_worker::getLocalIDIterAndUpdater(path).nextID(), 5000);

  KxSQLiteDatabase(dir.file("other.db")).exec("CREATE TABLE t ( x )");
  // A database without the counter table raises instead of starting from a made-up number.
  EXPECT_THROW(host::KxCatalogFile_worker::getLocalIDIterAndUpdater(dir.file("other.db")), host::ScriptError);
}

struct DateCase {
  const char* name;
  // The zone is in seconds east of UTC and is subtracted: 01:00:00 with zone 3600 is midnight UTC,
  // which gives 0.
  int y, mo, d, h, mi, s, zone;
  std::optional<double> want;
};
// Seconds count from 2001-01-01 00:00:00 UTC. For CaptureExample, 3287 days to the start of 2010
// plus 73 days to 15 March make 3360 days, or 290304000 seconds; 14:25:30 adds 51930, giving
// 290355930. Earlier dates are negative, and impossible components give no value instead of
// rolling over into the next unit.
const DateCase kDates[] = {
    {"ReferenceDate", 2001, 1, 1, 0, 0, 0, 0, 0.0},
    {"CaptureExample", 2010, 3, 15, 14, 25, 30, 0, 290355930.0},
    {"BeforeReference", 2000, 12, 31, 23, 59, 59, 0, -1.0},
    {"LeapDay", 2012, 2, 29, 0, 0, 0, 0, 352166400.0},
    {"ZoneEastOfUTC", 2001, 1, 1, 1, 0, 0, 3600, 0.0},
    {"NoLeapDay", 2011, 2, 29, 0, 0, 0, 0, std::nullopt},
    {"Month13", 2010, 13, 1, 0, 0, 0, 0, std::nullopt},
    {"Day0", 2010, 1, 0, 0, 0, 0, 0, std::nullopt},
    {"Hour24", 2010, 1, 1, 24, 0, 0, 0, std::nullopt},
    {"Minute60", 2010, 1, 1, 0, 60, 0, 0, std::nullopt},
};
class TimeFromComponents : public testing::TestWithParam<DateCase> {};
TEST_P(TimeFromComponents, GivesSecondsSinceTheReferenceDate) {
  const auto& c = GetParam();
  // Comparing doubles exactly is fine here, because whole seconds of this size have exact
  // representations.
  EXPECT_EQ(host::KxDate::timeFromComponents(c.y, c.mo, c.d, c.h, c.mi, c.s, c.zone), c.want);
}
INSTANTIATE_TEST_SUITE_P(Cases, TimeFromComponents, testing::ValuesIn(kDates),
                         [](const auto& tp) { return std::string(tp.param.name); });

// The text is 32 upper-case hexadecimal digits and 4 hyphens. Position 14 holds the version digit,
// and position 19 the variant, whose top two bits are 10, hence 8, 9, A or B.
TEST(KxUUID, VersionFourTextAndNoRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = host::KxUUID::generateUUID();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[23], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
}

// One set is shared by both lists, so an extension listed as both image and video fails just like
// a repeat within one list.
TEST(KxImageFormats, ListsAreLowerCaseWithoutPointsOrRepeats) {
  std::set<std::string> seen;
  for (const auto* list : {&host::KxImageIO::supportedExtensions(), &host::KxVideoFileSupport::supportedVideoExtensions()}) {
    for (const auto& e : *list) {
      EXPECT_TRUE(seen.insert(e).second) << e;
      EXPECT_EQ(e.find_first_of(".ABCDEFGHIJKLMNOPQRSTUVWXYZ "), std::string::npos) << e;
    }
  }
  for (const char* e : {"jpg", "tif", "png", "dng", "nef", "psd", "mov", "mp4", "avi"}) EXPECT_TRUE(seen.contains(e)) << e;
}

}  // namespace
}  // namespace varnholt
