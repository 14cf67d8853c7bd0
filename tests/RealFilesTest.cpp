// Real files from cameras and editors (tests/data/real-files, README.md there) read by the
// per-image steps of a conversion, field by field against exiftool's recorded reading of
// them (reference.json, refreshed by tools/exif-reference.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/db/KxSQLiteDatabase.h"
#include "host/media/KxHeif.h"
#include "host/media/KxImageIO.h"
#include "host/media/KxLibRaw.h"
#include "host/script/ScriptError.h"
#include "modules/steps/QVLUpgradeHarvestMetadata.h"
#include "modules/steps/QVLUpgradeInitRelatedImgEntities.h"
#include "tests/PerImageFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

using Json = nlohmann::json;
// The build passes this folder in as a macro. The reference and the sample files are both read
// from it.
const std::string kFolder = VARNHOLT_REAL_FILES;

// A field where the host's reading and exiftool's cannot agree: what the host stores
// ("" for nothing) and why that is the better reading.
struct KnownDifference {
  const char* file;
  const char* field;
  const char* host;
  const char* why;
};
// A row applies to one field of one file and is held to from both sides: the test fails if the
// field agrees after all, and also if the host's value is no longer the one given here. Numbers
// must be written as "%.10g" prints them, so 1/15 is 0.06666666667.
const KnownDifference kKnownDifferences[] = {
    {"Canon-R6-pruned.CR3", "width", "",
     "the file was pruned of its raw image, so LibRaw places no image to size; exiftool's 3408x2272 is its "
     "preview track's"},
    {"Canon-R6-pruned.CR3", "height", "", "as its width"},
    {"Canon-R6-pruned.CR3", "rating", "", "LibRaw reads no XMP box of a CR3 and exiv2 none of its boxes"},
    {"Canon-R6-pruned.CR3", "copyright", "", "LibRaw reads no Copyright of a CR3 and exiv2 none of its boxes"},
    {"Canon-R6-pruned.CR3", "creator", "", "LibRaw gives a CR3's Artist only for a file whose raw image it places"},
    {"exiv2-canon-powershot-s40.crw", "width", "2312",
     "the image a raw converter makes of it (LibRaw's); exiftool's 2272x1704 is the camera's JPEG size"},
    {"exiv2-canon-powershot-s40.crw", "height", "1720", "as its width"},
    {"exiv2-canon-powershot-s40.crw", "shutter", "0.06666666667",
     "the camera's exposure time, 1/15 s; exiftool reckons 2^-3.94 s from the APEX value of the maker's block"},
    {"FurnaceCreekInn.jpg", "lens", " 6.0-72.0mm",
     "the file's XMP names the lens in aux:Lens, which exiftool keeps apart from LensModel"},
    {"Stonehenge.heic", "lens", "18.0-250.0 mm f/3.5-6.3", "as FurnaceCreekInn.jpg's: aux:Lens"},
    {"exiv2-bug884c.jpg", "lens", "PENTAX-F 28-80mm F3.5-4.5",
     "the lens type in Pentax's block, by the name exiv2 gives it; exiftool names it only as LensType"},
    {"exiv2-bug922.png", "copyright", "E.T.",
     "the file's IPTC holds it and its XMP nothing; exiftool's guideline reading sets aside IPTC that the "
     "XMP's digest does not vouch for"},
    {"exiv2-bug922.png", "state", "\xC3\x8Ele de Franc", "as its copyright (exiftool also reads the UTF-8 as Latin-1)"},
    {"exiv2-bug922.png", "country", "FRA - France", "as its copyright"},
};

// How a field compares.
enum class Kind { text, integer, number, coordinate };

struct Field {
  const char* name;
  Kind kind;
};
// The order is that of the columns in the fixture's SELECT: entry i here names and types column i
// there. A field added, removed or moved in one place must be changed in the other too, or values
// are compared under the wrong name.
const Field kFields[] = {
    {"captureTime", Kind::text}, {"width", Kind::integer},      {"height", Kind::integer},
    {"orientation", Kind::text}, {"make", Kind::text},         {"model", Kind::text},
    {"lens", Kind::text},        {"iso", Kind::integer},        {"aperture", Kind::number},
    {"shutter", Kind::number},   {"focalLength", Kind::number}, {"latitude", Kind::coordinate},
    {"longitude", Kind::coordinate}, {"caption", Kind::text},  {"rating", Kind::integer},
    {"copyright", Kind::text},   {"creator", Kind::text},      {"headline", Kind::text},
    {"title", Kind::text},       {"city", Kind::text},         {"state", Kind::text},
    {"country", Kind::text},
};

using Facts = std::map<std::string, std::string>;  // field -> value as text; absent: none

// Gives a JSON value the same textual form as the host's facts: list items are joined with "; ",
// integers are written in full and other numbers use "%.10g". A null would make get<double> throw,
// which is why put leaves nulls out beforehand.
std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string joined;
    for (const auto& item : value) joined += (joined.empty() ? "" : "; ") + textOf(item);
    return joined;
  }
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value.get<double>());
  return text;
}

// exiftool's "2004:06:21 23:37:53.06+01:00" as the catalog keeps a capture time (the
// camera's clock time to the second); a day alone is its midnight.
std::optional<std::string> catalogTime(const std::string& exif) {
  // Fewer than 10 characters cannot hold a day, and the year 0000 marks a date that was not set.
  // Returning nothing makes referenceFacts go on to the next tag.
  if (exif.size() < 10 || exif.substr(0, 4) == "0000") return std::nullopt;
  std::string out = exif.substr(0, 4) + "-" + exif.substr(5, 2) + "-" + exif.substr(8, 2) + "T";
  if (exif.size() < 19) return out + "00:00:00";
  // Position 11 is the first digit of the hour, and eight characters reach the end of the seconds.
  // "2004:06:21 23:37:53.06+01:00" becomes "2004-06-21T23:37:53", without the fraction and the
  // zone.
  return out + exif.substr(11, 8);
}

// The reference's facts of one file, named as the host's. The capture time is the
// original one, else the digitized one: the host takes that when a file has no original.
Facts referenceFacts(const Json& file) {
  Facts f;
  auto put = [&](const char* field, const char* tag) {
    if (file.contains(tag) && !file[tag].is_null()) f[field] = textOf(file[tag]);
  };
  for (const char* tag : {"DateTimeOriginal", "CreateDate"}) {
    if (!file.contains(tag)) continue;
    if (auto t = catalogTime(textOf(file[tag]))) {
      f["captureTime"] = *t;
      break;
    }
  }
  if (file.contains("ImageSize")) {
    int w = 0, h = 0;
    // Width and height are taken together or not at all: unless sscanf reads both numbers, the
    // file counts as having no size in the reference.
    if (std::sscanf(textOf(file["ImageSize"]).c_str(), "%d %d", &w, &h) == 2) {
      f["width"] = std::to_string(w);
      f["height"] = std::to_string(h);
    }
  }
  // A file without an orientation counts as 1, the normal one, and a number that has no code falls
  // back to normal as well. This fact is therefore present for each file.
  int orientation = file.contains("Orientation") ? file["Orientation"].get<int>() : 1;
  f["orientation"] = host::KxImageIO::orientationCodeForExif(orientation).value_or(host::KxImageIO::kNormalOrientation);
  put("make", "Make");
  put("model", "Model");
  put("lens", "LensModel");
  put("iso", "ISO");
  put("aperture", "Aperture");
  put("shutter", "ShutterSpeed");
  put("focalLength", "FocalLength");
  put("latitude", "GPSLatitude");
  put("longitude", "GPSLongitude");
  put("caption", "Description");
  put("rating", "Rating");
  put("copyright", "Copyright");
  put("creator", "Creator");
  put("headline", "Headline");
  // put overwrites what is there, so the order of these two lines makes Title win when a file has
  // both, with ObjectName used when Title is missing.
  put("title", "ObjectName");
  put("title", "Title");
  put("city", "City");
  put("state", "State");
  put("country", "Country");
  // exiftool keeps the blanks that pad fixed-size fields, which the host drops (and text
  // of blanks alone, which it stores as none).
  for (auto it = f.begin(); it != f.end();) {
    // The result is the last character worth keeping; npos means that the value is blank
    // throughout. Erasing already yields the next iterator, so the loop steps forward itself only
    // when the entry stays.
    const size_t end = it->second.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) {
      it = f.erase(it);
    } else {
      it->second.resize(end + 1);
      ++it;
    }
  }
  return f;
}

// Two missing values agree, and one missing value disagrees with any present one. For the numeric
// kinds both texts must begin with a number, because std::stod throws otherwise.
bool agrees(Kind kind, const std::optional<std::string>& host, const std::optional<std::string>& reference) {
  if (!host || !reference) return !host && !reference;
  if (kind == Kind::text) return *host == *reference;
  const double a = std::stod(*host), b = std::stod(*reference);
  // A hundred-thousandth of a degree is about one metre of latitude.
  if (kind == Kind::coordinate) return std::abs(a - b) < 1e-5;
  if (kind == Kind::integer) return a == b;
  // The allowance is 1 % of the larger value. For the shutter row in the table, 1/15 s is 0.0667
  // and 2^-3.94 s about 0.0652; they differ by 0.0015 where 0.00067 is allowed, so the pair counts
  // as a difference.
  return std::abs(a - b) <= 0.01 * std::max(std::abs(a), std::abs(b)) + 1e-9;  // a printed rational's rounding
}

struct FileFacts {
  std::string file;
  Facts host, reference;
};

// A catalog with one image on every file of the set, through the copy's columns with no
// capture time or rating of the organizer's, then the conversion's per-image steps: the
// file's metadata, then the harvest.
class RealFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream in(kFolder + "/reference.json");
    ASSERT_TRUE(in) << kFolder;
    const Json reference = Json::parse(in);
    dir_ = new test::TempDir;
    test::HostCatalogFixture catalog(dir_->file("real.tncat"), kFolder + "/");
    std::int64_t id = 1;
    // Ids are handed out from 1 in the order of the reference's list. The second loop starts again
    // at 1 and walks the same list, and that shared order is what ties a catalog row to its file.
    for (const auto& file : reference["files"]) catalog.addImage(id++, file["SourceFile"].get<std::string>());
    {
      // The block closes this connection before the conversion steps open the same catalog.
      // Clearing the two columns ensures that what the query finds there later was put in by those
      // steps.
      host::KxSQLiteDatabase db(catalog.path());
      db.exec("UPDATE Kavro_images SET captureTime = NULL, rating = NULL");
    }
    ASSERT_TRUE(QVLUpgradeInitRelatedImgEntities::initRelatedImgEntities(test::hostState(), "unused", catalog.path(), {}));
    ASSERT_TRUE(QVLUpgradeHarvestMetadata::harvestMetadataForAllImages(test::hostState(), "unused", catalog.path(), {}));

    facts_ = new std::vector<FileFacts>;
    id = 1;
    for (const auto& file : reference["files"]) {
      FileFacts ff{file["SourceFile"].get<std::string>(), {}, referenceFacts(file)};
      // Both joins are inner joins, so a file lacking either its harvested row or its IPTC row
      // yields no row at all. Its host facts then stay empty, which the comparison test reports by
      // file name.
      auto row = catalog.row(R"SQL(SELECT i.captureTime, i.fileWidth, i.fileHeight, i.orientation, h.cameraMake,
          h.cameraModel, h.lens, h.isoSpeed, h.aperture, h.shutterSpeed, h.focalLength, h.gpsLatitude,
          h.gpsLongitude, h.caption, i.rating, t.copyright, t.creator, t.headline, t.title, t.city, t.state,
          t.country FROM Kavro_images AS i JOIN Kavro_harvestedMetadata AS h ON h.image = i.id_local
          JOIN KxLibraryIPTC AS t ON t.image = i.id_local WHERE i.id_local = ?)SQL",
                             {id});
      ++id;
      if (row) {
        for (size_t i = 0; i < std::size(kFields); ++i) {
          const host::Value& v = row->at(i);
          // A null column is left out of the map, since an absent key is how these facts say that
          // there is no value.
          if (v.isNull()) continue;
          // Only fields of a numeric kind are reformatted, with the format textOf uses. A title
          // that happens to look like a number keeps its stored text.
          if (auto n = v.toNumber(); n && kFields[i].kind != Kind::text) {
            char text[40];
            std::snprintf(text, sizeof text, "%.10g", *n);
            ff.host[kFields[i].name] = text;
          } else {
            ff.host[kFields[i].name] = v.toString();
          }
        }
      }
      facts_->push_back(std::move(ff));
    }
  }
  static void TearDownTestSuite() {
    delete facts_;
    delete dir_;
  }

  static const FileFacts& factsOf(const std::string& file) {
    for (const auto& f : *facts_) {
      if (f.file == file) return f;
    }
    // A misspelled name in a test ends in this error instead of passing as a file without facts.
    throw std::runtime_error("no file " + file + " in the reference");
  }

  static test::TempDir* dir_;
  static std::vector<FileFacts>* facts_;
};
test::TempDir* RealFiles::dir_ = nullptr;
std::vector<FileFacts>* RealFiles::facts_ = nullptr;

std::optional<std::string> lookup(const Facts& facts, const char* field) {
  auto found = facts.find(field);
  if (found == facts.end()) return std::nullopt;
  return found->second;
}

TEST_F(RealFiles, EveryFieldAgreesWithTheReferenceOrTheTableSaysWhy) {
  ASSERT_FALSE(facts_->empty());
  int agreeing = 0, facts = 0, referenceFacts = 0, referenceAgreeing = 0;
  for (const auto& ff : *facts_) {
    EXPECT_FALSE(ff.host.empty()) << ff.file << " arrived without metadata rows";
    for (const auto& field : kFields) {
      const auto host = lookup(ff.host, field.name), reference = lookup(ff.reference, field.name);
      // A field that neither side has is not counted, so it cannot inflate the share of agreeing
      // facts printed at the end.
      if (!host && !reference) continue;
      ++facts;
      const bool same = agrees(field.kind, host, reference);
      agreeing += same;
      if (reference) {
        ++referenceFacts;
        referenceAgreeing += same;
      }
      const KnownDifference* known = nullptr;
      for (const auto& k : kKnownDifferences) {
        if (ff.file == k.file && std::string(field.name) == k.field) known = &k;
      }
      if (same) {
        // Keeps the table from outliving its reasons: once a listed field agrees, its row has to
        // go before the test passes again.
        EXPECT_EQ(known, nullptr) << ff.file << " " << field.name << " agrees now: drop it from the table";
      } else if (!known) {
        ADD_FAILURE() << ff.file << " " << field.name << ": host " << host.value_or("(none)") << ", reference "
                      << reference.value_or("(none)");
      } else {
        // A missing host value is compared as an empty string, which is how the table writes it.
        EXPECT_EQ(host.value_or(""), known->host) << ff.file << " " << field.name << ": the table says why not";
      }
    }
  }
  std::printf("real files: %d of %d facts agree with the reference (%d of the %d it holds)\n", agreeing, facts,
              referenceAgreeing, referenceFacts);
}

// The formats exiv2 does not read arrive whole (the pruned CR3 without a size: see the table).
TEST_F(RealFiles, HeifAndCr3FilesArriveWithSizeTimeCameraAndExposure) {
  if (!host::KxHeif::available() || !host::KxLibRaw::available()) GTEST_SKIP() << "a build without libheif or LibRaw";
  for (const char* file : {"Stonehenge.heic", "Sony.HIF", "Canon-R6-pruned.CR3"}) {
    const bool sized = std::string(file) != "Canon-R6-pruned.CR3";
    const Facts& host = factsOf(file).host;
    for (const char* field : {"captureTime", "width", "height", "orientation", "make", "model", "iso", "aperture",
                              "shutter", "focalLength"}) {
      // The pruned file is excused from its size alone; the remaining fields are still required of
      // it.
      if (!sized && (std::string(field) == "width" || std::string(field) == "height")) continue;
      EXPECT_TRUE(host.count(field)) << file << " has no " << field;
    }
  }
  EXPECT_EQ(lookup(factsOf("Canon-R6-pruned.CR3").host, "lens"), "RF70-200mm F2.8 L IS USM");
}

std::string bytesOf(const std::string& file) {
  // Binary mode keeps the bytes unchanged where text mode would translate line ends.
  std::ifstream in(kFolder + "/" + file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Damaged copies of the real files: a clear error or a reading, never a crash or a hang.
TEST(RealFilesDamaged, CutOrGarbledCopiesGiveAnErrorOrAReading) {
  struct Cut {
    const char* file;
    size_t keep;       // bytes kept from the start
    size_t garbleAt;   // where 64 bytes are overwritten; npos for none
  };
  // Keeping 1u << 30 bytes means the whole of any file shorter than 1 GiB, because substr stops at
  // the end. Those rows damage the file by the overwritten stretch instead of by a cut.
  const Cut cuts[] = {
      {"Stonehenge.heic", 16, std::string::npos},   {"Stonehenge.heic", 400, std::string::npos},
      {"Stonehenge.heic", 6000, std::string::npos}, {"Stonehenge.heic", 1u << 30, 40},
      {"Sony.HIF", 3000, std::string::npos},        {"avif_exif_xmp.avif", 1u << 30, 300},
      {"Canon-R6-pruned.CR3", 200, std::string::npos}, {"Canon-R6-pruned.CR3", 30000, std::string::npos},
      {"Canon-R6-pruned.CR3", 1u << 30, 100},       {"IMG_1361.dng", 3000, std::string::npos},
      {"exiv2-canon-powershot-s40.crw", 500, std::string::npos},
  };
  test::TempDir dir;
  int index = 0;
  for (const auto& cut : cuts) {
    std::string bytes = bytesOf(cut.file).substr(0, cut.keep);
    // npos has to be ruled out first: npos + 64 wraps round to 63 and would pass the length check.
    // A stretch that does not fit into the kept bytes is not written.
    if (cut.garbleAt != std::string::npos && cut.garbleAt + 64 <= bytes.size()) bytes.replace(cut.garbleAt, 64, 64, '\xEE');
    // The number keeps several copies of one sample apart, and the original name stays at the end
    // so that the extension is unchanged. An error is expected to mention this name.
    const std::string name = std::to_string(index++) + "-" + cut.file;
    test::writeFile(dir.file(name), bytes);
    // Two outcomes are accepted: a reading whose width is not negative, or a ScriptError that
    // names the file. Another kind of exception fails the test, as does one from the metadata
    // reading after this block, whose result is ignored.
    try {
      auto info = host::KxImageIO::getInitialImageInfo(dir.file(name));
      EXPECT_GE(info.additionalInfo.width, 0) << name;
    } catch (const host::ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << name << ": " << e.what();
    }
    (void)host::KxImageIO::readMetadataFromImage(dir.file(name));
  }
}

}  // namespace
}  // namespace varnholt
