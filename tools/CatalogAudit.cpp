/*
 * Compares an organizer catalog with the catalog converted from it and returns, for each kind of
 * fact, how many were expected and how many were kept, plus a list of differences. auditConversion
 * opens both databases read-only, probes one table in each and hands them to a single Audit. Its
 * read steps fill the shared maps of media, images and tags, and the check steps look things up
 * there, so their order in run() matters. Each check works out from organizer rows what the
 * catalog should hold and passes its verdict to expect(). Facts attached to a medium that did not
 * become an image are left out.
 */
#include "tools/CatalogAudit.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/db/KxSQLiteDatabase.h"
#include "host/media/KxMetadata.h"

namespace varnholt::tools {
namespace {

using host::KxSQLiteDatabase;
using host::ScriptError;
using host::Statement;
using host::Value;

// Changes ASCII letters alone, so the length stays the same and the bytes of UTF-8 sequences are
// untouched. moved() needs that, since it cuts prefixes by size. "É" and "é" still compare as
// different.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The closing slash stays on: "/a/b.jpg" gives "/a/", and a path without a slash gives an empty
// string. checkImages compares the result with the catalog's folder text, so the slash counts
// there.
std::string parentFolder(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Runs `sql` and calls fn with each row's values.
template <class Fn>
void eachRow(KxSQLiteDatabase& db, const std::string& sql, Fn&& fn) {
  Statement s = db.prepareOrRaise(sql);
  while (s.next()) {
    std::vector<Value> row;
    for (int i = 0; i < s.columnCount(); ++i) row.push_back(s.columnValue(i));
    // A return inside fn ends that row alone, which is how the callbacks below skip rows they
    // cannot use.
    fn(row);
  }
}

// NULL and an empty string both come out empty here, so a caller that must tell them apart asks
// isNull() itself, as readMedia does for the file path.
std::string text(const Value& v) { return v.text() ? *v.text() : v.isNull() ? "" : v.toString(); }

// The facts in the order they are reported.
enum Kind { kMedia, kFiles, kFolders, kDates, kRatings, kRejected, kCaptions, kGPS, kKeywords, kPeople,
            kKeywordLinks, kFaces, kFacePeople, kAlbums, kAlbumMembers, kStackMembers, kKindCount };
// Indexed by Kind, so the names must stand in the order of the enum. A kind added there without a
// name here would leave a null pointer at the end of this table.
const char* const kKindNames[kKindCount] = {
    "media accounted for", "files", "folders", "dates", "ratings", "rejected marks", "captions", "GPS positions",
    "keywords", "people", "keyword links", "faces", "face people", "albums", "album members", "stack members"};

// Good for one run: run() moves the result out. It holds references to both databases, which must
// outlive it, but its own copy of the options.
class Audit {
 public:
  Audit(KxSQLiteDatabase& source, KxSQLiteDatabase& catalog, const AuditOptions& options)
      : source_(source), catalog_(catalog), options_(options) {
    // One entry per kind, in enum order, lets expect() index by kind and makes a kind with nothing
    // to check show up as zero of zero.
    for (int k = 0; k < kKindCount; ++k) result_.counts.push_back({kKindNames[k], 0, 0});
  }

  // The ledger check needs media and images, values() filters by the images, the keyword, face and
  // album checks need the tags, and checkFaces uses the people tree that checkKeywords builds.
  AuditResult run() {
    readMedia();
    readImages();
    checkLedger();
    checkImages();
    readTags();
    checkKeywords();
    checkFaces();
    checkAlbums();
    checkStacks();
    return std::move(result_);
  }

 private:
  // `online` is true for built-in and network drives. It decides which mapping may change the
  // path: a moved prefix for these, a volume folder for the others.
  struct SourceMedium {
    std::string path;    // as the organizer shows it
    std::string stored;  // full_filepath alone
    bool online = false;
  };
  struct Image {
    std::string path, folder, captureTime;
    Value rating, pick;
  };

  // Counts one expected fact and records a difference only when it was not kept. Callers therefore
  // word `what` as the failure, even though they pass it for kept facts too.
  void expect(Kind kind, bool kept, const std::string& path, const std::string& what) {
    auto& c = result_.counts[kind];
    ++c.expected;
    if (kept) ++c.kept;
    else result_.differences.push_back({kKindNames[kind], path, what});
  }
  std::string pathOf(std::int64_t medium) const {
    auto it = media_.find(medium);
    if (it == media_.end() || it->second.path.empty()) return "medium " + std::to_string(medium);
    return it->second.path;
  }
  // An image has the same id in the catalog as its medium has in the organizer, so one number
  // looks up both maps.
  bool arrived(std::int64_t medium) const { return images_.count(medium) > 0; }

  // Where the catalog says the conversion found moved photos: a removable or optical
  // volume's label with its folder, or an old path prefix with its new one.
  void readMappings() {
    // The mapping table may be absent, and selecting from it would then fail. Without it both
    // mappings stay empty and paths are expected where the organizer had them.
    if (catalog_.gatherArray("SELECT count(*) FROM sqlite_master WHERE name = 'KxQVLPathMapping'").front() == Value(0))
      return;
    eachRow(catalog_, "SELECT kind, source, target FROM KxQVLPathMapping", [&](const std::vector<Value>& r) {
      if (text(r[0]) == "volume") volumeFolders_[text(r[1])] = text(r[2]);
      else if (text(r[0]) == "move") moves_.emplace_back(text(r[1]), text(r[2]));
    });
  }
  // A path under the longest old prefix that matches it whole folders at a time (in any
  // letter case), moved to the new one.
  std::string moved(const std::string& path) const {
    // With "/Photos" moved to "/New", "/photos/2019/a.jpg" becomes "/New/2019/a.jpg": the rest of
    // the path keeps its own spelling. With no matching prefix the path comes back unchanged.
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& move : moves_) {
      const std::string& from = move.first;
      if (path.size() < from.size() || lower(path.substr(0, from.size())) != lower(from)) continue;
      // The character after the prefix must be a slash, or "/Photos" would also catch
      // "/Photos2/a.jpg". A path equal to the prefix matches as well.
      if (path.size() > from.size() && path[from.size()] != '/') continue;
      if (!best || from.size() > best->first.size()) best = &move;
    }
    return best ? best->second + path.substr(best->first.size()) : path;
  }

  void readMedia() {
    readMappings();
    // A drive path of "/" adds nothing in front of the stored path, and neither does a missing
    // one. With winEnv set the drive is expected in upper case.
    const std::string drive = options_.winEnv ? "UPPER( COALESCE( NULLIF( v.drive_path_if_builtin, '/' ), '' ) )"
                                              : "COALESCE( NULLIF( v.drive_path_if_builtin, '/' ), '' )";
    // The left join keeps media that have no volume row. Their type is NULL, so they take the ELSE
    // branch and count as not online.
    eachRow(source_,
            "SELECT m.id, m.full_filepath, v.type, CASE v.type WHEN 'builtin_drive' THEN " + drive +
                " WHEN 'network_drive' THEN IFNULL( v.serial, '' ) ELSE COALESCE( NULLIF( v.drive_path_if_builtin, '/' ), "
                "'' ) END, v.description, v.serial, v.drive_path_if_builtin FROM media_table AS m LEFT JOIN volume_table "
                "AS v ON v.id = m.volume_id",
            [&](const std::vector<Value>& r) {
              // Counted before the id is looked at, so that the total covers every row, as the
              // ledger's row count does.
              ++mediaRows_;
              auto id = r[0].integer();
              if (!id) return;
              SourceMedium m;
              m.stored = text(r[1]);
              // A NULL file path leaves the whole path empty, without even the drive, and pathOf()
              // then names the medium by its id.
              m.path = r[1].isNull() ? "" : text(r[3]) + m.stored;
              m.online = text(r[2]) == "builtin_drive" || text(r[2]) == "network_drive";
              if (m.online && !r[1].isNull()) m.path = moved(m.path);
              if (!m.online && !r[1].isNull() && !volumeFolders_.empty()) {
                // The label the organizer shows for the volume.
                std::string label = text(r[4]);
                // The fallbacks run from description to serial to drive path to a fixed text. The
                // result must equal the label in the mapping table, or the volume's folder is not
                // found and the path stays as it was.
                if (label.empty()) label = text(r[5]);
                if (label.empty()) label = text(r[6]);
                if (label.empty()) label = "Unknown Volume";
                // The folder takes the place of the drive prefix, with a slash put in if the
                // stored path lacks one: "DCIM/a.jpg" under "/Backup/Card" becomes
                // "/Backup/Card/DCIM/a.jpg".
                if (auto folder = volumeFolders_.find(label); folder != volumeFolders_.end())
                  m.path = folder->second + (m.stored.rfind('/', 0) == 0 ? "" : "/") + m.stored;
              }
              media_[*id] = std::move(m);
            });
  }

  void readImages() {
    // Left joins keep an image whose file, folder or root row is missing. Its folder text is then
    // empty, so it surfaces as a wrong path in checkImages rather than vanishing from the audit.
    eachRow(catalog_,
            "SELECT i.id_local, r.absolutePath || f.pathFromRoot, file.idx_filename, i.captureTime, i.rating, i.pick "
            "FROM Kavro_images AS i LEFT JOIN KxLibraryFile AS file ON file.id_local = i.rootFile LEFT JOIN KxLibraryFolder "
            "AS f ON f.id_local = file.folder LEFT JOIN KxLibraryRootFolder AS r ON r.id_local = f.rootFolder",
            [&](const std::vector<Value>& r) {
              auto id = r[0].integer();
              if (!id) return;
              Image image{text(r[1]) + text(r[2]), text(r[1]), text(r[3]), r[4], r[5]};
              images_[*id] = std::move(image);
            });
  }

  // Every organizer medium has one ledger row, and the ledger says "arrived" exactly
  // for the media that are images of the catalog.
  void checkLedger() {
    // If a medium has two ledger rows the later one read wins here. The separate row count still
    // exposes the duplicate, because the totals then differ.
    std::unordered_map<std::int64_t, std::string> ledger;
    std::int64_t rows = 0;
    eachRow(catalog_, "SELECT medium, category FROM KxConversionLedger", [&](const std::vector<Value>& r) {
      ++rows;
      if (auto id = r[0].integer()) ledger[*id] = text(r[1]);
    });
    // A medium whose file is missing or unreadable also counts as arrived: the catalog is expected
    // to hold an image for it.
    const std::set<std::string> arrivedKinds = {"image", "video", "fileMissing", "fileUnreadable"};
    for (const auto& [id, m] : media_) {
      auto it = ledger.find(id);
      const bool isImage = arrived(id);
      if (it == ledger.end()) {
        expect(kMedia, false, pathOf(id), "not in the conversion ledger");
      } else if (arrivedKinds.count(it->second) != static_cast<size_t>(isImage)) {
        expect(kMedia, false, pathOf(id),
               "the ledger says " + it->second + " but it is " + (isImage ? "" : "not ") + "in the catalog");
      } else {
        expect(kMedia, true, "", "");
      }
    }
    const std::int64_t withoutID = mediaRows_ - static_cast<std::int64_t>(media_.size());
    // A row without a usable id cannot be looked up in the ledger, so it is counted as kept here
    // and only the comparison of row totals covers it. With 100 rows and 98 distinct ids, two are
    // added.
    for (std::int64_t i = 0; i < withoutID; ++i) expect(kMedia, true, "", "");
    // This difference and the ones for unknown images go straight into the list without touching
    // the counts. Differences can therefore exist even when each expected fact was kept.
    if (rows != mediaRows_)
      result_.differences.push_back({kKindNames[kMedia], "",
                                     "the ledger holds " + std::to_string(rows) + " rows for " +
                                         std::to_string(mediaRows_) + " organizer media"});
    for (const auto& [id, image] : images_)
      if (!media_.count(id))
        result_.differences.push_back({kKindNames[kMedia], image.path, "an image the organizer catalog does not hold"});
  }

  // The last value of each medium for each identifier, from one value table.
  std::unordered_map<std::int64_t, std::vector<Value>> values(const char* table, const char* identifier,
                                                              bool positiveOnly = false) {
    // An entry is made only when a value is added, so callers may use back() on any list without a
    // check. Row order puts the value assigned last at the back. The table and identifier go into
    // the SQL text as they are and must be plain literals.
    std::unordered_map<std::int64_t, std::vector<Value>> out;
    eachRow(source_,
            std::string("SELECT m.media_id, v.value FROM media_to_metadata_table AS m JOIN ") + table +
                " AS v ON v.id = m.metadata_id JOIN metadata_description_table AS d ON d.id = v.description_id "
                "WHERE d.identifier = '" + identifier + "' ORDER BY m.rowid",
            [&](const std::vector<Value>& r) {
              auto id = r[0].integer();
              if (!id || !arrived(*id)) return;
              if (positiveOnly && !(r[1].toNumber().value_or(0) > 0)) return;
              out[*id].push_back(r[1]);
            });
    return out;
  }

  // Rounds halves up and clamps to one through five: 3.5 gives 4, 7 gives 5, 0.3 gives 1. NaN has
  // no star value.
  static std::optional<double> starRating(double v) {
    if (std::isnan(v)) return std::nullopt;
    if (v > 5) return 5.0;
    if (v < 1) return 1.0;
    return std::floor(v + 0.5);
  }

  // "37,46,29N" or "37,46.48N" in decimal degrees.
  static std::optional<double> degrees(const std::string& t) {
    // "37,46,29N" gives 37 + 46/60 + 29/3600, about 37.774722, and S or W makes it negative. Any
    // other last letter gives no value.
    if (t.empty()) return std::nullopt;
    const char hemisphere = t.back();
    double parts[3] = {0, 0, 0};
    size_t n = 0, at = 0;
    const std::string body = t.substr(0, t.size() - 1);
    // The `<=` lets an empty piece after a final comma be read too. It then fails to parse, so
    // "37,N" is refused instead of passing as 37 degrees.
    while (at <= body.size() && n < 3) {
      size_t comma = body.find(',', at);
      std::string piece = body.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      try {
        parts[n++] = std::stod(piece);
      } catch (const std::exception&) {
        return std::nullopt;
      }
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    double value = parts[0] + parts[1] / 60 + parts[2] / 3600;
    if (hemisphere == 'S' || hemisphere == 'W') value = -value;
    else if (hemisphere != 'N' && hemisphere != 'E') return std::nullopt;
    return value;
  }

  void checkImages() {
    for (const auto& [id, image] : images_) {
      auto m = media_.find(id);
      // Images unknown to the organizer were already reported by checkLedger, and there is no path
      // to compare them with.
      if (m == media_.end()) continue;
      const std::string& want = m->second.path;
      expect(kFiles, lower(image.path) == lower(want), want, "the file is " + image.path);
      expect(kFolders, lower(image.folder) == lower(parentFolder(want)), want, "the folder is " + image.folder);
    }
    for (const auto& [id, dates] : values("metadata_date_time_table", "xmp:CreateDate")) {
      const std::string d = text(dates.back());
      // Only the compact form is checked: "20190704T153000" must have become
      // "2019-07-04T15:30:00". A date in another form is passed over and not counted as expected.
      const bool compact = d.size() == 15 && d[8] == 'T' &&
                           std::all_of(d.begin(), d.end(), [](char c) { return c == 'T' || (c >= '0' && c <= '9'); });
      if (!compact) continue;
      const std::string want = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(9, 2) + ":" +
                               d.substr(11, 2) + ":" + d.substr(13, 2);
      // values() returns arrived media only, so this lookup finds an existing image and does not
      // insert an empty one.
      const std::string& got = images_[id].captureTime;
      expect(kDates, got == want, pathOf(id), "captured " + (got.empty() ? "at no time" : got) + ", not " + want);
    }
    // The organizer does not order a medium's ratings: any of its positive ones may be the one kept.
    for (const auto& [id, ratings] : values("metadata_integer_table", "xmp:Rating", true)) {
      auto got = images_[id].rating.toNumber();
      std::string wanted;
      bool kept = false;
      for (const auto& r : ratings) {
        auto want = starRating(r.toNumber().value_or(0));
        if (!want) continue;
        // With organizer ratings 2 and 4, a catalog rating of either passes, and a rating of 3 is
        // reported as "not 2 or 4".
        kept = kept || (got && *got == *want);
        wanted += (wanted.empty() ? "" : " or ") + Value(*want).toString();
      }
      if (wanted.empty()) continue;
      expect(kRatings, kept, pathOf(id),
             "rated " + (got ? images_[id].rating.toString() : std::string("nothing")) + ", not " + wanted);
    }
    // A set, because a medium can carry several tags under hidden_ns and must still count as one
    // expected rejection. Only direct children of that tag are considered.
    std::set<std::int64_t> hidden;
    eachRow(source_,
            "SELECT tm.media_id FROM tag_to_media_table AS tm JOIN tag_table AS t ON t.id = tm.tag_id JOIN tag_table AS h "
            "ON h.id = t.parent_id WHERE h.name = 'hidden_ns'",
            [&](const std::vector<Value>& r) {
              if (auto id = r[0].integer(); id && arrived(*id)) hidden.insert(*id);
            });
    // A pick of -1 marks a rejected image. A pick without a numeric value does not equal -1.0 and
    // is reported.
    for (auto id : hidden) expect(kRejected, images_[id].pick.toNumber() == -1.0, pathOf(id), "hidden, but not rejected");

    std::unordered_map<std::int64_t, std::string> captions;
    eachRow(catalog_, "SELECT image, caption FROM KxLibraryIPTC", [&](const std::vector<Value>& r) {
      if (auto id = r[0].integer()) captions[*id] = text(r[1]);
    });
    // Any of the organizer's descriptions may be the caption kept. A missing caption row counts as
    // an empty caption, so it satisfies an empty description.
    for (const auto& [id, organizer] : values("metadata_string_table", "tiff:ImageDescription")) {
      const std::string got = captions.count(id) ? captions[id] : "";
      const bool kept = std::any_of(organizer.begin(), organizer.end(), [&](const Value& v) { return text(v) == got; });
      expect(kCaptions, kept, pathOf(id), got.empty() ? "no caption" : "the caption is \"" + got + "\"");
    }

    auto latitudes = values("metadata_decimal_table", "exif:GPSLatitude");
    auto longitudes = values("metadata_decimal_table", "exif:GPSLongitude");
    std::unordered_map<std::int64_t, std::string> xmp;
    eachRow(catalog_, "SELECT image, xmp FROM Kavro_AdditionalMetadata", [&](const std::vector<Value>& r) {
      if (auto id = r[0].integer()) xmp[*id] = text(r[1]);
    });
    // A position is expected only when the medium has both coordinates as numbers; a latitude
    // alone is not counted.
    for (const auto& [id, lat] : latitudes) {
      auto lon = longitudes.find(id);
      if (lon == longitudes.end()) continue;
      auto wantLat = lat.back().toNumber(), wantLon = lon->second.back().toNumber();
      if (!wantLat || !wantLon) continue;
      std::optional<double> gotLat, gotLon;
      try {
        // A ScriptError in here leaves a coordinate unset, so this one position counts as lost and
        // the audit goes on with the next medium.
        auto md = host::KxMetadata::fromXMP(xmp[id]);
        if (auto t = md.GPSLatitude()) gotLat = degrees(*t);
        if (auto t = md.GPSLongitude()) gotLon = degrees(*t);
      } catch (const ScriptError&) {
      }
      // The stored form keeps whole seconds.
      const double tolerance = 1.0 / 3600 + 1e-9;
      // For a wanted 37.7749 the stored "37,46,29N" reads back as about 37.774722. The gap of
      // 0.000178 is below one second, about 0.000278 degrees, so it passes.
      const bool kept = gotLat && gotLon && std::abs(*gotLat - *wantLat) < tolerance && std::abs(*gotLon - *wantLon) < tolerance;
      expect(kGPS, kept, pathOf(id), gotLat ? "the position differs" : "no position");
    }
  }

  // ---- tags ----
  struct Tag {
    // Zero stands for no parent; a NULL parent is read as zero too.
    std::int64_t parent = 0;
    std::string name, type;
  };

  void readTags() {
    eachRow(source_, "SELECT id, parent_id, name, type_name FROM tag_table ORDER BY rowid", [&](const std::vector<Value>& r) {
      auto id = r[0].integer();
      if (!id) return;
      tags_[*id] = {r[1].integer().value_or(0), text(r[2]), text(r[3])};
      // Tags without a parent are the namespaces. If a name occurs twice, the first row wins, and
      // reading in rowid order keeps that choice stable.
      if (r[1].integer().value_or(0) == 0 && !namespaces_.count(text(r[2]))) namespaces_[text(r[2])] = *id;
      if (!viiv_ && text(r[3]) == "collection_intel_viiv") viiv_ = *id;
    });
  }

  // The names from below the namespace down to the tag, when the tag lies under the
  // namespace `ns`; `skip` is left out of the path.
  std::optional<std::vector<std::string>> tagPath(std::int64_t id, const char* ns, std::optional<std::int64_t> skip = {}) {
    auto found = namespaces_.find(ns);
    // Ids below one are refused at once, which covers the tag 0 of a face nobody has named. The
    // namespace tag itself has no path either.
    if (found == namespaces_.end() || id < 1 || id == found->second) return std::nullopt;
    std::vector<std::string> names;
    std::int64_t at = id;
    // A parent chain cannot hold more tags than exist, so running out of steps proves that the
    // parent ids form a loop.
    for (size_t guard = 0; guard < tags_.size() + 1; ++guard) {
      if (at == found->second) {
        std::reverse(names.begin(), names.end());
        return names;
      }
      auto t = tags_.find(at);
      // The chain ended without meeting the namespace, so the tag belongs to another one.
      if (t == tags_.end()) return std::nullopt;
      // The walk still passes through the skipped tag, so its children move up one level:
      // namespace > skipped > Holiday gives just "Holiday".
      if (!skip || at != *skip) names.push_back(t->second.name);
      at = t->second.parent;
    }
    return std::nullopt;  // a cycle
  }

  // Both catalogs' names are joined by this function, so paths can be compared as plain text, in
  // exact letter case.
  static std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " > ") + n;
    return out;
  }

  // Paths of a tree table of the catalog (keywords or collections): path to ids.
  std::map<std::string, std::set<std::int64_t>> catalogTree(const std::string& sql, bool wantPeople) {
    // The query must deliver id, parent, name and type in that order. `named` keeps a NULL name
    // apart from an empty one, because only the NULL marks the root.
    struct Node {
      std::optional<std::int64_t> parent;
      std::string name;
      bool person = false, named = false;
    };
    std::unordered_map<std::int64_t, Node> nodes;
    eachRow(catalog_, sql, [&](const std::vector<Value>& r) {
      if (auto id = r[0].integer()) nodes[*id] = {r[1].integer(), text(r[2]), text(r[3]) == "person", !r[2].isNull()};
    });
    std::map<std::string, std::set<std::int64_t>> out;
    for (const auto& [id, node] : nodes) {
      // The person test applies to the last node of a path alone; its ancestors may be of the
      // other kind and still appear in the path.
      if (!node.named || node.person != wantPeople) continue;
      std::vector<std::string> names;
      std::optional<std::int64_t> at = id;
      // The step limit keeps a loop in the parent ids from running forever.
      for (size_t guard = 0; at && guard <= nodes.size(); ++guard) {
        auto n = nodes.find(*at);
        if (n == nodes.end() || !n->second.named) break;  // the unnamed keyword root
        names.push_back(n->second.name);
        at = n->second.parent;
      }
      std::reverse(names.begin(), names.end());
      // Nodes with the same path share one entry, and the checks accept a link to any of their
      // ids.
      out[joined(names)].insert(id);
    }
    return out;
  }

  void checkKeywords() {
    const std::string sql = "SELECT id_local, parent, name, keywordType FROM KxLibraryKeyword";
    keywords_ = catalogTree(sql, false);
    people_ = catalogTree(sql, true);
    std::set<std::pair<std::int64_t, std::int64_t>> links;
    eachRow(catalog_, "SELECT image, tag FROM KxLibraryKeywordImage", [&](const std::vector<Value>& r) {
      if (r[0].integer() && r[1].integer()) links.insert({*r[0].integer(), *r[1].integer()});
    });
    for (const auto& [id, tag] : tags_) {
      // Tags under neither namespace are not expected as keywords or people and get no entry in
      // keywordPaths_, which also leaves their links out below.
      if (auto p = tagPath(id, "user_ns")) {
        expect(kKeywords, keywords_.count(joined(*p)) > 0, joined(*p), "no such keyword");
        keywordPaths_[id] = {joined(*p), false};
      } else if (auto q = tagPath(id, "person_ns")) {
        expect(kPeople, people_.count(joined(*q)) > 0, joined(*q), "no such person");
        keywordPaths_[id] = {joined(*q), true};
      }
    }
    // The set folds repeated organizer rows, so a tag given twice to a medium is one expected
    // link.
    std::set<std::pair<std::int64_t, std::int64_t>> wanted;
    eachRow(source_, "SELECT media_id, tag_id FROM tag_to_media_table", [&](const std::vector<Value>& r) {
      auto media = r[0].integer(), tag = r[1].integer();
      if (media && tag && arrived(*media) && keywordPaths_.count(*tag)) wanted.insert({*media, *tag});
    });
    for (const auto& [media, tag] : wanted) {
      const auto& [path, person] = keywordPaths_[tag];
      const auto& tree = person ? people_ : keywords_;
      bool kept = false;
      if (auto ids = tree.find(path); ids != tree.end())
        for (auto k : ids->second) kept = kept || links.count({media, k});
      expect(kKeywordLinks, kept, pathOf(media), "not linked to " + path);
    }
  }

  void checkFaces() {
    auto widths = values("metadata_integer_table", "tiff:ImageWidth");
    auto heights = values("metadata_integer_table", "tiff:ImageHeight");
    struct Face {
      Value image, tl_x, tl_y, br_x, br_y, ignored;
    };
    std::unordered_map<std::int64_t, Face> faces;
    eachRow(catalog_, "SELECT id_local, image, tl_x, tl_y, br_x, br_y, ignored FROM KxLibraryFace",
            [&](const std::vector<Value>& r) {
              if (auto id = r[0].integer()) faces[*id] = {r[1], r[2], r[3], r[4], r[5], r[6]};
            });
    std::set<std::pair<std::int64_t, std::int64_t>> facePeople;
    eachRow(catalog_, "SELECT face, tag FROM KxLibraryKeywordFace", [&](const std::vector<Value>& r) {
      if (r[0].integer() && r[1].integer()) facePeople.insert({*r[0].integer(), *r[1].integer()});
    });
    eachRow(source_,
            "SELECT m.media_id, m.metadata_id, v.value FROM media_to_metadata_table AS m JOIN metadata_string_table AS v ON "
            "v.id = m.metadata_id JOIN metadata_description_table AS d ON d.id = v.description_id WHERE d.identifier = "
            "'qvl:FaceData'",
            [&](const std::vector<Value>& r) {
              auto media = r[0].integer(), faceID = r[1].integer();
              if (!media || !faceID || !arrived(*media)) return;
              auto w = widths.find(*media), h = heights.find(*media);
              if (w == widths.end() || h == heights.end()) return;
              auto width = w->second.back().toNumber(), height = h->second.back().toNumber();
              // The text is a tag id, "#", four pixel coordinates, and perhaps another "#" with
              // more that is ignored. "12#100,50,300,250" in an image of 1000 by 500 gives the
              // fractions 0.1, 0.1, 0.3 and 0.5.
              const std::string value = text(r[2]);
              auto hash = value.find('#');
              // Zero or missing dimensions would make the divisions below meaningless, so such a
              // face is skipped and not counted.
              if (hash == std::string::npos || !width || !height || *width <= 0 || *height <= 0) return;
              std::optional<std::int64_t> tag;
              try {
                size_t used = 0;
                tag = std::stoll(value.substr(0, hash), &used);
                // stoll stops quietly at the first character that is no digit. Comparing how far
                // it got with the place of the "#" refuses "12a#".
                if (used != hash) return;
              } catch (const std::exception&) {
                return;
              }
              std::string rect = value.substr(hash + 1);
              rect = rect.substr(0, rect.find('#'));
              std::vector<double> n;
              size_t at = 0;
              while (true) {
                size_t comma = rect.find(',', at);
                try {
                  n.push_back(std::stod(rect.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
                } catch (const std::exception&) {
                  return;
                }
                if (comma == std::string::npos) break;
                at = comma + 1;
              }
              if (n.size() != 4) return;
              const bool person = tagPath(*tag, "person_ns").has_value();
              const bool rejected = !person && tagPath(*tag, "rejected_face_ns").has_value();
              // Tag 0 is a face without a person and is still expected. Any other tag must lie
              // under the people or the rejected faces, or the face is skipped.
              if (!person && !rejected && *tag != 0) return;
              double x1 = n[0], y1 = n[1], x2 = n[2], y2 = n[3];
              // A start outside the image goes to 0, not to the nearest edge. The ends are
              // corrected afterwards because they are compared with the corrected starts: -5 to -2
              // becomes 0 to 0.
              if (x1 < 0 || x1 > *width) x1 = 0;
              if (y1 < 0 || y1 > *height) y1 = 0;
              if (x2 < x1) x2 = x1;
              if (y2 < y1) y2 = y1;
              const double want[4] = {x1 / *width, y1 / *height, x2 / *width, y2 / *height};
              // The catalog's face id is the organizer's metadata id, so the face is looked up
              // directly and then must also belong to the same image.
              auto f = faces.find(*faceID);
              bool kept = f != faces.end() && f->second.image.integer() == media;
              if (kept) {
                const Value* got[4] = {&f->second.tl_x, &f->second.tl_y, &f->second.br_x, &f->second.br_y};
                // The wanted fractions are not negative, so -1 for a missing coordinate can never
                // pass as a match.
                for (int i = 0; i < 4; ++i) kept = kept && std::abs(got[i]->toNumber().value_or(-1) - want[i]) < 1e-9;
                // The ignored mark must be set for a rejected face and must not be set for any
                // other.
                kept = kept && (f->second.ignored.toNumber() == 1.0) == rejected;
              }
              expect(kFaces, kept, pathOf(*media), f == faces.end() ? "a face is missing" : "a face differs");
              if (person && *tag != 0) {
                const std::string path = joined(*tagPath(*tag, "person_ns"));
                bool linked = false;
                if (auto ids = people_.find(path); ids != people_.end())
                  for (auto k : ids->second) linked = linked || facePeople.count({*faceID, k});
                expect(kFacePeople, linked, pathOf(*media), "a face is not linked to " + path);
              }
            });
  }

  void checkAlbums() {
    // The empty fourth column stands in for the keyword type, so no collection counts as a person
    // and all named ones are returned.
    auto albums = catalogTree("SELECT id_local, parent, name, '' FROM KxLibraryCollection", false);
    std::set<std::tuple<std::int64_t, std::int64_t, std::string>> members;
    eachRow(catalog_, "SELECT collection, image, positionInCollection FROM KxLibraryCollectionImage",
            [&](const std::vector<Value>& r) {
              if (r[0].integer() && r[1].integer()) members.insert({*r[0].integer(), *r[1].integer(), r[2].toString()});
            });
    std::unordered_map<std::int64_t, std::string> albumPaths;
    for (const auto& [id, tag] : tags_) {
      // This tag is no album itself, and tagPath() leaves it out of the paths of the albums below
      // it.
      if (viiv_ && id == *viiv_) continue;
      if (auto p = tagPath(id, "collection_ns", viiv_)) {
        albumPaths[id] = joined(*p);
        expect(kAlbums, albums.count(joined(*p)) > 0, joined(*p), "no such album");
      }
    }
    std::set<std::tuple<std::int64_t, std::int64_t, std::string>> wanted;
    eachRow(source_, "SELECT tag_id, media_id, media_index FROM tag_to_media_table", [&](const std::vector<Value>& r) {
      auto tag = r[0].integer(), media = r[1].integer();
      if (!tag || !media || !arrived(*media) || !albumPaths.count(*tag)) return;
      auto index = r[2].toNumber();
      // The organizer counts from 0 and the catalog from 1, so index 0 is expected at position 1.
      // A missing or negative index is expected as "z". Position is part of the set's key, so one
      // medium at two places in an album is two expected facts.
      wanted.insert({*tag, *media, index && *index >= 0 ? Value(*index + 1).toString() : "z"});
    });
    for (const auto& [tag, media, position] : wanted) {
      bool kept = false;
      if (auto ids = albums.find(albumPaths[tag]); ids != albums.end())
        for (auto c : ids->second) kept = kept || members.count({c, media, position});
      expect(kAlbumMembers, kept, pathOf(media), "not in " + albumPaths[tag] + " at " + position);
    }
  }

  // A stack keeps its converted members that lie in its first member's folder, in order;
  // a medium kept in one stack opens or joins no later one; a stack needs two members.
  void checkStacks() {
    std::vector<std::vector<std::int64_t>> expected;
    std::unordered_set<std::int64_t> taken;
    // Media stacks are read first, so they claim their members through `taken` before any version
    // stack can.
    for (const char* table : {"media_stack_to_media_table", "version_stack_to_media_table"}) {
      std::optional<std::int64_t> current;
      std::vector<std::int64_t> members;
      std::string folder;
      auto close = [&] {
        // A group left with one member is dropped without being marked as taken, so that medium is
        // still free for a later stack.
        if (members.size() > 1) {
          taken.insert(members.begin(), members.end());
          expected.push_back(members);
        }
        members.clear();
      };
      eachRow(source_, std::string("SELECT stack_tag_id, media_id FROM ") + table + " ORDER BY stack_tag_id, media_index",
              [&](const std::vector<Value>& r) {
                auto stack = r[0].integer(), media = r[1].integer();
                if (!stack || !media || !arrived(*media)) return;
                // Rows come sorted by stack, so a changed id means the previous stack is complete.
                if (stack != current) {
                  close();
                  current = stack;
                }
                if (taken.count(*media) || std::find(members.begin(), members.end(), *media) != members.end()) return;
                // The stored path is compared, not the moved one, so path mappings have no
                // influence on which members belong together.
                const std::string f = parentFolder(media_[*media].stored);
                if (members.empty()) folder = f;
                else if (f != folder) return;
                members.push_back(*media);
              });
      // No further row announces the end of the last stack, so it is closed here.
      close();
    }
    std::map<std::int64_t, std::vector<std::int64_t>> stacks;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> stacksOf;
    eachRow(catalog_, "SELECT stack, image FROM KxLibraryFolderStackImage ORDER BY stack, position",
            [&](const std::vector<Value>& r) {
              if (!r[0].integer() || !r[1].integer()) return;
              stacks[*r[0].integer()].push_back(*r[1].integer());
              stacksOf[*r[1].integer()].push_back(*r[0].integer());
            });
    for (const auto& want : expected) {
      // The catalog's stack that shares most members, in the same order.
      std::vector<std::int64_t> best;
      // Say 5, 9, 7 is wanted. A catalog stack 5, 7 shares two in the right order, so 5 and 7 are
      // kept and 9 is lost. A stack 7, 5 has them reversed and is passed over, which loses all
      // three.
      for (auto member : want)
        for (auto s : stacksOf[member]) {
          std::vector<std::int64_t> common;
          for (auto m : stacks[s])
            if (std::find(want.begin(), want.end(), m) != want.end()) common.push_back(m);
          if (common.size() > best.size() && std::is_sorted(common.begin(), common.end(), [&](auto a, auto b) {
                return std::find(want.begin(), want.end(), a) < std::find(want.begin(), want.end(), b);
              }))
            best = common;
        }
      // A single shared member does not make a stack, so then none of the wanted members counts as
      // kept.
      for (auto member : want)
        expect(kStackMembers, best.size() > 1 && std::find(best.begin(), best.end(), member) != best.end(), pathOf(member),
               "not in its stack with " + pathOf(want.front()));
    }
  }

  KxSQLiteDatabase& source_;
  KxSQLiteDatabase& catalog_;
  AuditOptions options_;
  AuditResult result_;
  // All rows of media_table, including those without a usable id, so it can exceed the size of
  // media_.
  std::int64_t mediaRows_ = 0;
  std::unordered_map<std::int64_t, SourceMedium> media_;
  // Ordered by id, so that the differences found while walking it come in the same order on each
  // run.
  std::map<std::int64_t, Image> images_;
  std::map<std::int64_t, Tag> tags_;
  std::map<std::string, std::int64_t> namespaces_;
  // The first tag of type collection_intel_viiv, or empty when the organizer has none; tagPath()
  // then skips nothing.
  std::optional<std::int64_t> viiv_;
  std::map<std::string, std::set<std::int64_t>> keywords_, people_;
  // Tag id to its joined path and whether it is a person, which selects the tree to search for its
  // links.
  std::unordered_map<std::int64_t, std::pair<std::string, bool>> keywordPaths_;
  std::map<std::string, std::string> volumeFolders_;
  std::vector<std::pair<std::string, std::string>> moves_;
};

}  // namespace

AuditResult auditConversion(const std::string& sourcePath, const std::string& catalogPath, const AuditOptions& options) {
  KxSQLiteDatabase source(sourcePath, host::OpenMode::readOnly);
  KxSQLiteDatabase catalog(catalogPath, host::OpenMode::readOnly);
  try {
    // Run only to see whether the table can be read; the count is dropped. A failure is turned
    // into a message that names the file, before the audit itself starts.
    source.firstRow("SELECT count( * ) FROM media_table");
  } catch (const ScriptError&) {
    throw ScriptError(sourcePath + " is not an organizer catalog");
  }
  try {
    catalog.firstRow("SELECT count( * ) FROM KxConversionLedger");
  } catch (const ScriptError&) {
    throw ScriptError(catalogPath + " is not a Tolvane catalog made by this version's conversion");
  }
  return Audit(source, catalog, options).run();
}

}  // namespace varnholt::tools
