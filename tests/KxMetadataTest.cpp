#include "host/media/KxMetadata.h"

#include <gtest/gtest.h>

#include "host/script/ScriptError.h"
#include "tests/PerImageFixtures.h"

namespace varnholt {
namespace {

using host::KxMetadata;

TEST(KxMetadata, EmptyTextGivesAnEmptyObjectWhosePacketParses) {
  KxMetadata empty = KxMetadata::fromXMP("");
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_NE(empty.serialize().find("x:xmpmeta"), std::string::npos);
  EXPECT_TRUE(KxMetadata::fromXMP(empty.serialize()).isEmpty());
}

TEST(KxMetadata, BadXMPRaises) {
  for (const char* bad : {"<x:xmpmeta><rdf:RDF><unclosed", "not xml at all <<<", "<a><b></a>"}) {
    EXPECT_THROW(KxMetadata::fromXMP(bad), host::ScriptError) << bad;
  }
}

TEST(KxMetadata, GPSFieldsAreTheEXIFSchemaPropertiesAndSurviveARoundTrip) {
  KxMetadata m = KxMetadata::fromXMP(test::xmpPacketWith("xmp:Rating=\"2\"", "<dc:subject><rdf:Bag><rdf:li>Sea"
                                                                             "</rdf:li><rdf:li>Boats</rdf:li>"
                                                                             "</rdf:Bag></dc:subject>"));
  m.setGPSLatitude("37,46,29N");
  m.setGPSLongitude("122,25,9W");
  const std::string packet = m.serialize();
  EXPECT_NE(packet.find("exif:GPSLatitude"), std::string::npos);
  EXPECT_NE(packet.find("http://ns.adobe.com/exif/1.0/"), std::string::npos);

  KxMetadata again = KxMetadata::fromXMP(packet);
  EXPECT_EQ(again.GPSLatitude(), "37,46,29N");
  EXPECT_EQ(again.GPSLongitude(), "122,25,9W");
  EXPECT_EQ(again.property("Xmp.xmp.Rating"), "2");
  EXPECT_EQ(again.propertyItems("Xmp.dc.subject"), (std::vector<std::string>{"Sea", "Boats"}));
}

TEST(KxMetadata, SerializeFollowsChanges) {
  KxMetadata m;
  const std::string before = m.serialize();
  m.setProperty("Xmp.xmp.Rating", "5");
  EXPECT_NE(m.serialize(), before);
  m.eraseProperty("Xmp.xmp.Rating");
  EXPECT_TRUE(KxMetadata::fromXMP(m.serialize()).isEmpty());
}

struct GPSCase {
  const char* text;
  std::optional<double> want;
};
const GPSCase kGPS[] = {
    {"37,46,29N", 37 + 46 / 60.0 + 29 / 3600.0}, {"122,25,9W", -(122 + 25 / 60.0 + 9 / 3600.0)},
    {"33,52.5S", -(33 + 52.5 / 60)},             {"0,0,0E", 0.0},
    {"-12.5", -12.5},                            {"37,60,0N", std::nullopt},
    {"37,46,29X", std::nullopt},                 {"37;46;29N", std::nullopt},
    {"", std::nullopt},                          {"N", std::nullopt},
    {"1,2,3,4N", std::nullopt},                  {"200,0,0E", std::nullopt},
};

TEST(KxMetadata, ParsesXMPCoordinates) {
  for (const auto& c : kGPS) {
    auto got = host::parseGPSCoordinate(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.text;
    }
  }
}

}  // namespace
}  // namespace varnholt
