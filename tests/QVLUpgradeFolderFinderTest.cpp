#include "modules/pipeline/QVLUpgradeFolderFinder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "host/app/KxHostSettings.h"
#include "host/script/ScriptError.h"
#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"
#include "tools/OrganizerSchema.h"

namespace varnholt {
namespace {

namespace FF = QVLUpgradeFolderFinder;
namespace fs = std::filesystem;

// A boot volume (its paths are the stored ones) whose photos lay below @/old/Pics in two
// top folders, with the sizes the organizer recorded; one photo with no recorded size,
// one folder that stayed (@/kept).
struct Photo {
  const char* path;  // below @
  int size;          // recorded; 0 for none
};
const Photo kPhotos[] = {
    {"/old/Pics/2014/x/a.jpg", 4}, {"/old/Pics/2014/x/b.jpg", 5}, {"/old/Pics/2014/x/deep/c.jpg", 6},
    {"/old/Pics/Broken/d.jpg", 7}, {"/old/Pics/Broken/e.jpg", 0}, {"/kept/f.jpg", 3},
};

std::string catalogRows(const std::string& dir);

// The catalog in the organizer's whole schema.
void makeCatalog(const std::string& path, const std::string& dir) {
  host::KxSQLiteDatabase db(path);
  db.execScript(tools::kOrganizerSchema);
  db.execScript(catalogRows(dir));
}

std::string catalogRows(const std::string& dir) {
  std::string sql = R"(
    INSERT INTO metadata_description_table VALUES (1, 'qvl:FileSize'), (2, 'tiff:ImageWidth');
    INSERT INTO volume_table VALUES (1, 'builtin_drive', '/', NULL, 'Disk');
  )";
  int id = 0;
  for (const auto& p : kPhotos) {
    ++id;
    sql += "INSERT INTO media_table VALUES (" + std::to_string(id) + ", 1, '" + dir + p.path + "', 'image/jpeg');";
    if (p.size > 0)
      sql += "INSERT INTO metadata_integer_table VALUES (" + std::to_string(id) + ", 1, " + std::to_string(p.size) +
             "); INSERT INTO media_to_metadata_table VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ");";
    // A width equal to another photo's size must not pass for a size.
    sql += "INSERT INTO metadata_integer_table VALUES (" + std::to_string(100 + id) + ", 2, 9); INSERT INTO "
           "media_to_metadata_table VALUES (" + std::to_string(id) + ", " + std::to_string(100 + id) + ");";
  }
  return sql;
}

// Writes the photos below `to` in place of @/old/Pics, each of its recorded size, but
// for those `skip` names; `sizeOff` adds to every size.
void writeTree(const fs::path& to, const std::vector<std::string>& skip = {}, int sizeOff = 0) {
  for (const auto& p : kPhotos) {
    std::string rel = p.path;
    if (rel.rfind("/old/Pics/", 0) != 0) continue;
    rel = rel.substr(std::string("/old/Pics/").size());
    if (std::find(skip.begin(), skip.end(), fs::path(rel).filename().string()) != skip.end()) continue;
    fs::create_directories((to / rel).parent_path());
    test::writeFile(to / rel, std::string(static_cast<size_t>(std::max(1, p.size + sizeOff)), 'x'));
  }
}

class FolderFinder : public testing::Test {
 protected:
  void SetUp() override {
    host::HostSettings s = host::hostSettings();
    s.winEnv = false;
    s.macEnv = false;
    settings.emplace(s);
    fs::create_directories(dir.path() / "kept");
    test::writeFile(dir.path() / "kept/f.jpg", "abc");
    makeCatalog(catalog, root);
  }
  FF::SearchResult search(const std::vector<std::string>& folders) {
    client::KxSQLiteDatabase db(test::hostState(), catalog, client::OpenMode::readOnly);
    return FF::searchMissingRoots(db, {}, folders);
  }
  test::TempDir dir;
  std::string root = dir.path().generic_string();
  std::string catalog = dir.file("c.qvl14db");
  std::optional<test::ScopedHostSettings> settings;
};

TEST_F(FolderFinder, RootsTellWhatIsOnDisk) {
  client::KxSQLiteDatabase db(test::hostState(), catalog, client::OpenMode::readOnly);
  const auto roots = FF::folderRoots(db, {});
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].path, root + "/kept/");
  EXPECT_EQ(roots[0].photos, 1);
  EXPECT_EQ(roots[0].onDisk, 1);
  EXPECT_EQ(roots[1].path, root + "/old/Pics/2014/x/");  // deep/ lies in it
  EXPECT_EQ(roots[1].photos, 3);
  EXPECT_EQ(roots[1].onDisk, 0);
  EXPECT_EQ(roots[2].path, root + "/old/Pics/Broken/");
}

TEST_F(FolderFinder, AMovedTreeIsOneMoveOfItsParent) {
  writeTree(dir.path() / "new/Photos");
  // A loop of links and a folder of other files on the way: the walk neither follows nor trips.
  fs::create_directory_symlink(dir.path() / "new", dir.path() / "new/Photos/loop");
  fs::create_directories(dir.path() / "new/other");
  test::writeFile(dir.path() / "new/other/unrelated.jpg", "z");
  const auto r = search({root + "/new/"});
  ASSERT_EQ(r.findings.size(), 1u);
  const auto& f = r.findings[0];
  EXPECT_EQ(f.verdict, FF::Finding::Verdict::sure);
  EXPECT_EQ(f.from, root + "/old/Pics");
  EXPECT_EQ(f.to, root + "/new/Photos");
  EXPECT_EQ(f.roots, (std::vector<std::string>{root + "/old/Pics/2014/x/", root + "/old/Pics/Broken/"}));
  EXPECT_EQ(f.photos, 5);
  EXPECT_EQ(f.found, 5);
  EXPECT_EQ(f.sizesEqual, 4);
  EXPECT_EQ(f.sizesUnknown, 1);
  EXPECT_TRUE(r.notFound.empty());
  EXPECT_EQ(r.filesCompared, 5);  // unrelated.jpg is not one of the photos' names
}

TEST_F(FolderFinder, OfTwoCandidateTreesTheOneWithTheRecordedSizesWins) {
  writeTree(dir.path() / "a/Pics", {}, 1);  // the same names, other sizes: copies edited since
  writeTree(dir.path() / "b/Pics");
  const auto r = search({root + "/a", root + "/b"});
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].verdict, FF::Finding::Verdict::sure);
  // The nearest parent that takes both roots along (old/ would say no more).
  EXPECT_EQ(r.findings[0].from, root + "/old/Pics");
  EXPECT_EQ(r.findings[0].to, root + "/b/Pics");
  EXPECT_EQ(r.findings[0].sizesDiffer, 0);
}

TEST_F(FolderFinder, TwoEqualCopiesAreAmbiguousAndAPartOnlyIsPartial) {
  writeTree(dir.path() / "a/Pics");
  writeTree(dir.path() / "b/Pics");
  auto r = search({root});
  ASSERT_EQ(r.findings.size(), 2u);  // each root on its own: nothing is joined that is not sure
  for (const auto& f : r.findings) {
    EXPECT_EQ(f.verdict, FF::Finding::Verdict::ambiguous) << f.from;
    EXPECT_EQ(f.alternatives.size(), 1u) << f.from;
  }

  fs::remove_all(dir.path() / "a");
  fs::remove_all(dir.path() / "b");
  writeTree(dir.path() / "c/Pics", {"a.jpg", "b.jpg"});  // one of the three of 2014/x/
  r = search({root + "/c"});
  const auto partial = std::find_if(r.findings.begin(), r.findings.end(),
                                    [&](const FF::Finding& f) { return f.from == root + "/old/Pics/2014/x"; });
  ASSERT_NE(partial, r.findings.end());
  EXPECT_EQ(partial->verdict, FF::Finding::Verdict::partial);
  EXPECT_EQ(partial->found, 1);
  EXPECT_EQ(partial->photos, 3);
  // Broken/ was found whole, but a move of Pics would take the partial 2014/x along.
  const auto broken = std::find_if(r.findings.begin(), r.findings.end(),
                                   [&](const FF::Finding& f) { return f.from == root + "/old/Pics/Broken"; });
  ASSERT_NE(broken, r.findings.end());
  EXPECT_EQ(broken->verdict, FF::Finding::Verdict::sure);
}

TEST_F(FolderFinder, NothingThereAndBadFolders) {
  fs::create_directories(dir.path() / "empty");
  auto r = search({root + "/empty"});
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.notFound.size(), 2u);
  // Sizes that all differ are other files of the same names.
  writeTree(dir.path() / "other/Pics", {}, 10);
  r = search({root + "/other"});
  for (const auto& f : r.findings) EXPECT_NE(f.verdict, FF::Finding::Verdict::sure) << f.to;
  EXPECT_THROW(search({root + "/no such folder"}), host::ScriptError);
  EXPECT_THROW(search({root + "/kept/f.jpg"}), host::ScriptError);
}

// The session a person has: probe finds nothing on disk, probe --search shows the move,
// upgrade --search applies it, and report then names no missing folder.
TEST(FolderFinderCommand, FromProbeToAnUpgradeThatBringsTheFiles) {
  test::TempDir dir;
  const std::string root = dir.path().generic_string();
  const std::string catalog = dir.file("c.qvl14db");
  makeCatalog(catalog, root);
  fs::create_directories(dir.path() / "kept");
  test::writeFile(dir.path() / "kept/f.jpg", "abc");
  writeTree(dir.path() / "new/Photos");
  const std::string platform = "--platform";

  auto r = test::runCommand({"probe", catalog, platform, "mac"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("on disk:          1 of the 6 that will arrive, in 3 top folders"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("missing folders:  2 with 5 photos"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--search FOLDER"), std::string::npos) << r.out;

  r = test::runCommand({"probe", catalog, platform, "mac", "--json", "--search", root + "/new"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  const auto& finding = doc["catalogs"][0]["search"]["findings"][0];
  EXPECT_EQ(finding["verdict"], "sure");
  EXPECT_EQ(finding["argument"], "--move " + root + "/old/Pics=" + root + "/new/Photos");

  r = test::runCommand({"upgrade", catalog, dir.file("new.tncat"), platform, "mac", "--search", root + "/new"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Applying --move " + root + "/old/Pics=" + root + "/new/Photos"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("6 of 6 photos and videos arrived"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("arrived without their file"), std::string::npos) << r.out;
  r = test::runCommand({"report", dir.file("new.tncat")});
  EXPECT_EQ(r.out.find("Folders none of whose photos were found"), std::string::npos) << r.out;

  // Without the search the same upgrade brings them without their files, and report says what to do.
  r = test::runCommand({"upgrade", catalog, dir.file("plain.tncat"), platform, "mac"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = test::runCommand({"report", dir.file("plain.tncat")});
  EXPECT_NE(r.out.find("Folders none of whose photos were found (moved, or on a drive this machine does not have): 2 "
                       "with 5 photos"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("NEW.tncat --search FOLDER"), std::string::npos) << r.out;

  r = test::runCommand({"probe", catalog, "--search", root + "/nowhere"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("does not exist or is no folder"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varnholt
