/*
 * Runs migrateLibraryFolders on a source catalog filled with media paths and checks the root
 * folders, the folders and the path-to-id map it produces. The helper migrate() opens both
 * catalogs, runs the migration and turns the resulting rows into words, so the table of cases can
 * be written without ids. Separate tests cover the order in which ids are drawn, the rollback
 * after an error, and the naming of root folders.
 */
#include "modules/copy/QVLUpgradeCopyFromQVLFolderIteration.h"

#include <gtest/gtest.h>

#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"

#include <map>
#include <set>

#include "tests/OrganizerFixture.h"

namespace varnholt {
namespace {

using client::KxSQLiteDatabase;
using client::OpenMode;
using namespace QVLUpgradeCopyFromQVLFolderIteration;

// The number lives behind a shared pointer, so copies of the returned function go on counting
// together and never hand out the same id twice. The first call gives `start` itself.
NextID counterFrom(std::int64_t start) {
  auto next = std::make_shared<std::int64_t>(start);
  return [next] { return (*next)++; };
}

// What the destination holds, in words: roots as "absolutePath|name", folders as
// "root absolutePath|pathFromRoot", and the map with each id put as its folder's words.
struct Placed {
  // `ok` is the migration's own verdict: false both for an error and for a source without media to
  // convert.
  bool ok = false;
  std::set<std::string> roots, folders;
  std::map<std::string, std::string> map;
};

// Closes the fixture's source before opening it again read-only, so all media must be added before
// this call. Without a counter from the caller, each call starts a new one at 8000.
Placed migrate(test::CopyCatalogs& c, const NextID& nextID = counterFrom(8000)) {
  c.source.close();
  KxSQLiteDatabase source(test::hostState(), c.source.path(), OpenMode::readOnly);
  KxSQLiteDatabase destination(test::hostState(), c.destination, OpenMode::readWrite);
  auto [ok, map] = migrateLibraryFolders(source, destination, nextID);
  Placed p;
  p.ok = ok;
  for (auto& r : destination.gatherArrayOfArray("SELECT absolutePath, name FROM KxLibraryRootFolder"))
    p.roots.insert(r.at(0).toString() + "|" + r.at(1).toString());
  std::map<std::int64_t, std::string> folderWords;
  // The inner join leaves out a folder whose root row is missing, so a map entry pointing to it
  // would show as "?".
  for (auto& r : destination.gatherArrayOfArray(
           "SELECT f.id_local, r.absolutePath, f.pathFromRoot FROM KxLibraryFolder f JOIN KxLibraryRootFolder r ON "
           "f.rootFolder = r.id_local")) {
    std::string words = r.at(1).toString() + "|" + r.at(2).toString();
    p.folders.insert(words);
    folderWords[*r.at(0).integer()] = words;
  }
  // An id with no folder row becomes "?", which no expected map contains, so a dangling id fails
  // the comparison.
  for (auto& [path, id] : map) p.map[path] = folderWords.count(id) ? folderWords[id] : "?";
  return p;
}

// `media` lists full file paths in the order they are added. The keys of `map` are folder paths as
// the source spells them, while its values use the destination's stored spelling.
struct FolderCase {
  const char* name;
  std::vector<const char*> media;
  std::set<std::string> roots, folders;
  std::map<std::string, std::string> map;
};
// In IntermediateFoldersGetNoMapEntry, b.jpg in C:/A/B/D/ needs a row for B/ too, but no medium
// lies directly in B/, so the map leaves it out. In CaseVariantBelowARoot, C:/A/B/ and C:/A/b/ are
// two map keys that lead to the one folder row B/.
const FolderCase kFolders[] = {
    {"RootWithChild",
     {"C:/Photos/2010/a.jpg", "C:/Photos/2010/Trip/b.jpg"},
     {"C:/Photos/2010/|2010"},
     {"C:/Photos/2010/|", "C:/Photos/2010/|Trip/"},
     {{"C:/Photos/2010/", "C:/Photos/2010/|"}, {"C:/Photos/2010/Trip/", "C:/Photos/2010/|Trip/"}}},
    {"TwoRoots",
     {"C:/Photos/2010/a.jpg", "C:/Photos/2011/b.jpg"},
     {"C:/Photos/2010/|2010", "C:/Photos/2011/|2011"},
     {"C:/Photos/2010/|", "C:/Photos/2011/|"},
     {{"C:/Photos/2010/", "C:/Photos/2010/|"}, {"C:/Photos/2011/", "C:/Photos/2011/|"}}},
    {"IntermediateFoldersGetNoMapEntry",
     {"C:/A/a.jpg", "C:/A/B/D/b.jpg"},
     {"C:/A/|A"},
     {"C:/A/|", "C:/A/|B/", "C:/A/|B/D/"},
     {{"C:/A/", "C:/A/|"}, {"C:/A/B/D/", "C:/A/|B/D/"}}},
    {"MediumOnADriveRoot",
     {"C:/x.jpg", "C:/P/y.jpg"},
     {"C:/|"},
     {"C:/|", "C:/|P/"},
     {{"C:/", "C:/|"}, {"C:/P/", "C:/|P/"}}},
    {"RootPathInsideAnotherPath",
     {"/Users/x/a.jpg", "/Volumes/Disk/Users/x/b.jpg"},
     {"/Users/x/|x", "/Volumes/Disk/Users/x/|x"},
     {"/Users/x/|", "/Volumes/Disk/Users/x/|"},
     {{"/Users/x/", "/Users/x/|"}, {"/Volumes/Disk/Users/x/", "/Volumes/Disk/Users/x/|"}}},
    // Spellings that differ in letter case name one folder, stored as first met.
    {"CaseVariantBelowARoot",
     {"C:/A/a.jpg", "C:/A/B/b.jpg", "C:/A/b/c.jpg"},
     {"C:/A/|A"},
     {"C:/A/|", "C:/A/|B/"},
     {{"C:/A/", "C:/A/|"}, {"C:/A/B/", "C:/A/|B/"}, {"C:/A/b/", "C:/A/|B/"}}},
    {"CaseVariantOfARootFarApartInByteOrder",
     {"C:/A/a.jpg", "C:/B/b.jpg", "c:/a/c.jpg"},
     {"C:/A/|A", "C:/B/|B"},
     {"C:/A/|", "C:/B/|"},
     {{"C:/A/", "C:/A/|"}, {"C:/B/", "C:/B/|"}, {"c:/a/", "C:/A/|"}}},
    {"NewFolderBelowACaseVariantOfARoot",
     {"C:/A/a.jpg", "C:/B/b.jpg", "c:/a/New/c.jpg"},
     {"C:/A/|A", "C:/B/|B"},
     {"C:/A/|", "C:/A/|New/", "C:/B/|"},
     {{"C:/A/", "C:/A/|"}, {"C:/B/", "C:/B/|"}, {"c:/a/New/", "C:/A/|New/"}}},
    {"NoConvertibleMedia", {}, {}, {}, {}},
};
class MigrateLibraryFolders : public testing::TestWithParam<FolderCase> {};
TEST_P(MigrateLibraryFolders, PlacesRootsFoldersAndTheMap) {
  test::CopyCatalogs c;
  std::int64_t id = 1;
  for (const char* path : GetParam().media) c.source.media(id++, path);
  Placed p = migrate(c);
  // Only the case without media expects false.
  EXPECT_EQ(p.ok, !GetParam().media.empty());
  EXPECT_EQ(p.roots, GetParam().roots);
  EXPECT_EQ(p.folders, GetParam().folders);
  EXPECT_EQ(p.map, GetParam().map);
}
INSTANTIATE_TEST_SUITE_P(Cases, MigrateLibraryFolders, testing::ValuesIn(kFolders),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Pins the order of ids: 8000 goes to the root, 8001 to the folder row that stands for the root
// itself with an empty pathFromRoot, and 8002 to T/. Both folder rows refer to root 8000.
TEST(MigrateLibraryFoldersIds, RootThenItsFolderThenSubfoldersFromTheCounter) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/P/a.jpg").media(2, "C:/P/T/b.jpg");
  migrate(c);
  KxSQLiteDatabase db(test::hostState(), c.destination, OpenMode::readOnly);
  EXPECT_EQ(db.firstRow("SELECT id_local FROM KxLibraryRootFolder")->at(0).integer(), 8000);
  auto folders = db.gatherArrayOfArray("SELECT id_local, pathFromRoot, rootFolder FROM KxLibraryFolder ORDER BY id_local");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], (std::vector<host::Value>{8001, "", 8000}));
  EXPECT_EQ(folders[1], (std::vector<host::Value>{8002, "T/", 8000}));
}

TEST(MigrateLibraryFoldersFailure, AnErrorWhileAddingRollsEverythingBack) {
  test::CopyCatalogs c;
  c.source.media(1, "C:/P/a.jpg").media(2, "C:/Q/b.jpg");
  test::LogCapture log;
  // The counter gives 8000 and 8001 and throws on the third request. Two roots with a folder each
  // need four ids, so the error strikes partway through.
  auto next = std::make_shared<std::int64_t>(8000);
  Placed p = migrate(c, [next]() -> std::int64_t {
    if (*next == 8002) throw host::ScriptError("counter broke");
    return (*next)++;
  });
  // The error does not reach the caller: it comes back as ok == false with an empty map, and is
  // logged once.
  EXPECT_FALSE(p.ok);
  EXPECT_TRUE(p.map.empty());
  EXPECT_TRUE(p.roots.empty());
  EXPECT_TRUE(p.folders.empty());
  EXPECT_EQ(log.count(host::LogLevel::error, "addFolders fails with"), 1u);
}

struct NameCase {
  const char* path;
  const char* name;
};
TEST(RootFolderName, LastSegmentOfAFolderPath) {
  // In these cases a name results only when the last segment ends in a slash and has another slash
  // before it with something in front. So "C:/Photos/2010/" gives "2010", while "/a/" has nothing
  // before its first slash and "C:/x" lacks the closing one, and both give an empty name.
  const NameCase cases[] = {{"C:/Photos/2010/", "2010"}, {"C:/", ""},     {"/a/", ""},
                            {"//srv/share/", "share"},   {"C:/x", ""},    {"abcd/", ""}};
  for (const auto& c : cases) EXPECT_EQ(rootFolderName(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace varnholt
