/*
 * Checks the metadata object against its XMP text: parsing, changing properties, serializing, and
 * parsing the result again. Most tests follow that round trip and compare the values that come
 * back. One part covers readsBackAsWritten(), the promise that a set survives the trip unchanged;
 * a false answer is acceptable where a true one would be wrong. The coordinate parser is tested
 * separately from a table of texts and expected degrees.
 */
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
  // The packet starts with a rating and a keyword list, so the test also shows that adding GPS
  // fields leaves the existing properties and the order of the list items alone.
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
  // Erasing the only property must leave a packet that parses as empty, with no blank rating
  // behind.
  m.eraseProperty("Xmp.xmp.Rating");
  EXPECT_TRUE(KxMetadata::fromXMP(m.serialize()).isEmpty());
}

struct GPSCase {
  const char* text;
  std::optional<double> want;
};
// Degrees, minutes and seconds add up as fractions, and S or W makes the result negative:
// "33,52.5S" is -(33 + 52.5 / 60) = -33.875. A signed decimal without a letter is taken as it is.
// Refused are 60 minutes, an unknown letter, wrong separators, a fourth part, 200 degrees, and
// text without numbers.
const GPSCase kGPS[] = {
    {"37,46,29N", 37 + 46 / 60.0 + 29 / 3600.0}, {"122,25,9W", -(122 + 25 / 60.0 + 9 / 3600.0)},
    {"33,52.5S", -(33 + 52.5 / 60)},             {"0,0,0E", 0.0},
    {"-12.5", -12.5},                            {"37,60,0N", std::nullopt},
    {"37,46,29X", std::nullopt},                 {"37;46;29N", std::nullopt},
    {"", std::nullopt},                          {"N", std::nullopt},
    {"1,2,3,4N", std::nullopt},                  {"200,0,0E", std::nullopt},
};

// A set that says it reads back as written must do so, value for value; the values the
// writer changes, drops or makes unreadable must not be vouched for.
TEST(KxMetadata, ReadsBackAsWrittenOnlyWhereTheRoundTripKeepsEveryValue) {
  struct Case {
    std::string value;
    bool vouched;
  };
  // Tab and line breaks are vouched for, other control characters and the empty text are not. The
  // literals are split before "b" because b is a hex digit and would otherwise be read as part of
  // the \x escape.
  const Case cases[] = {
      {"Canon", true},       {"a&b<c>\"'", true},   {"a\tb", true},  {"two\nlines", true},
      {"a\r\nb", true},      {" x ", true},         {"   ", true},    {"\xC3\xA9t\xC3\xA9", true},
      {"Can\x01on", false}, {"x\x1b[0m", false},   {"\x7F", false}, {"a\xEF\xBF\xBF" "b", false},
      {"a\xEF\xBF\xBE" "b", false}, {"", false},
  };
  // The keys cover three XMP shapes: plain text, a text with language alternatives, and an ordered
  // list.
  for (const char* key : {"Xmp.tiff.Make", "Xmp.dc.description", "Xmp.exif.ISOSpeedRatings"}) {
    for (const auto& c : cases) {
      KxMetadata m;
      m.setProperty("Xmp.xmp.Rating", "3");
      m.setProperty(key, c.value);
      EXPECT_EQ(m.document().readsBackAsWritten(), c.vouched) << key << " [" << c.value << "]";
      // Values that are not vouched for stop here, since their packet may not parse at all.
      if (!m.document().readsBackAsWritten()) continue;
      KxMetadata back = KxMetadata::fromXMP(m.serialize());
      EXPECT_EQ(back.property(key), m.property(key)) << key << " [" << c.value << "]";
      // Comparing the keys as well catches a property that was lost or added on the way, which the
      // single value above would not show.
      EXPECT_EQ(back.document().keys(), m.document().keys()) << key;
    }
  }
  // Structs and qualified values are left to the parser.
  KxMetadata withStruct = KxMetadata::fromXMP(test::xmpPacketWith(
      "", "<xmpMM:History xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
          "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"><rdf:Seq><rdf:li "
          "stEvt:action=\"saved\"/></rdf:Seq></xmpMM:History>"));
  EXPECT_FALSE(withStruct.isEmpty());
  EXPECT_FALSE(withStruct.document().readsBackAsWritten());
  // The empty set has nothing to vouch for and reads back as empty.
  EXPECT_TRUE(KxMetadata().document().readsBackAsWritten());
}

// A text the file's EXIF or IPTC carried with U+FFFE or U+FFFF must not make the packet
// unreadable (the harvest would then drop its image): they come back as U+FFFD.
TEST(KxMetadata, NoncharactersAreWrittenAsTheReplacementCharacter) {
  for (const char* key : {"Xmp.tiff.Make", "Xmp.dc.description", "Xmp.dc.subject"}) {
    for (const char* bad : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
      KxMetadata m;
      // The accented letter after the noncharacter shows that only the noncharacter is replaced
      // and valid multibyte text stays as it was.
      m.setProperty(key, std::string("a") + bad + "b\xC3\xA9");
      KxMetadata back;
      ASSERT_NO_THROW(back = KxMetadata::fromXMP(m.serialize())) << key;
      EXPECT_EQ(back.property(key), host::Value(std::string("a\xEF\xBF\xBD" "b\xC3\xA9"))) << key;
    }
  }
}

TEST(KxMetadata, ParsesXMPCoordinates) {
  for (const auto& c : kGPS) {
    auto got = host::parseGPSCoordinate(c.text);
    // This has to be an ASSERT: it guarantees that c.want holds a value before it is dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.text;
    }
  }
}

}  // namespace
}  // namespace varnholt
