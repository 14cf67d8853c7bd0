// End to end: after `varnholt upgrade` of a sample catalog, the organizer's ratings,
// keyword assignments, captions, hidden marks and GPS positions are where a reader of
// the host catalog looks for them, also for the media of removable volumes that are
// mapped to where they are now. Expectations come from the organizer catalog through
// this test's own SQL.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "host/media/KxMetadata.h"
#include "host/db/KxSQLiteDatabase.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

using host::KxSQLiteDatabase;
using host::Row;

// Names from below the namespace (organizer) or the root keyword (host) down to the tag.
using Paths = std::map<std::int64_t, std::string>;
// Loads the whole table first, then climbs from each row to its top node, so rows may come in any
// order. Tags and keywords with equal paths can then be matched although their ids come from
// different catalogs. Rows whose chain ends in the wrong top node, or is itself a top node, get no
// entry.
Paths tagPaths(KxSQLiteDatabase& db, const std::string& sql, const std::set<std::string>& namespaces) {
  struct Node {
    host::Value parent;
    std::string name;
  };
  std::map<std::int64_t, Node> nodes;
  db.mapSQLQuery(
      [&](const Row& r) {
        // A null name is stored as an empty string, which is how the unnamed root is recognized
        // further down. The id must be an integer, as it is dereferenced unchecked.
        nodes[*r.at(0).integer()] = {r.at(1), r.at(2).isNull() ? "" : r.at(2).toString()};
      },
      sql);
  Paths paths;
  for (const auto& [id, node] : nodes) {
    std::vector<std::string> names;  // the tag first, then its ancestors
    auto at = nodes.find(id);
    // The depth limit ends the climb when parents form a cycle; `at` then still points at a node
    // and the row is skipped below. A parent id without a row ends the climb as a null parent
    // does.
    for (int depth = 0; at != nodes.end() && depth < 100; ++depth) {
      names.push_back(at->second.name);
      auto parent = at->second.parent.integer();
      at = parent ? nodes.find(*parent) : nodes.end();
    }
    // The top node is a namespace of ours (organizer) or the unnamed root (host).
    if (at != nodes.end() || names.size() < 2) continue;
    // An empty `namespaces` set selects the host rule, where the top name must be empty; otherwise
    // the top name must be one of those given.
    if (namespaces.empty() ? !names.back().empty() : !namespaces.count(names.back())) continue;
    std::string path;
    // Starts one past the top node, so its name stays out of the path: tag Rome below Places below
    // user_ns gives "/Places/Rome", and so does Rome below Places below the unnamed root.
    for (auto name = names.rbegin() + 1; name != names.rend(); ++name) path += "/" + *name;
    paths[id] = path;
  }
  return paths;
}

// Clamps to 1..5 and rounds halves up: 0.3 gives 1, 2.5 gives 3, 7 gives 5. The caller drops zero
// and negative ratings beforehand, since they would come out as 1 here.
double standardRating(double r) { return r > 5 ? 5 : r < 1 ? 1 : std::floor(r + 0.5); }

// These ids are compared directly with the organizer's media ids throughout the tests: an image is
// expected to keep the id of its medium.
std::set<std::int64_t> imagesOf(KxSQLiteDatabase& destination) {
  std::set<std::int64_t> images;
  for (const auto& v : destination.gatherArray("SELECT id_local FROM Kavro_images")) images.insert(*v.integer());
  return images;
}

// Checks every image of the host catalog against the organizer's values of its medium.
void expectOrganizerMetadataArrived(const std::string& sourcePath, const std::string& destinationPath) {
  KxSQLiteDatabase source(sourcePath, host::OpenMode::readOnly);
  KxSQLiteDatabase destination(destinationPath, host::OpenMode::readOnly);
  const std::set<std::int64_t> images = imagesOf(destination);
  // Guards against a pass with nothing to compare, as do the minimum counts after the loops below.
  // A failing ASSERT leaves this helper only; the calling test goes on.
  ASSERT_GT(images.size(), 50u);

  // Organizer values of one identifier per medium, in link order.
  auto values = [&](const char* table, const char* identifier) {
    std::map<std::int64_t, std::vector<host::Value>> out;
    source.mapSQLQuery(
        [&](const Row& row) {
          // Media that did not become images are dropped here, so the checks below ask nothing of
          // them.
          if (auto id = row.at(0).integer(); id && images.count(*id)) out[*id].push_back(row.at(1));
        },
        std::string("SELECT l.media_id, v.value FROM media_to_metadata_table l JOIN ") + table +
            " v ON v.id = l.metadata_id JOIN metadata_description_table d ON d.id = v.description_id "
            "WHERE d.identifier = '" +
            identifier + "' ORDER BY l.rowid");
    return out;
  };
  // A missing row and a stored NULL both come back as a null value, so callers need not tell them
  // apart.
  auto hostValue = [&](const char* sql, std::int64_t image) {
    auto row = destination.firstRow(sql, {image});
    return row ? row->at(0) : host::Value();
  };

  // ratings
  int ratingsChecked = 0;
  for (const auto& [image, ratings] : values("metadata_integer_table", "xmp:Rating")) {
    // A medium can carry several ratings, and the host may hold whichever positive one it took.
    // Ratings -1, 2.5 and 7 leave the set {3, 5}, so 3 or 5 passes; a medium with no positive
    // rating is not checked.
    std::set<double> positive;
    for (const auto& v : ratings)
      if (auto n = v.toNumber(); n && *n > 0) positive.insert(standardRating(*n));
    if (positive.empty()) continue;
    auto got = hostValue("SELECT rating FROM Kavro_images WHERE id_local = ?", image).toNumber();
    ASSERT_TRUE(got) << image;
    EXPECT_TRUE(positive.count(*got)) << "image " << image << " has rating " << *got;
    ++ratingsChecked;
  }
  EXPECT_GT(ratingsChecked, 20);

  // captions
  int captionsChecked = 0;
  for (const auto& [image, captions] : values("metadata_string_table", "tiff:ImageDescription")) {
    auto got = hostValue("SELECT caption FROM KxLibraryIPTC WHERE image = ?", image);
    EXPECT_NE(std::find(captions.begin(), captions.end(), got), captions.end()) << image << ": " << got.toString();
    ++captionsChecked;
  }
  EXPECT_GT(captionsChecked, 10);

  // keywords
  Paths organizerPaths = tagPaths(source, "SELECT id, parent_id, name FROM tag_table", {"user_ns", "person_ns"});
  Paths keywordPaths = tagPaths(destination, "SELECT id_local, parent, name FROM KxLibraryKeyword", {});
  // Links are compared as (image, path) pairs, because a tag id and a keyword id need not agree.
  std::set<std::pair<std::int64_t, std::string>> want, got;
  source.mapSQLQuery(
      [&](const Row& row) {
        auto media = row.at(0).integer();
        auto tag = row.at(1).integer();
        // Tags outside the two namespaces have no path and are therefore not expected as keywords.
        if (media && tag && images.count(*media) && organizerPaths.count(*tag))
          want.emplace(*media, organizerPaths[*tag]);
      },
      "SELECT media_id, tag_id FROM tag_to_media_table");
  // A keyword without a path yields an empty string here, which cannot match a wanted path, as
  // those begin with a slash.
  destination.mapSQLQuery(
      [&](const Row& row) { got.emplace(*row.at(0).integer(), keywordPaths[*row.at(1).integer()]); },
      "SELECT image, tag FROM KxLibraryKeywordImage");
  EXPECT_GT(want.size(), 20u);
  // Checked in one direction: links found only in the host catalog do not fail this loop. The
  // queries after it cover duplicate links and links to rows that do not exist.
  for (const auto& link : want) EXPECT_TRUE(got.count(link)) << link.first << " " << link.second;
  EXPECT_EQ(destination.gatherArray("SELECT count(*) FROM ( SELECT DISTINCT image, tag FROM KxLibraryKeywordImage )"),
            destination.gatherArray("SELECT count(*) FROM KxLibraryKeywordImage"));
  EXPECT_EQ(destination.gatherArray("SELECT count(*) FROM KxLibraryKeywordImage WHERE image NOT IN ( SELECT id_local "
                                    "FROM Kavro_images ) OR tag NOT IN ( SELECT id_local FROM KxLibraryKeyword )")[0],
            host::Value(0));
  EXPECT_EQ(destination.gatherArray("SELECT count(*) FROM sqlite_master WHERE name = 'qvlKwdToTNKwd'")[0],
            host::Value(0));

  // hidden
  std::set<std::int64_t> hidden;
  for (const auto& v :
       source.gatherArray("SELECT l.media_id FROM tag_to_media_table l JOIN tag_table t ON t.id = l.tag_id "
                          "JOIN tag_table p ON p.id = t.parent_id WHERE p.name = 'hidden_ns'"))
    if (auto id = v.integer(); id && images.count(*id)) hidden.insert(*id);
  EXPECT_GT(hidden.size(), 2u);
  // Walks all images, not just the hidden ones, so a visible image wrongly marked fails too.
  for (std::int64_t image : images)
    EXPECT_EQ(hostValue("SELECT pick FROM Kavro_images WHERE id_local = ?", image),
              host::Value(hidden.count(image) ? -1 : 0))
        << image;

  // GPS
  auto latitudes = values("metadata_decimal_table", "exif:GPSLatitude");
  auto longitudes = values("metadata_decimal_table", "exif:GPSLongitude");
  int positionsChecked = 0;
  for (const auto& [image, lat] : latitudes) {
    auto lon = longitudes.find(image);
    // With several values on either axis it would be open which pair belongs together, so media
    // with exactly one of each are compared.
    if (lon == longitudes.end() || lat.size() != 1 || lon->second.size() != 1) continue;
    auto wantLat = lat[0].toNumber(), wantLon = lon->second[0].toNumber();
    if (!wantLat || !wantLon || !std::isfinite(*wantLat) || !std::isfinite(*wantLon)) continue;
    auto xmp = hostValue("SELECT xmp FROM Kavro_AdditionalMetadata WHERE image = ?", image);
    ASSERT_TRUE(xmp.text()) << image;
    auto metadata = host::KxMetadata::fromXMP(*xmp.text());
    auto gotLat = host::parseGPSCoordinate(metadata.GPSLatitude().value_or(""));
    auto gotLon = host::parseGPSCoordinate(metadata.GPSLongitude().value_or(""));
    ASSERT_TRUE(gotLat && gotLon) << image << ": " << *xmp.text();
    // Whole seconds are kept, the fraction dropped toward zero.
    EXPECT_NEAR(*gotLat, *wantLat, 1 / 3600.0) << image;
    EXPECT_NEAR(*gotLon, *wantLon, 1 / 3600.0) << image;
    // Absolute values make "toward zero" hold south of the equator as well. 48.8583 is 48° 51'
    // 29.88"; kept as 29 seconds it reads back as about 48.85806, smaller by 0.00024 and within
    // the 1/3600 (0.00028) allowed. The 1e-9 absorbs floating point noise.
    EXPECT_LE(std::fabs(*gotLat), std::fabs(*wantLat) + 1e-9) << image;
    ++positionsChecked;
  }
  EXPECT_GT(positionsChecked, 10);
}

TEST(UpgradeFixupsEndToEnd, OrganizerMetadataArrivesWherePartsOfTheHostLook) {
  test::TempDir dir;
  const std::string sourcePath = dir.file("Catalog.qvl14db"), destinationPath = dir.file("New.tncat");
  tools::SampleOptions options;
  options.media = 400;
  options.filesDir = dir.file("Pictures");
  tools::makeSampleCatalog(sourcePath, options);

  auto r = test::runCommand({"--log-level", "off", "upgrade", sourcePath, destinationPath});
  // Must stop the test here, since the check below opens the destination catalog.
  ASSERT_EQ(r.status, 0) << r.err;
  expectOrganizerMetadataArrived(sourcePath, destinationPath);
}

// The sample's removable and optical volumes, with their files below other folders now:
// mapped, their media convert with everything the organizer knew of them; unmapped,
// they stay out as before.
TEST(UpgradeFixupsEndToEnd, MediaOfMappedVolumesArriveWithTheirMetadata) {
  test::TempDir dir;
  const std::string sourcePath = dir.file("Catalog.qvl14db");
  const std::string unmappedPath = dir.file("Unmapped.tncat"), mappedPath = dir.file("Mapped.tncat");
  tools::SampleOptions options;
  options.media = 400;
  options.filesDir = dir.file("Pictures");
  const tools::SampleSummary sample = tools::makeSampleCatalog(sourcePath, options);
  ASSERT_GE(sample.mountedVolumes.size(), 5u);
  // Taken before the first run and compared after the second, so a write by either one shows.
  const std::string sourceBytes = test::readFile(sourcePath);

  // The baseline run: what the mapped catalog holds beyond this one is what the mappings brought
  // in.
  auto r = test::runCommand({"--log-level", "off", "upgrade", sourcePath, unmappedPath, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> args = {"--log-level", "off", "upgrade", sourcePath, mappedPath, "--json"};
  for (const auto& v : sample.mountedVolumes) {
    args.push_back("--volume");
    args.push_back(v.label + "=" + v.folder);
  }
  // A builtin folder moved as well, spelled as on Windows.
  args.insert(args.end(), {"--move", "c:\\users\\anna\\pictures=" + dir.file("")});
  auto mappedRun = test::runCommand(args);
  ASSERT_EQ(mappedRun.status, 0) << mappedRun.err;
  EXPECT_EQ(test::readFile(sourcePath), sourceBytes) << "the organizer catalog changed";
  expectOrganizerMetadataArrived(sourcePath, mappedPath);

  KxSQLiteDatabase source(sourcePath, host::OpenMode::readOnly);
  KxSQLiteDatabase unmappedCatalog(unmappedPath, host::OpenMode::readOnly);
  KxSQLiteDatabase mappedCatalog(mappedPath, host::OpenMode::readOnly);
  // `withFiles` is the JPEG subset of `onVolumes`, for comparison with the number of files the
  // sample wrote.
  std::set<std::int64_t> onVolumes, withFiles;
  source.mapSQLQuery(
      [&](const Row& row) {
        onVolumes.insert(*row.at(0).integer());
        if (row.at(1).toString() == "image/jpeg") withFiles.insert(*row.at(0).integer());
      },
      "SELECT m.id, m.mime_type FROM media_table m JOIN volume_table v ON v.id = m.volume_id "
      "WHERE v.type IN ( 'removable_drive', 'optical_drive' )");
  const auto unmapped = imagesOf(unmappedCatalog), mapped = imagesOf(mappedCatalog);
  for (auto id : unmapped) EXPECT_FALSE(onVolumes.count(id)) << "unmapped, medium " << id << " stays out";
  for (auto id : unmapped) EXPECT_TRUE(mapped.count(id)) << id;
  // With the loop above, this pins the effect of mapping: nothing is lost and each addition lies
  // on a volume. Unmapped {1, 2} and mapped {1, 2, 9} give {9}, and medium 9 must be in
  // `onVolumes`.
  std::set<std::int64_t> added;
  for (auto id : mapped)
    if (!unmapped.count(id)) added.insert(id);
  for (auto id : added) EXPECT_TRUE(onVolumes.count(id)) << "only the mapped volumes add media: " << id;
  EXPECT_GE(added.size(), 20u);
  std::int64_t jpegsAdded = 0;
  for (auto id : withFiles) jpegsAdded += added.count(id);
  EXPECT_GE(jpegsAdded, sample.mountedFilesWritten - 2) << "duplicate paths give one image";

  // They lie in the folders where the volumes are now.
  std::int64_t underMounts = 0;
  mappedCatalog.mapSQLQuery(
      [&](const Row& row) {
        const std::string root = row.at(0).toString();
        // The appended slash keeps a folder ending in "disk1" from matching a root below "disk10".
        // A volume counts once for each of its root folders, hence the lower bound afterwards.
        for (const auto& v : sample.mountedVolumes) underMounts += root.rfind(v.folder + "/", 0) == 0;
      },
      "SELECT absolutePath FROM KxLibraryRootFolder");
  EXPECT_GE(underMounts, static_cast<std::int64_t>(sample.mountedVolumes.size()));

  // Albums and faces of the added media (the other values were checked above).
  std::map<std::int64_t, std::set<std::string>> wantAlbums, gotAlbums;
  source.mapSQLQuery(
      [&](const Row& row) {
        if (added.count(*row.at(0).integer())) wantAlbums[*row.at(0).integer()].insert(row.at(1).toString());
      },
      "SELECT l.media_id, t.name FROM tag_to_media_table l JOIN tag_table t ON t.id = l.tag_id "
      "WHERE t.type_name = 'collection'");
  mappedCatalog.mapSQLQuery(
      [&](const Row& row) { gotAlbums[*row.at(0).integer()].insert(row.at(1).toString()); },
      "SELECT ci.image, c.name FROM KxLibraryCollectionImage ci JOIN KxLibraryCollection c ON c.id_local = ci.collection");
  EXPECT_GE(wantAlbums.size(), 7u);
  // Albums are matched by name. An image without albums in the host catalog gets an empty set from
  // `gotAlbums[image]`, so each wanted album is reported as missing.
  for (const auto& [image, albums] : wantAlbums)
    for (const auto& album : albums) EXPECT_TRUE(gotAlbums[image].count(album)) << image << " in " << album;
  std::int64_t facesOfAdded = 0;
  mappedCatalog.mapSQLQuery([&](const Row& row) { facesOfAdded += added.count(*row.at(0).integer()); },
                            "SELECT image FROM KxLibraryFace");
  EXPECT_GE(facesOfAdded, 1);

  // The ledger counts them as arrived: no medium of a convertible type stays on a mapped volume.
  auto ledger = [](KxSQLiteDatabase& db, const char* category) {
    auto row = db.firstRow("SELECT count FROM KxConversionCount WHERE category = ?", {host::Value(category)});
    return row ? row->at(0).integer().value_or(0) : 0;
  };
  EXPECT_GT(ledger(unmappedCatalog, "removableVolume"), 20);
  EXPECT_EQ(ledger(mappedCatalog, "removableVolume"), 0);
  EXPECT_EQ(ledger(mappedCatalog, "otherVolume"), 0);  // the optical disc was the only one of another kind
  // Media whose file is missing or unreadable still have an image row, so all four categories are
  // needed to add up to the images.
  EXPECT_EQ(ledger(mappedCatalog, "image") + ledger(mappedCatalog, "video") + ledger(mappedCatalog, "fileMissing") +
                ledger(mappedCatalog, "fileUnreadable"),
            static_cast<std::int64_t>(mapped.size()));

  // The catalog records the mappings; the report walks with them.
  EXPECT_EQ(mappedCatalog.gatherArray("SELECT count(*) FROM KxQVLPathMapping WHERE kind = 'volume' AND mediaCount > 0")[0],
            host::Value(static_cast<std::int64_t>(sample.mountedVolumes.size())));
  EXPECT_EQ(mappedCatalog.gatherArray("SELECT count(*) FROM KxQVLPathMapping WHERE kind = 'move' AND mediaCount > 50")[0],
            host::Value(1));
  std::int64_t movedRoots = 0;
  // A root counts when it starts with this prefix, written with capitals and forward slashes,
  // unlike the spelling passed to `--move`.
  mappedCatalog.mapSQLQuery([&](const Row& row) { movedRoots += row.at(0).toString().rfind("C:/Users/Anna/", 0) == 0; },
                            "SELECT absolutePath FROM KxLibraryRootFolder");
  EXPECT_EQ(movedRoots, 0) << "the moved folder is gone from the catalog";
  // The audit, which reads both catalogs its own way, finds every fact where the mappings say.
  auto audit = test::runCommand({"--log-level", "off", "verify", sourcePath, mappedPath});
  EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
  // Takes the new catalog first and the organizer catalog second, the reverse of `verify`. Its
  // total must equal the count the upgrade itself printed as JSON.
  auto report = test::runCommand({"--log-level", "off", "report", mappedPath, sourcePath, "--json"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(nlohmann::json::parse(report.out)["total"], nlohmann::json::parse(mappedRun.out)["filesNotArrived"]);
}

}  // namespace
}  // namespace varnholt
