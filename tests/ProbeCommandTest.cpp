#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

class ProbeCommand : public testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_NE(r.out.find("photos:           2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("will not convert: 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 on removable volumes, which a conversion does not take, connected or not (\"1234-ABCD\" 1, "
                       "\"DVD\" 1)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 of a kind Tolvane does not take (audio/mpeg 1)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("offline"), std::string::npos) << "plugging the drive in would not help: " << r.out;
}

TEST_F(ProbeCommand, JsonAndExitStatusForMixedPaths) {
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
  EXPECT_EQ(out[0]["photoCount"], 2);
  EXPECT_EQ(out[0]["offlineCount"], 2);
  EXPECT_EQ(out[0]["offlineVolumes"], (std::vector<std::string>{"1234-ABCD", "DVD"}));
  EXPECT_EQ(out[1]["upgradeable"], false);
  EXPECT_TRUE(out[1]["photoCount"].is_null());
  EXPECT_NE(out[1]["error"].get<std::string>().find("file is not a database"), std::string::npos);
  EXPECT_EQ(out[2]["upgradeable"], false);
}

TEST_F(ProbeCommand, UsageErrors) {
  EXPECT_EQ(test::runCommand({"probe"}).status, 2);
  EXPECT_EQ(test::runCommand({"probe", "--bogus", good}).status, 2);
}

}  // namespace
}  // namespace varnholt
