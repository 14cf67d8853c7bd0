// One sample through every command that counts its media: each gives the same numbers,
// in the conversion ledger's categories.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

nlohmann::json jsonOf(const test::CommandResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

TEST(NumbersAcrossCommands, OneSampleGivesTheSameCountsEverywhere) {
  test::TempDir dir;
  tools::SampleOptions options;
  options.media = 3000;  // the generated media beyond the hand-made cases too
  options.filesDir = dir.file("pics");
  const std::string source = dir.file("s.qvl14db"), catalog = dir.file("s.tncat");
  tools::makeSampleCatalog(source, options);

  const auto probed = jsonOf(test::runCommand({"probe", source, "--json"}))["catalogs"][0];
  const auto upgraded = jsonOf(test::runCommand({"upgrade", source, catalog, "--json"}));
  const auto reported = jsonOf(test::runCommand({"report", catalog, "--json"}));
  const auto verified = jsonOf(test::runCommand({"verify", source, catalog, "--json"}));

  const auto& forecast = probed["conversion"];
  EXPECT_EQ(forecast["media"], upgraded["media"]);
  EXPECT_EQ(forecast["arrive"], upgraded["arrived"]);
  EXPECT_EQ(forecast["photos"], upgraded["images"]);
  EXPECT_EQ(forecast["videos"], upgraded["videos"]);
  // What will not arrive, category by category, as the ledger then counts it.
  for (const auto& [key, n] : forecast["categories"].items()) EXPECT_EQ(n, upgraded["categories"][key]) << key;
  EXPECT_EQ(reported["counts"], upgraded["categories"]);
  EXPECT_EQ(reported["arrived"], upgraded["arrived"]);
  // The probe's folders count the photos that will arrive.
  long long inFolders = 0;
  for (const auto& f : probed["folders"]) inFolders += f["photos"].get<long long>();
  EXPECT_EQ(inFolders, upgraded["arrived"]);
  for (const auto& fact : verified["facts"]) {
    if (fact["kind"] == "media accounted for") {
      EXPECT_EQ(fact["expected"], upgraded["media"]);
    } else if (fact["kind"] == "files") {
      EXPECT_EQ(fact["expected"], upgraded["arrived"]);
    }
  }
}

}  // namespace
}  // namespace varnholt
