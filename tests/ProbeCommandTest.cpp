/*
 * Runs the `probe` command on a small organizer catalog and checks its text, its JSON and its exit
 * status. The fixture writes one good catalog and one plain text file before each test, and the
 * expected numbers all follow from the rows it inserts. Status 0 means every path and mapping
 * could be used, 1 that some path or mapping could not, and 2 that the command line itself was
 * wrong.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

// The members are initialised in the order they are declared, so `dir` has to stay before the two
// paths built from it.
class ProbeCommand : public testing::Test {
 protected:
  void SetUp() override {
    // Of the five media, 1 and 2 lie on the built-in drive and will arrive. Media 3 and 4 lie on
    // removable volumes and medium 5 is audio, which makes the three that will not convert. None
    // of these media files is created on disk, so the counts come from the catalog alone.
    test::makeCatalog(good, "INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, NULL), "
                            "(2, 'removable_drive', NULL, '1234-ABCD', ''), (3, 'removable_drive', NULL, NULL, 'DVD');"
                            "INSERT INTO media_table VALUES (1, 1, '/a.jpg', 'image/jpeg'), (2, 1, '/b.mov', 'video/mp4'),"
                            "(3, 2, '/c.jpg', 'image/jpeg'), (4, 3, '/d.jpg', 'image/jpeg'), (5, 1, '/e.mp3', 'audio/mpeg');");
    test::writeFile(text, "plain text");
  }
  test::TempDir dir;
  std::string good = dir.file("catalog.qvl14db");
  std::string text = dir.file("text.qvl14db");
};

TEST_F(ProbeCommand, TellsCountsAndOfflineVolumes) {
  auto r = test::runCommand({"probe", good});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("can be upgraded:  yes"), std::string::npos) << r.out;
  // The conversion's own categories and words, as its summary and ledger give them.
  EXPECT_NE(r.out.find("media:            5 in the organizer catalog"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("will arrive:      2 (1 photos, 1 videos)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("will not convert: 3"), std::string::npos) << r.out;
  // Each removable volume holds one medium. The second volume is named by 1234-ABCD; the third has
  // NULL there and is named by DVD.
  EXPECT_NE(r.out.find("2 not converted: on removable volumes (--volume names the folder to take them from) "
                       "(\"1234-ABCD\" 1, \"DVD\" 1)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("connecting the drive does not help"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 not converted: of a kind Tolvane does not take (audio/mpeg 1)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("offline"), std::string::npos) << "plugging the drive in would not help: " << r.out;
}

TEST_F(ProbeCommand, JsonAndExitStatusForMixedPaths) {
  // One unusable path makes the status 1, yet the good catalog is still reported in full and the
  // results keep the order of the arguments.
  auto r = test::runCommand({"probe", "--json", good, text, dir.file("missing")});
  EXPECT_EQ(r.status, 1);
  auto document = nlohmann::json::parse(r.out);
  EXPECT_EQ(document["schema"], 1);
  auto out = document["catalogs"];
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["notConverted"]["count"], 3);
  EXPECT_EQ(out[0]["notConverted"]["groups"][0],
            nlohmann::json({{"category", "removableVolume"}, {"volume", "1234-ABCD"}, {"kind", nullptr}, {"count", 1}}));
  EXPECT_EQ(out[0]["upgradeable"], true);
  // This is the number of media that will arrive, a.jpg and the video b.mov, not the three
  // image/jpeg rows.
  EXPECT_EQ(out[0]["photoCount"], 2);
  EXPECT_EQ(out[0]["offlineCount"], 2);
  EXPECT_EQ(out[0]["offlineVolumes"], (std::vector<std::string>{"1234-ABCD", "DVD"}));
  EXPECT_EQ(out[1]["upgradeable"], false);
  // Null, not 0, tells a catalog that could not be read from an empty one.
  EXPECT_TRUE(out[1]["photoCount"].is_null());
  EXPECT_NE(out[1]["error"].get<std::string>().find("is not a Quorvel Organizer catalog"), std::string::npos);
  EXPECT_EQ(out[1]["error"].get<std::string>().find("SELECT"), std::string::npos) << "no SQL for the person";
  EXPECT_EQ(out[2]["upgradeable"], false);
}

TEST_F(ProbeCommand, ListsVolumesToMapAndChecksMappingsOnDisk) {
  auto r = test::runCommand({"probe", good});
  EXPECT_NE(r.out.find("1234-ABCD: 1 photos  --volume '1234-ABCD=FOLDER'"), std::string::npos) << r.out;

  const std::string folder = dir.file("card");
  std::filesystem::create_directory(folder);
  test::writeFile(folder + "/c.jpg", "jpeg");
  // Both volumes are mapped to the same folder, which holds c.jpg only. The first mapping
  // therefore finds its one photo on disk and the second finds none, which is still no mapping
  // problem and leaves the status at 0.
  r = test::runCommand({"probe", "--json", good, "--volume", "1234-ABCD=" + folder, "--volume", "DVD=" + folder});
  EXPECT_EQ(r.status, 0) << r.err;
  auto out = nlohmann::json::parse(r.out)["catalogs"][0];
  // The built-in drive is not listed, as it needs no mapping.
  ASSERT_EQ(out["volumes"].size(), 2u);
  EXPECT_EQ(out["volumes"][1]["argument"], "--volume 'DVD=FOLDER'");
  ASSERT_EQ(out["mappings"].size(), 2u);
  EXPECT_EQ(out["mappings"][0]["source"], "1234-ABCD");
  EXPECT_EQ(out["mappings"][0]["photos"], 1);
  EXPECT_EQ(out["mappings"][0]["onDisk"], 1);
  EXPECT_EQ(out["mappings"][1]["onDisk"], 0);  // d.jpg is not there
  EXPECT_TRUE(out["mappingProblem"].is_null());

  // A mapping that cannot work is named, and the status says so.
  r = test::runCommand({"probe", good, "--move", "C:/Nowhere=" + folder});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("mapping problem:  no photo of this catalog lies in \"C:/Nowhere\""), std::string::npos) << r.out;
  // A --volume value without "=FOLDER" is a usage error, unlike the well-formed --move above that
  // matches nothing.
  EXPECT_EQ(test::runCommand({"probe", good, "--volume", "DVD"}).status, 2);
}

TEST_F(ProbeCommand, UsageErrors) {
  EXPECT_EQ(test::runCommand({"probe"}).status, 2);
  EXPECT_EQ(test::runCommand({"probe", "--bogus", good}).status, 2);
}

}  // namespace
}  // namespace varnholt
