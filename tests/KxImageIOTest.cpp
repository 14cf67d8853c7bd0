/*
 * Checks what KxImageIO reads from image files, using small JPEGs that the tests generate with a
 * chosen orientation and XMP packet. Two readers run over the same files: readMetadataFromImage
 * answers with an optional record, while getInitialImageInfo fills in defaults and raises when the
 * file cannot be read. The cases go from valid orientations through absent and invalid ones to
 * unreadable files and broken XMP.
 */
#include "host/media/KxImageIO.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/script/ScriptError.h"
#include "tests/PerImageFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

using host::KxImageIO::getInitialImageInfo;
using host::KxImageIO::readMetadataFromImage;

struct OrientationCase {
  int exif;
  const char* code;
};
// Covers the eight values EXIF defines. The codes also serve as test names, so they must differ
// from one another.
const OrientationCase kOrientations[] = {{1, "AB"}, {2, "AD"}, {3, "CD"}, {4, "CB"},
                                         {5, "DC"}, {6, "DA"}, {7, "BA"}, {8, "BC"}};

class Orientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, FileGivesItsCodeBothWays) {
  test::TempDir dir;
  const std::string path = dir.file("o.jpg");
  // Width and height differ so that a swap would show. The size reported below stays 24 by 16 even
  // for orientations 5 to 8, which turn the picture on its side: it is the stored size, not the
  // displayed one.
  test::writeFile(path, test::makeJpeg(24, 16, GetParam().exif));

  auto record = readMetadataFromImage(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->orientation, GetParam().code);
  EXPECT_EQ(host::KxImageIO::exifOrientationForCode(GetParam().code), GetParam().exif);

  auto info = getInitialImageInfo(path);
  EXPECT_EQ(info.additionalInfo.orientation, GetParam().code);
  EXPECT_EQ(info.additionalInfo.width, 24);
  EXPECT_EQ(info.additionalInfo.height, 16);
  EXPECT_EQ(info.additionalInfo.fileFormat, "JPG");
  // The test passes no XMP to the file, so this property has to come from the EXIF value, as text.
  EXPECT_EQ(info.metadata.property("Xmp.tiff.Orientation"), std::to_string(GetParam().exif));
}

INSTANTIATE_TEST_SUITE_P(AllEight, Orientation, testing::ValuesIn(kOrientations),
                         [](const auto& p) { return std::string(p.param.code); });

TEST(KxImageIO, OrientationOutsideTheEightIsNoCode) {
  test::TempDir dir;
  // One value just below the range, one just above it and one far outside.
  for (int bad : {0, 9, 300}) {
    const std::string path = dir.file("bad" + std::to_string(bad) + ".jpg");
    test::writeFile(path, test::makeJpeg(16, 8, bad));
    auto record = readMetadataFromImage(path);
    ASSERT_TRUE(record) << bad;
    // The two readers differ on purpose here: the record leaves the orientation empty, while the
    // initial info falls back to AB, the code for 1.
    EXPECT_FALSE(record->orientation) << bad;
    EXPECT_EQ(getInitialImageInfo(path).additionalInfo.orientation, "AB") << bad;
  }
  EXPECT_FALSE(host::KxImageIO::orientationCodeForExif(0));
  EXPECT_FALSE(host::KxImageIO::exifOrientationForCode("ZZ"));
}

TEST(KxImageIO, FileWithoutOrientationIsNormal) {
  test::TempDir dir;
  test::writeFile(dir.file("plain.jpg"), test::makeJpeg());
  auto record = readMetadataFromImage(dir.file("plain.jpg"));
  // A record without an orientation is still a successful read; an empty record is kept for files
  // that cannot be read.
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->orientation);
  EXPECT_EQ(getInitialImageInfo(dir.file("plain.jpg")).additionalInfo.orientation, "AB");
}

struct BadFileCase {
  const char* name;
  std::string bytes;  // empty with isFolder: a folder; "missing": nothing there
};

TEST(KxImageIO, UnreadableFilesRaiseAndGiveNoRecord) {
  // A valid picture to cut from, so the damaged case starts with a correct header and breaks off
  // after 30 bytes.
  const std::string good = test::makeJpeg(16, 8, 6);
  const BadFileCase cases[] = {
      {"zero bytes", ""},
      {"damaged jpeg", good.substr(0, 30)},
      {"jpeg start then garbage", std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6) + std::string(40, 'x')},
      {"text file", "just some words, no picture"},
      {"folder", "<folder>"},
      {"missing", "<missing>"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // Each case gets the extension .jpg, so the name cannot give away that the content is bad.
    const std::string path = dir.file(std::string(c.name) + ".jpg");
    // Two values of bytes are markers and not content: one makes a folder at the path, the other
    // leaves the path empty. Any other text is written as it is, including the empty one.
    if (c.bytes == "<folder>") {
      std::filesystem::create_directory(path);
    } else if (c.bytes != "<missing>") {
      test::writeFile(path, c.bytes);
    }
    EXPECT_THROW(getInitialImageInfo(path), host::ScriptError) << c.name;
    EXPECT_FALSE(readMetadataFromImage(path)) << c.name;
  }
}

TEST(KxImageIO, BadXMPInsideAReadableFileIsADefectNotAnError) {
  test::TempDir dir;
  test::writeFile(dir.file("x.jpg"),
                  test::makeJpeg(16, 8, 3, "<x:xmpmeta><rdf:RDF><broken"));
  // Must not raise: the broken packet is recorded as a defect, and orientation 3 still arrives
  // from the EXIF part as CD.
  auto info = getInitialImageInfo(dir.file("x.jpg"));
  EXPECT_TRUE(info.metadata.defect());
  EXPECT_EQ(info.additionalInfo.orientation, "CD");
}

TEST(KxImageIO, FileXMPAndEXIFMeetInTheMetadata) {
  test::TempDir dir;
  // Rating and latitude are given as attributes and the description as a language list, so both
  // XMP forms are read. The list comes back as the plain text of its x-default entry.
  const std::string xmp = test::xmpPacketWith("xmp:Rating=\"4\" exif:GPSLatitude=\"37,46,29N\"",
                                              "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Harbour"
                                              "</rdf:li></rdf:Alt></dc:description>");
  test::writeFile(dir.file("m.jpg"), test::makeJpeg(16, 8, 8, xmp));
  auto info = getInitialImageInfo(dir.file("m.jpg"));
  EXPECT_FALSE(info.metadata.defect());
  EXPECT_EQ(info.metadata.property("Xmp.xmp.Rating"), "4");
  EXPECT_EQ(info.metadata.GPSLatitude(), "37,46,29N");
  EXPECT_EQ(info.metadata.property("Xmp.dc.description"), "Harbour");
  // Orientation is given through EXIF alone, so finding it next to the rating shows that both
  // sources end up in one set of metadata.
  EXPECT_EQ(info.metadata.property("Xmp.tiff.Orientation"), "8");
}

}  // namespace
}  // namespace varnholt
