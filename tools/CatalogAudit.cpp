/*
 * Compares an organizer catalog with the catalog converted from it, fact by fact, and returns per
 * kind of fact how many were expected, kept and added, with a line for each difference. Both
 * databases are opened read-only and handed to one Audit object. It first loads the media of one
 * side and the images of the other, keyed by the same number, and then lets each check query both
 * sides. Tags and albums are compared through path numbers drawn from shared tables. The steps
 * build on maps filled by earlier ones, so their order matters. A cancel flag ends the work with
 * AuditCanceled.
 */
#include "tools/CatalogAudit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/db/KxSQLiteDatabase.h"
#include "host/files/KxPlatformFiles.h"
#include "host/media/KxImageIO.h"
#include "host/media/KxMetadata.h"

namespace varnholt::tools {
namespace {

using host::KxSQLiteDatabase;
using host::ScriptError;
using host::Statement;
using host::Value;

// The conversion keeps a tag tree this deep; deeper tags hang under their ancestor at it.
constexpr int kKeptTagDepth = 64;

// Changes the ASCII letters alone, so the bytes of a UTF-8 letter such as "Ä" stay as they are and
// "Ä" and "ä" still differ. The length does not change either.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The closing slash stays: "C:/a/b.jpg" gives "C:/a/". The folder column read from the catalog is
// compared with this, so it has to end in a slash too. A path without a slash gives the empty
// string.
std::string parentFolder(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// NULL and an empty text both come out as "". Where the two mean different things, the caller has
// to ask isNull() first, as readMedia does for the file path.
std::string text(const Value& v) { return v.text() ? *v.text() : v.isNull() ? "" : v.toString(); }

// Multiplying the first number before the XOR lets (3, 5) and (5, 3) hash differently; a plain XOR
// would give both the same value, and 0 for a pair of equal hashes.
struct PairHash {
  size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const {
    return std::hash<std::int64_t>()(p.first) * 1000003u ^ std::hash<std::int64_t>()(p.second);
  }
};

// Paths of a tree (keywords, albums) as numbers: a path is its parent path and its last
// name, so both catalogs' trees compare by number, in time linear in their sizes.
class PathTable {
 public:
  // Real paths are numbered from 1, so 0 can serve both as the top of a tree and, in Place, as "no
  // path".
  static constexpr std::int64_t kRoot = 0;
  // Gives a known pair its old number and a new one the next. On an empty table, (0, "Family")
  // becomes 1, (1, "Anna") becomes 2, and a second (0, "Family") is 1 again. Organizer and catalog
  // names must go through the same table, since equal numbers mean equal paths only within one.
  // Names are compared byte for byte, so letter case counts.
  std::int64_t intern(std::int64_t parent, const std::string& name) {
    auto [it, added] = ids_.try_emplace({parent, name}, static_cast<std::int64_t>(parents_.size()) + 1);
    if (added) {
      // Path p lies at index p - 1 in both vectors, so the two must grow together with ids_. The
      // stored pointers lead into this object's own map; a copied table would still point at the
      // original's keys.
      parents_.push_back(parent);
      names_.push_back(&it->first.second);
    }
    return it->second;
  }
  // "a > b > c"; a path deeper than any the conversion keeps is shortened at its top.
  std::string text(std::int64_t path) const {
    std::vector<const std::string*> names;
    // Walks from the leaf up and stops after 66 names. The deepest path placeOf builds has 65 (64
    // kept levels and one tag hanging below them), so those are printed whole. The names are then
    // joined in reverse, top first.
    for (; path != kRoot && names.size() <= kKeptTagDepth + 1; path = parents_[path - 1]) names.push_back(names_[path - 1]);
    std::string out = path != kRoot ? "… > " : "";
    for (auto n = names.rbegin(); n != names.rend(); ++n) out += (n == names.rbegin() ? "" : " > ") + **n;
    return out;
  }

 private:
  struct Hash {
    size_t operator()(const std::pair<std::int64_t, std::string>& p) const {
      return std::hash<std::string>()(p.second) * 31 ^ std::hash<std::int64_t>()(p.first);
    }
  };
  std::unordered_map<std::pair<std::int64_t, std::string>, std::int64_t, Hash> ids_;
  std::vector<std::int64_t> parents_;
  std::vector<const std::string*> names_;  // keys of ids_, whose nodes stay put
};

// The facts in the order they are reported.
enum Kind { kMedia, kFiles, kFolders, kDates, kRatings, kRejected, kCaptions, kGPS, kOrientations, kDevelop,
            kDurations, kKeywords, kPeople, kKeywordLinks, kFaces, kFacePeople, kAlbums, kAlbumMembers,
            kStackMembers, kSourceRecord, kKindCount };
// Indexed by Kind, like the counts and the difference lists, so the names must follow the order of
// the enum. A name too few would still compile and leave a null pointer at the end.
const char* const kKindNames[kKindCount] = {
    "media accounted for", "files", "folders", "dates", "ratings", "rejected marks", "captions", "GPS positions",
    "orientations", "develop settings", "video durations", "keywords", "people", "keyword links", "faces",
    "face people", "albums", "album members", "stack members", "source record"};

// The tree an organizer tag belongs to, decided by the name of its topmost tag. User and person
// tags are compared as keywords, collection tags as albums; a rejected face tag merely says that a
// face is to be ignored. A tag with none takes part in no comparison.
enum class Namespace { none, user, person, collection, rejectedFace };

// Good for a single run, because run() moves the result out. It refers to both databases without
// owning them, so they have to outlive it.
class Audit {
 public:
  Audit(KxSQLiteDatabase& source, KxSQLiteDatabase& catalog, const std::string& sourcePath, const AuditOptions& options)
      : source_(source), catalog_(catalog), sourcePath_(sourcePath), options_(options) {
    // Makes all counts up front in enum order, so that expect() and added() can index them by
    // kind, and a kind with nothing to check still shows up with zeros.
    for (int k = 0; k < kKindCount; ++k) result_.counts.push_back({kKindNames[k], 0, 0, 0});
  }

  // The order is part of the logic. readMedia and readImages fill the maps that arrived() and
  // pathOf() ask; checkLedger sets the categories without which fileFacts() reads no file;
  // readTags plants the roots placeOf() climbs to; checkKeywords fills catalogKeywords_, which
  // checkFaces uses.
  AuditResult run() {
    phase("media");
    readMedia();
    readImages();
    checkLedger();
    checkSourceRecord();
    phase("images");
    checkImages();
    checkFileFacts();
    checkDevelopAndDurations();
    phase("tags");
    readTags();
    checkKeywords();
    checkFaces();
    checkAlbums();
    phase("stacks");
    checkStacks();
    for (auto& list : differences_) {
      // The checks walk hash maps, whose order is arbitrary. Sorting by path and then by text
      // gives the same report for the same catalogs, with the kinds still in enum order.
      std::stable_sort(list.begin(), list.end(),
                       [](const FactDifference& a, const FactDifference& b) { return std::tie(a.path, a.what) < std::tie(b.path, b.what); });
      for (auto& d : list) result_.differences.push_back(std::move(d));
    }
    // A member is not moved by a plain return; without std::move the whole list of differences
    // would be copied.
    return std::move(result_);
  }

 private:
  // A medium is online when it lies on a built-in or network drive. Those follow the "move"
  // mappings, the others the "volume" mappings.
  struct SourceMedium {
    std::string path;    // as the organizer shows it
    std::string stored;  // full_filepath alone
    bool online = false;
  };
  // Rating and pick stay raw values so that a missing one can be told from 0. The category comes
  // later, from checkLedger, and stays empty when the ledger does not agree that the image
  // arrived.
  struct Image {
    std::string path, folder, captureTime, orientation, fileFormat, category;
    Value rating, pick;
  };
  struct Tag {
    std::int64_t parent = 0;
    std::string name, type;
  };
  // Where the conversion puts a tag: its namespace and its path (0 for none), and the
  // path below which its children go.
  struct Place {
    // Depth is counted from the tree's root tag at 0. The two paths differ for a tag below the
    // kept depth, whose children go beside it, and for the one collection tag that is no album of
    // its own.
    Namespace ns = Namespace::none;
    int depth = 0;
    std::int64_t path = 0, childrenUnder = 0;
  };

  // The flag is looked at again after the callback, because the callback may be the one that sets
  // it.
  void phase(std::string_view name) {
    checkCancel();
    if (options_.onPhase) options_.onPhase(name);
    checkCancel();
  }
  // Relaxed order is enough: nothing else is read on the strength of the flag, and seeing it one
  // row later does no harm. The loops over rows and images call this so that a large catalog can
  // be left quickly.
  void checkCancel() const {
    if (options_.cancel && options_.cancel->load(std::memory_order_relaxed)) throw AuditCanceled();
  }
  // Runs `sql` and calls fn with each row's values.
  template <class Fn>
  void eachRow(KxSQLiteDatabase& db, const std::string& sql, Fn&& fn) {
    // One vector is refilled for each row, so fn has to copy out whatever it wants to keep beyond
    // the call.
    Statement s = db.prepareOrRaise(sql);
    std::vector<Value> row;
    while (s.next()) {
      checkCancel();
      row.clear();
      for (int i = 0; i < s.columnCount(); ++i) row.push_back(s.columnValue(i));
      fn(row);
    }
  }

  // Counts one fact the organizer states. Each call raises "expected" and then either "kept" or
  // the list of differences, so expected minus kept is the number of facts lost or changed.
  void expect(Kind kind, bool kept, const std::string& path, const std::string& what) {
    auto& c = result_.counts[kind];
    ++c.expected;
    if (kept) ++c.kept;
    else differences_[kind].push_back({kKindNames[kind], path, what});
  }
  // Counts something the catalog says without the organizer's backing. "Expected" stays as it is,
  // so surplus facts do not distort the share of those kept.
  void added(Kind kind, const std::string& path, const std::string& what) {
    ++result_.counts[kind].added;
    differences_[kind].push_back({kKindNames[kind], path, what});
  }
  // Falls back to "medium 12" for a number the organizer does not know or one without a file path,
  // so a difference can be named in either case.
  std::string pathOf(std::int64_t medium) const {
    auto it = media_.find(medium);
    if (it == media_.end() || it->second.path.empty()) return "medium " + std::to_string(medium);
    return it->second.path;
  }
  // Rests on images_, not on what the ledger claims. Code that writes images_[id] must know that
  // the image is there, since the brackets would insert an empty one and make this answer true
  // from then on.
  bool arrived(std::int64_t medium) const { return images_.count(medium) > 0; }

  // What the image's own file says of the facts audited here, as the host's image service
  // reads it: for the orientation, and for a value the organizer does not give, which the
  // conversion may have taken from the file alone. Read once per image, and kept small.
  // Nothing for a file the ledger says was not read.
  struct FileFacts {
    std::string orientation;
    // The transparent comparison lets fileProperty look a key up by string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> properties;  // without the blanks that pad them
  };
  // fileProperty can answer for these keys alone. A new check that asks for another property has
  // to list it here, or it will look as if the file did not have it.
  static constexpr const char* kFileProperties[] = {"Xmp.xmp.Rating", "Xmp.dc.description", "Xmp.exif.GPSLatitude",
                                                    "Xmp.exif.GPSLongitude"};
  // The empty entry goes in before the file is read, so a failed or skipped read is remembered and
  // not tried again. For the same reason this must not run before checkLedger: the category would
  // still be empty and "nothing" would stick. The pointer stays valid while other images are
  // added, as the map's elements do not move.
  const FileFacts* fileFacts(std::int64_t id) {
    auto [it, added] = fileFacts_.try_emplace(id);
    if (added && images_[id].category == "image") {
      try {
        const auto info = host::KxImageIO::getInitialImageInfo(pathOf(id));
        FileFacts facts{info.additionalInfo.orientation, {}};
        for (const char* key : kFileProperties)
          if (auto value = info.metadata.property(key)) {
            // The length 5 is given so that the zero byte counts as one of the blanks instead of
            // ending the list. For a value of blanks alone the search returns npos, and npos + 1
            // is 0, so everything is erased and an empty value is kept.
            value->erase(value->find_last_not_of(std::string_view(" \t\r\n\0", 5)) + 1);
            facts.properties.emplace(key, std::move(*value));
          }
        // Stored once all properties are read; an error halfway leaves the entry empty instead of
        // holding half the facts.
        it->second = std::move(facts);
      } catch (const ScriptError&) {
      }
    }
    return it->second ? &*it->second : nullptr;
  }
  // Nothing is returned both for a file that was not read and for a property it lacks. Callers
  // treat the two alike: the file does not back the value.
  std::optional<std::string> fileProperty(std::int64_t id, std::string_view key) {
    const auto* facts = fileFacts(id);
    if (!facts) return std::nullopt;
    auto found = facts->properties.find(key);
    return found == facts->properties.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  // Where the catalog says the conversion found moved photos: a removable or optical
  // volume's label with its folder, or an old path prefix with its new one.
  void readMappings() {
    // A catalog without this table has no mappings. Both lists then stay empty and paths are
    // compared as the organizer shows them.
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
    // With "D:/Fotos" moved to "E:/Archiv", "d:/fotos/2019/a.jpg" becomes "E:/Archiv/2019/a.jpg",
    // while "D:/Fotos2/a.jpg" stays, because the character after the prefix is "2" and not a
    // slash. Old prefixes are therefore matched without a closing slash of their own. The rest of
    // the path keeps its letter case.
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& move : moves_) {
      const std::string& from = move.first;
      if (path.size() < from.size() || lower(path.substr(0, from.size())) != lower(from)) continue;
      if (path.size() > from.size() && path[from.size()] != '/') continue;
      // A more specific move wins: "D:/Fotos/2019" goes before "D:/Fotos". Of two equally long
      // matches the first one read stays.
      if (!best || from.size() > best->first.size()) best = &move;
    }
    return best ? best->second + path.substr(best->first.size()) : path;
  }

  void readMedia() {
    readMappings();
    // A drive of "/" counts as no drive, so that joining it with "/home/a.jpg" does not give
    // "//home/a.jpg". With winEnv set the drive is put in capitals, "c:" becoming "C:".
    const std::string drive = options_.winEnv ? "UPPER( COALESCE( NULLIF( v.drive_path_if_builtin, '/' ), '' ) )"
                                              : "COALESCE( NULLIF( v.drive_path_if_builtin, '/' ), '' )";
    eachRow(source_,
            "SELECT m.id, m.full_filepath, v.type, CASE v.type WHEN 'builtin_drive' THEN " + drive +
                " WHEN 'network_drive' THEN IFNULL( v.serial, '' ) ELSE COALESCE( NULLIF( v.drive_path_if_builtin, '/' ), "
                "'' ) END, v.description, v.serial, v.drive_path_if_builtin FROM media_table AS m LEFT JOIN volume_table "
                "AS v ON v.id = m.volume_id",
            [&](const std::vector<Value>& r) {
              // Counted before the number is looked at, so rows without a usable id are included.
              // checkLedger and checkSourceRecord compare against this total, not against the size
              // of media_.
              ++mediaRows_;
              auto id = r[0].integer();
              if (!id) return;
              SourceMedium m;
              m.stored = text(r[1]);
              m.path = r[1].isNull() ? "" : text(r[3]) + m.stored;
              m.online = text(r[2]) == "builtin_drive" || text(r[2]) == "network_drive";
              if (m.online && !r[1].isNull()) m.path = moved(m.path);
              if (!m.online && !r[1].isNull() && !volumeFolders_.empty()) {
                // The label the organizer shows for the volume.
                std::string label = text(r[4]);
                // The first of description, serial and drive path that is not empty names the
                // volume. An empty description with the serial "A1B2" gives the label "A1B2", and
                // the mapping must have been recorded under just that text to be found.
                if (label.empty()) label = text(r[5]);
                if (label.empty()) label = text(r[6]);
                if (label.empty()) label = "Unknown Volume";
                // A folder "E:/CDs" and a stored "IMG/1.jpg" give "E:/CDs/IMG/1.jpg"; the slash
                // goes in when the stored path does not begin with one. A label without a mapping
                // leaves the path as it was.
                if (auto folder = volumeFolders_.find(label); folder != volumeFolders_.end())
                  m.path = folder->second + (m.stored.rfind('/', 0) == 0 ? "" : "/") + m.stored;
              }
              media_[*id] = std::move(m);
            });
  }

  void readImages() {
    // The outer joins keep an image whose file or folder row is missing. It still counts as
    // arrived, has an empty path, and then shows up as a difference in files and folders instead
    // of dropping out unseen.
    eachRow(catalog_,
            "SELECT i.id_local, r.absolutePath || f.pathFromRoot, file.idx_filename, i.captureTime, i.rating, i.pick, "
            "i.orientation, i.fileFormat FROM Kavro_images AS i LEFT JOIN KxLibraryFile AS file ON file.id_local = "
            "i.rootFile LEFT JOIN KxLibraryFolder AS f ON f.id_local = file.folder LEFT JOIN KxLibraryRootFolder AS r ON "
            "r.id_local = f.rootFolder",
            [&](const std::vector<Value>& r) {
              auto id = r[0].integer();
              if (!id) return;
              // The values stand in the order of Image's members, so a member added there has to
              // be added here at the same place.
              images_[*id] = {text(r[1]) + text(r[2]), text(r[1]), text(r[3]), text(r[6]), text(r[7]), "", r[4], r[5]};
            });
  }

  // Every organizer medium has one ledger row, and the ledger says "arrived" exactly
  // for the media that are images of the catalog.
  void checkLedger() {
    // If the ledger names a medium twice, the later row replaces the earlier here. The separate
    // row count is what brings the double to light.
    std::unordered_map<std::int64_t, std::string> ledger;
    std::int64_t rows = 0;
    eachRow(catalog_, "SELECT medium, category FROM KxConversionLedger", [&](const std::vector<Value>& r) {
      ++rows;
      if (auto id = r[0].integer()) ledger[*id] = text(r[1]);
    });
    // The categories under which a medium is an image of the catalog. A missing or unreadable file
    // is among them: the image arrives although its file tells nothing.
    const std::set<std::string> arrivedKinds = {"image", "video", "fileMissing", "fileUnreadable"};
    for (const auto& [id, m] : media_) {
      auto it = ledger.find(id);
      const bool isImage = arrived(id);
      if (it == ledger.end()) {
        expect(kMedia, false, pathOf(id), "not in the conversion ledger");
      } else if (arrivedKinds.count(it->second) != static_cast<size_t>(isImage)) {
        // Reached for a mismatch in either direction, since a set's count is 0 or 1 and is
        // compared with whether the image exists. The category is not stored in this case, so no
        // later check reads that image's file.
        expect(kMedia, false, pathOf(id),
               "the ledger says " + it->second + " but it is " + (isImage ? "" : "not ") + "in the catalog");
      } else {
        expect(kMedia, true, "", "");
        if (isImage) images_[id].category = it->second;
      }
    }
    // Rows that share an id or have none cannot be looked up one by one. With 10 rows and 9
    // distinct ids one is counted as kept here, so that "expected" matches the rows; a ledger
    // short of that row is caught by the total below.
    const std::int64_t withoutID = mediaRows_ - static_cast<std::int64_t>(media_.size());
    for (std::int64_t i = 0; i < withoutID; ++i) expect(kMedia, true, "", "");
    if (rows != mediaRows_)
      added(kMedia, "", "the ledger holds " + std::to_string(rows) + " rows for " + std::to_string(mediaRows_) +
                            " organizer media");
    // The opposite direction: the loop above started from the organizer's media and cannot see
    // images the organizer does not have.
    for (const auto& [id, image] : images_)
      if (!media_.count(id)) added(kMedia, image.path, "an image the organizer catalog does not hold");
  }

  // What the catalog records of its source: as many media as the organizer catalog has,
  // and its size (the command checks the digest before the audit starts).
  void checkSourceRecord() {
    auto row = catalog_.firstRow("SELECT size, mediaCount FROM KxConversionSource WHERE id_local = 1");
    std::error_code ec;
    // The error_code form does not throw when the file's size cannot be read; ec then makes the
    // record count as not kept.
    const auto size = std::filesystem::file_size(host::platform::fsPath(sourcePath_), ec);
    const bool kept = row && row->at(1).toInteger() == mediaRows_ && !ec &&
                      row->at(0).toInteger() == static_cast<std::int64_t>(size);
    expect(kSourceRecord, kept, sourcePath_,
           row ? "recorded " + row->at(1).toString() + " media of " + row->at(0).toString() + " bytes, not " +
                     std::to_string(mediaRows_) + " of " + std::to_string(size)
               : "no record of the organizer catalog");
  }

  // The values of each medium for each identifier, in their stored order.
  std::unordered_map<std::int64_t, std::vector<Value>> values(const char* table, const char* identifier) {
    // The table and the identifier are pasted into the SQL as they are, so callers pass fixed
    // names. Media that did not arrive are left out, and an entry is made with its first value.
    // Callers can thus use images_[id], front() and back() on the result without asking.
    std::unordered_map<std::int64_t, std::vector<Value>> out;
    eachRow(source_,
            std::string("SELECT m.media_id, v.value FROM media_to_metadata_table AS m JOIN ") + table +
                " AS v ON v.id = m.metadata_id JOIN metadata_description_table AS d ON d.id = v.description_id "
                "WHERE d.identifier = '" + identifier + "' ORDER BY m.rowid",
            [&](const std::vector<Value>& r) {
              auto id = r[0].integer();
              if (!id || !arrived(*id)) return;
              out[*id].push_back(r[1]);
            });
    return out;
  }

  // The organizer's rating as the conversion keeps it: 1 to 5 stars, none for no number.
  static std::optional<double> starRating(const Value& value) {
    // 3.5 becomes 4, 0.4 becomes 1 and 7 becomes 5. Zero and negative values come back unchanged,
    // which lets checkRatings sort them apart from real stars.
    auto v = value.toNumber();
    if (!v || std::isnan(*v)) return std::nullopt;
    if (*v <= 0) return *v;
    if (*v > 5) return 5.0;
    if (*v < 1) return 1.0;
    return std::floor(*v + 0.5);
  }

  // "37,46,29N" or "37,46.48N" in decimal degrees.
  static std::optional<double> degrees(const std::string& t) {
    // "37,46,29N" is 37 + 46/60 + 29/3600 = 37.774722, and "37,46.48N" is 37 + 46.48/60 =
    // 37.774667. S and W turn the sign. An empty text, a piece that is no number or another last
    // letter gives nothing.
    if (t.empty()) return std::nullopt;
    const char hemisphere = t.back();
    double parts[3] = {0, 0, 0};
    size_t n = 0, at = 0;
    const std::string body = t.substr(0, t.size() - 1);
    // The "<=" lets a comma at the very end yield one more, empty piece, which stod refuses; with
    // "<" the text "37,N" would pass as 37 degrees.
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
      checkCancel();
      auto m = media_.find(id);
      // Such an image was already reported by checkLedger, and there is no organizer path to hold
      // it against.
      if (m == media_.end()) continue;
      const std::string& want = m->second.path;
      expect(kFiles, lower(image.path) == lower(want), want, "the file is " + image.path);
      expect(kFolders, lower(image.folder) == lower(parentFolder(want)), want, "the folder is " + image.folder);
    }
    // The last stored date of a medium counts. "20190704T153000" is wanted in the catalog as
    // "2019-07-04T15:30:00".
    for (const auto& [id, dates] : values("metadata_date_time_table", "xmp:CreateDate")) {
      const std::string d = text(dates.back());
      const bool compact = d.size() == 15 && d[8] == 'T' &&
                           std::all_of(d.begin(), d.end(), [](char c) { return c == 'T' || (c >= '0' && c <= '9'); });
      // A date in another form is no expected fact and is left out of the counts.
      if (!compact) continue;
      const std::string want = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(9, 2) + ":" +
                               d.substr(11, 2) + ":" + d.substr(13, 2);
      const std::string& got = images_[id].captureTime;
      expect(kDates, got == want, pathOf(id), "captured " + (got.empty() ? "at no time" : got) + ", not " + want);
    }
    checkRatings();
    checkRejectedMarks();
  }

  // A positive organizer rating is kept (the organizer does not order a medium's ratings:
  // any of them may be the one kept); a medium with none keeps its other rating value,
  // or, without any, the rating of its file or none.
  void checkRatings() {
    auto ratings = values("metadata_integer_table", "xmp:Rating");
    for (const auto& [id, image] : images_) {
      checkCancel();
      // Stars outrank the rest: with the organizer values 0 and 4 the catalog must say 4, and 0
      // would be a difference. Comparing doubles for equality works here, as starRating returns
      // whole numbers for all positive values.
      std::vector<double> positive, other;
      if (auto r = ratings.find(id); r != ratings.end())
        for (const auto& v : r->second)
          if (auto star = starRating(v)) (*star > 0 ? positive : other).push_back(*star);
      const auto got = image.rating.toNumber();
      const std::string gotText = got ? image.rating.toString() : std::string("nothing");
      auto among = [&](const std::vector<double>& list) {
        std::string out;
        for (double v : list) out += (out.empty() ? "" : " or ") + Value(v).toString();
        return out;
      };
      if (!positive.empty()) {
        const bool kept = got && std::find(positive.begin(), positive.end(), *got) != positive.end();
        expect(kRatings, kept, pathOf(id), "rated " + gotText + ", not " + among(positive));
      } else if (!other.empty()) {
        // A rating of zero or less is not counted as an expected fact. If the catalog has another
        // value or none, the change is listed as added.
        if (!got || std::find(other.begin(), other.end(), *got) == other.end())
          added(kRatings, pathOf(id), "rated " + gotText + ", not " + among(other));
      } else if (got) {
        // Compared as numbers, so that the spelling in the file does not matter. For a video or a
        // file that was not read there is no file value, and the rating is reported.
        auto fromFile = fileProperty(id, "Xmp.xmp.Rating");
        if (!fromFile || Value(*fromFile).toNumber() != got)
          added(kRatings, pathOf(id), "rated " + gotText + ", which the organizer catalog does not say");
      }
    }
  }

  void checkRejectedMarks() {
    std::unordered_set<std::int64_t> hidden;
    eachRow(source_,
            "SELECT tm.media_id FROM tag_to_media_table AS tm JOIN tag_table AS t ON t.id = tm.tag_id JOIN tag_table AS h "
            "ON h.id = t.parent_id WHERE h.name = 'hidden_ns'",
            [&](const std::vector<Value>& r) {
              if (auto id = r[0].integer(); id && arrived(*id)) hidden.insert(*id);
            });
    for (const auto& [id, image] : images_) {
      // An empty pick gives no number, and an empty optional is not equal to -1.0, so such an
      // image counts as not rejected.
      const bool rejected = image.pick.toNumber() == -1.0;
      if (hidden.count(id)) expect(kRejected, rejected, pathOf(id), "hidden, but not rejected");
      else if (rejected) added(kRejected, pathOf(id), "rejected, but not hidden");
    }
  }

  // Captions, GPS positions and orientations: what the organizer says, or without it what
  // the image's file says.
  void checkFileFacts() {
    std::unordered_map<std::int64_t, std::string> captions;
    eachRow(catalog_, "SELECT image, caption FROM KxLibraryIPTC", [&](const std::vector<Value>& r) {
      if (auto id = r[0].integer()) captions[*id] = text(r[1]);
    });
    // The organizer may hold several captions for one medium, and the catalog keeps one: a match
    // with any of them will do. An image without a caption row reads as "", which matches an empty
    // organizer caption.
    auto organizerCaptions = values("metadata_string_table", "tiff:ImageDescription");
    for (const auto& [id, image] : images_) {
      checkCancel();
      auto c = captions.find(id);
      const std::string got = c == captions.end() ? "" : c->second;
      if (auto organizer = organizerCaptions.find(id); organizer != organizerCaptions.end()) {
        const bool kept =
            std::any_of(organizer->second.begin(), organizer->second.end(), [&](const Value& v) { return text(v) == got; });
        expect(kCaptions, kept, pathOf(id), got.empty() ? "no caption" : "the caption is \"" + got + "\"");
      } else if (!got.empty() && fileProperty(id, "Xmp.dc.description").value_or("") != got) {
        added(kCaptions, pathOf(id), "the caption is \"" + got + "\", which the organizer catalog does not say");
      }
    }

    auto latitudes = values("metadata_decimal_table", "exif:GPSLatitude");
    auto longitudes = values("metadata_decimal_table", "exif:GPSLongitude");
    std::unordered_map<std::int64_t, std::string> xmp;
    eachRow(catalog_, "SELECT image, xmp FROM Kavro_AdditionalMetadata", [&](const std::vector<Value>& r) {
      if (auto id = r[0].integer()) xmp[*id] = text(r[1]);
    });
    for (const auto& [id, packet] : xmp) {
      checkCancel();
      if (!arrived(id)) continue;
      std::optional<std::string> gotLatText, gotLonText;
      // A packet that cannot be parsed leaves both texts empty. Where the organizer gives a
      // position, that is then reported as "no position".
      try {
        auto md = host::KxMetadata::fromXMP(packet);
        gotLatText = md.GPSLatitude();
        gotLonText = md.GPSLongitude();
      } catch (const ScriptError&) {
      }
      std::optional<double> wantLat, wantLon;
      auto lat = latitudes.find(id), lon = longitudes.find(id);
      // The organizer gives a position only with both halves. A latitude alone leaves both wanted
      // values empty, and the catalog's position is then held against the file.
      if (lat != latitudes.end() && lon != longitudes.end()) {
        wantLat = lat->second.back().toNumber();
        wantLon = lon->second.back().toNumber();
      }
      if (wantLat && wantLon) {
        auto gotLat = gotLatText ? degrees(*gotLatText) : std::nullopt;
        auto gotLon = gotLonText ? degrees(*gotLonText) : std::nullopt;
        // The stored form keeps whole seconds.
        const double tolerance = 1.0 / 3600 + 1e-9;
        // 37.7749 degrees is 37° 46' 29.64", stored as "37,46,29N" or 37.774722. That is 0.000178
        // off, within the 0.000278 of one second. The extra 1e-9 covers rounding in the
        // arithmetic.
        const bool kept =
            gotLat && gotLon && std::abs(*gotLat - *wantLat) < tolerance && std::abs(*gotLon - *wantLon) < tolerance;
        expect(kGPS, kept, pathOf(id), gotLat ? "the position differs" : "no position");
      } else if ((gotLatText || gotLonText) && (fileProperty(id, "Xmp.exif.GPSLatitude") != gotLatText ||
                                                fileProperty(id, "Xmp.exif.GPSLongitude") != gotLonText)) {
        // Latitude and longitude are compared as the file's own text, both as optionals: a half
        // the file lacks has to be lacking in the catalog as well.
        added(kGPS, pathOf(id), "a position the organizer catalog does not give");
      }
    }
    for (const auto& [id, image] : images_) {
      if (!media_.count(id)) continue;
      checkCancel();
      // A video, a missing file or one that could not be read gives no facts, and the image is
      // then expected to stand upright.
      std::string want = host::KxImageIO::kNormalOrientation;
      if (const auto* facts = fileFacts(id)) want = facts->orientation;
      expect(kOrientations, image.orientation == want, pathOf(id),
             "turned " + (image.orientation.empty() ? "nowhere" : image.orientation) + ", its file says " + want);
    }
  }

  // Each image has develop settings as a new image has them, and none of the organizer's
  // (it keeps none); each video the organizer gives a duration has that duration.
  void checkDevelopAndDurations() {
    // Holds 1 after a row with the starting values and -1 after one that differs. A second row for
    // a good image is listed as added and leaves the number positive, so the image itself still
    // counts as kept. A NULL in a compared column makes the SQL result something other than 1,
    // which counts as differing.
    std::unordered_map<std::int64_t, int> develop;
    eachRow(catalog_,
            "SELECT image, processVersion = '1.0' AND whiteBalance = 'As Shot' AND temperature IS NULL AND tint IS NULL "
            "AND exposure = 0 AND contrast = 0 AND highlights = 0 AND shadows = 0 AND saturation = 0 AND sharpness = 25 "
            "AND cropTop = 0 AND cropLeft = 0 AND cropBottom = 1 AND cropRight = 1 AND cropAngle = 0 AND "
            "hasDevelopAdjustments = 0 AND settingsText IS NULL FROM Kavro_developSettings",
            [&](const std::vector<Value>& r) {
              auto id = r[0].integer().value_or(0);
              if (!arrived(id)) added(kDevelop, pathOf(id), "develop settings of an image the catalog does not hold");
              else if (develop[id]++ > 0) added(kDevelop, pathOf(id), "a second set of develop settings");
              else if (r[1].toNumber() != 1.0) develop[id] = -1;
            });
    for (const auto& [id, image] : images_) {
      auto d = develop.find(id);
      expect(kDevelop, d != develop.end() && d->second > 0, pathOf(id),
             d == develop.end() ? "no develop settings" : "develop settings it was not converted with");
    }

    auto durations = values("metadata_integer_table", "xmpDM:Duration");
    std::unordered_map<std::int64_t, std::vector<double>> got;
    eachRow(catalog_, "SELECT image, duration FROM KxVideoInfo", [&](const std::vector<Value>& r) {
      // A missing duration becomes NAN, for which each comparison is false, so it cannot match a
      // wanted value.
      got[r[0].integer().value_or(0)].push_back(r[1].toNumber().value_or(NAN));
    });
    for (const auto& [id, list] : got) {
      auto want = durations.find(id);
      const bool video = arrived(id) && images_[id].fileFormat == "VIDEO";
      // A duration belongs to a video for which the organizer has one. Any other row is surplus,
      // whatever its value.
      if (!video || want == durations.end()) {
        added(kDurations, pathOf(id), "a duration the organizer catalog does not give");
        continue;
      }
      for (size_t i = 1; i < list.size(); ++i) added(kDurations, pathOf(id), "a second duration");
    }
    for (const auto& [id, values] : durations) {
      if (images_[id].fileFormat != "VIDEO") continue;
      std::vector<double> want;
      // The organizer's figure is divided by 1000 to get the catalog's seconds: 12500 becomes
      // 12.5. Values that are no number are passed over, and without any left nothing is expected.
      for (const auto& v : values)
        if (auto n = v.toNumber()) want.push_back(*n / 1000);
      if (want.empty()) continue;
      auto g = got.find(id);
      const bool kept = g != got.end() && std::any_of(want.begin(), want.end(), [&](double w) {
                          return std::abs(w - g->second.front()) < 1e-9;
                        });
      expect(kDurations, kept, pathOf(id),
             g == got.end() ? "no duration" : "lasts " + Value(g->second.front()).toString() + " s");
    }
  }

  // ---- tags ----
  void readTags() {
    eachRow(source_, "SELECT id, parent_id, name, type_name FROM tag_table ORDER BY rowid", [&](const std::vector<Value>& r) {
      auto id = r[0].integer();
      if (!id) return;
      // Rows come in stored order and try_emplace keeps the first, so a later row with the same id
      // changes nothing. A missing parent is read as 0, the top level.
      tags_.try_emplace(*id, Tag{r[1].integer().value_or(0), text(r[2]), text(r[3])});
      if (r[1].integer().value_or(0) == 0) {
        const std::string name = text(r[2]);
        const Namespace ns = name == "user_ns"          ? Namespace::user
                             : name == "person_ns"        ? Namespace::person
                             : name == "collection_ns"    ? Namespace::collection
                             : name == "rejected_face_ns" ? Namespace::rejectedFace
                                                          : Namespace::none;
        // The first top-level tag of each name becomes the root. Its path is 0, so it is itself no
        // keyword or album, while its children start at the top of the path table. Seeding places_
        // here is what ends the climbs in placeOf.
        if (ns != Namespace::none && !namespaceIDs_.count(ns)) {
          namespaceIDs_[ns] = *id;
          places_[*id] = {ns, 0, 0, PathTable::kRoot};
        }
      }
      if (!viiv_ && text(r[3]) == "collection_intel_viiv") viiv_ = *id;
    });
  }

  // The place of a tag, each tag's worked out once: climbs to the first tag whose place
  // is known (or to a missing tag or a cycle), then places the tags on the way down.
  const Place& placeOf(std::int64_t id) {
    // The answer for a tag outside the known trees. It is static because placeOf returns a
    // reference.
    static const Place kNowhere;
    std::vector<std::int64_t> chain;
    const Place* base = &kNowhere;
    for (std::int64_t at = id;;) {
      if (auto known = places_.find(at); known != places_.end()) {
        base = &known->second;
        break;
      }
      auto t = tags_.find(at);
      // A failed insert means the climb has come back to a tag it already passed. The base is then
      // still kNowhere, so all tags on the way are placed in no tree, and that answer is
      // remembered as well.
      if (at < 1 || t == tags_.end() || !climbing_.insert(at).second) break;  // outside any tree, or a cycle
      chain.push_back(at);
      at = t->second.parent;
    }
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
      checkCancel();
      // Each tag leaves the set as it is placed, so the set is empty again for the next call,
      // which would otherwise take a tag from this climb for a cycle.
      climbing_.erase(*at);
      Place place;
      if (base->ns != Namespace::none) {
        place.ns = base->ns;
        place.depth = base->depth + 1;
        if (place.ns == Namespace::collection && viiv_ && *at == *viiv_) {
          // Its own path stays 0, so it is not counted as an album, but it still uses up one level
          // of depth.
          place.childrenUnder = base->childrenUnder;  // not an album of its own: its albums move up
        } else {
          PathTable& table = place.ns == Namespace::collection ? albumPaths_ : keywordPaths_;
          place.path = table.intern(base->childrenUnder, tags_[*at].name);
          // A tag at depth 64 takes children under itself. One at depth 65 gets a path below it
          // but passes on the path of depth 64, so a tag at depth 66 ends up beside its parent,
          // not under it.
          place.childrenUnder = place.depth <= kKeptTagDepth ? place.path : base->childrenUnder;
        }
      }
      // Pointing into the map is fine while it grows, since an unordered_map does not move its
      // elements when it rehashes.
      base = &(places_[*at] = place);
    }
    auto it = places_.find(id);
    return it == places_.end() ? kNowhere : it->second;
  }

  // A path of the keyword table: keywords and people apart.
  static std::int64_t keywordKey(std::int64_t path, bool person) { return path * 2 + (person ? 1 : 0); }

  // The paths of a tree table of the catalog (keywords or collections), each node's worked
  // out once; the unnamed root and a node outside the tree have none. Id to (path, person).
  std::unordered_map<std::int64_t, std::pair<std::int64_t, bool>> catalogPaths(const std::string& sql, PathTable& table) {
    // The query must give id, parent, name and type in this order; checkAlbums passes an empty
    // type, as albums have no people. A NULL name marks the unnamed root.
    struct Node {
      std::optional<std::int64_t> parent;
      std::string name;
      bool person = false, named = false;
    };
    std::unordered_map<std::int64_t, Node> nodes;
    eachRow(catalog_, sql, [&](const std::vector<Value>& r) {
      if (auto id = r[0].integer()) nodes[*id] = {r[1].integer(), text(r[2]), text(r[3]) == "person", !r[2].isNull()};
    });
    std::unordered_map<std::int64_t, std::int64_t> paths;  // named node to path
    std::unordered_set<std::int64_t> climbing;
    for (const auto& [id, node] : nodes) {
      if (!node.named || paths.count(id)) continue;
      checkCancel();
      std::vector<std::int64_t> chain;
      std::int64_t base = PathTable::kRoot;
      // Climbs until a node whose path is known. It also ends where the parent is absent, unnamed
      // or already passed, and the names are then counted from the top of the tree.
      for (std::optional<std::int64_t> at = id; at;) {
        if (auto known = paths.find(*at); known != paths.end()) {
          base = known->second;
          break;
        }
        auto n = nodes.find(*at);
        if (n == nodes.end() || !n->second.named || !climbing.insert(*at).second) break;
        chain.push_back(*at);
        at = n->second.parent;
      }
      // Goes from the top down, because a path can be numbered only once its parent is. The table
      // is the one the organizer's tags use, which makes the numbers comparable.
      for (auto at = chain.rbegin(); at != chain.rend(); ++at) base = paths[*at] = table.intern(base, nodes[*at].name);
      for (auto at : chain) climbing.erase(at);
    }
    std::unordered_map<std::int64_t, std::pair<std::int64_t, bool>> out;
    for (const auto& [id, path] : paths) out[id] = {path, nodes[id].person};
    return out;
  }

  // Compares how many of each path the organizer has with how many the catalog has.
  void compareCounts(Kind kind, const std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>>& counts,
                     const std::function<std::string(std::int64_t)>& name, const char* missing, const char* extra) {
    // The pair holds the organizer's count and then the catalog's. 2 against 3 gives two kept and
    // one added; 2 against 1 gives one kept and one missing.
    for (const auto& [key, n] : counts) {
      checkCancel();
      const auto [want, got] = n;
      for (std::int64_t i = 0; i < want; ++i) expect(kind, i < got, name(key), missing);
      for (std::int64_t i = want; i < got; ++i) added(kind, name(key), extra);
    }
  }

  void checkKeywords() {
    catalogKeywords_ = catalogPaths("SELECT id_local, parent, name, keywordType FROM KxLibraryKeyword", keywordPaths_);
    std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> keywords, people;
    for (const auto& [id, tag] : tags_) {
      const Place& p = placeOf(id);
      if (p.path == 0 || (p.ns != Namespace::user && p.ns != Namespace::person)) continue;
      // Keywords and people share one path table but are counted apart, so a person who arrived as
      // a plain keyword shows up as both missing and added.
      ++(p.ns == Namespace::person ? people : keywords)[p.path].first;
    }
    const bool organizerHasKeywords = !keywords.empty() || !people.empty();
    for (const auto& [id, path] : catalogKeywords_) ++(path.second ? people : keywords)[path.first].second;
    // Without the organizer's keywords the new catalog keeps the ones it starts with.
    if (!organizerHasKeywords) {
      for (const char* starter : {"Family", "Favorites", "Travel"}) {
        auto k = keywords.find(keywordPaths_.intern(PathTable::kRoot, starter));
        // Only a starter keyword that occurs exactly once is forgiven; a second "Family" at the
        // top level is still reported.
        if (k != keywords.end() && k->second == std::pair<std::int64_t, std::int64_t>{0, 1}) keywords.erase(k);
      }
    }
    auto name = [&](std::int64_t path) { return keywordPaths_.text(path); };
    compareCounts(kKeywords, keywords, name, "no such keyword", "a keyword the organizer catalog does not hold");
    compareCounts(kPeople, people, name, "no such person", "a person the organizer catalog does not hold");

    // (medium, keyword key) -> (organizer links, catalog links), each distinct pair once.
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>, PairHash> links;
    std::unordered_set<std::pair<std::int64_t, std::int64_t>, PairHash> seen;
    eachRow(source_, "SELECT media_id, tag_id FROM tag_to_media_table", [&](const std::vector<Value>& r) {
      auto media = r[0].integer(), tag = r[1].integer();
      // The insert stands last, so a pair is remembered only once it is known to count. A repeated
      // row counts once, but two different tags with the same path count as two links, as the
      // catalog should have two as well.
      if (!media || !tag || !arrived(*media) || !seen.insert({*media, *tag}).second) return;
      const Place& p = placeOf(*tag);
      if (p.path == 0 || (p.ns != Namespace::user && p.ns != Namespace::person)) return;
      ++links[{*media, keywordKey(p.path, p.ns == Namespace::person)}].first;
    });
    // Emptied because the second query fills it with the catalog's keyword numbers, which are not
    // the organizer's tag numbers.
    seen.clear();
    eachRow(catalog_, "SELECT image, tag FROM KxLibraryKeywordImage", [&](const std::vector<Value>& r) {
      auto image = r[0].integer().value_or(0), tag = r[1].integer().value_or(0);
      auto k = catalogKeywords_.find(tag);
      if (!seen.insert({image, tag}).second) {
        added(kKeywordLinks, pathOf(image), "linked twice to " + (k == catalogKeywords_.end() ? "one keyword" : name(k->second.first)));
      } else if (k != catalogKeywords_.end()) {
        ++links[{image, keywordKey(k->second.first, k->second.second)}].second;
      } else if (!isKeywordRoot(tag)) {
        added(kKeywordLinks, pathOf(image), "linked to a keyword the catalog does not hold");
      }
    });
    for (const auto& [key, n] : links) {
      checkCancel();
      // Undoes keywordKey: path 7 of a person has the key 15, and 15 / 2 is 7 again.
      const std::string path = name(key.second / 2);
      for (std::int64_t i = 0; i < n.first; ++i) expect(kKeywordLinks, i < n.second, pathOf(key.first), "not linked to " + path);
      for (std::int64_t i = n.first; i < n.second; ++i)
        added(kKeywordLinks, pathOf(key.first), "linked to " + path + ", which the organizer catalog does not say");
    }
  }
  // The keyword tree's unnamed root, to which the conversion may link a medium whose
  // organizer tag had the root's number: not a fact of the organizer's tree.
  bool isKeywordRoot(std::int64_t tag) {
    // Read at the first question and kept. The optional tells "not read yet" from "no unnamed
    // root".
    if (!keywordRoots_) {
      keywordRoots_.emplace();
      for (const auto& v : catalog_.gatherArray("SELECT id_local FROM KxLibraryKeyword WHERE name IS NULL"))
        if (auto id = v.integer()) keywordRoots_->insert(*id);
    }
    return keywordRoots_->count(tag) > 0;
  }

  void checkFaces() {
    auto widths = values("metadata_integer_table", "tiff:ImageWidth");
    auto heights = values("metadata_integer_table", "tiff:ImageHeight");
    struct Face {
      Value image, tl_x, tl_y, br_x, br_y, ignored;
      // Set once an organizer face has claimed this row. Rows left unclaimed at the end are the
      // surplus ones.
      bool expected = false;
    };
    std::unordered_map<std::int64_t, Face> faces;
    eachRow(catalog_, "SELECT id_local, image, tl_x, tl_y, br_x, br_y, ignored FROM KxLibraryFace",
            [&](const std::vector<Value>& r) {
              if (auto id = r[0].integer()) faces[*id] = {r[1], r[2], r[3], r[4], r[5], r[6]};
            });
    // (face, person path) -> (organizer, catalog)
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>, PairHash> facePeople;
    eachRow(catalog_, "SELECT face, tag FROM KxLibraryKeywordFace", [&](const std::vector<Value>& r) {
      auto k = catalogKeywords_.find(r[1].integer().value_or(0));
      if (k == catalogKeywords_.end() || !k->second.second)
        added(kFacePeople, "face " + r[0].toString(), "linked to a keyword that is no person");
      else ++facePeople[{r[0].integer().value_or(0), k->second.first}].second;
    });
    eachRow(source_,
            "SELECT m.media_id, m.metadata_id, v.value FROM media_to_metadata_table AS m JOIN metadata_string_table AS v ON "
            "v.id = m.metadata_id JOIN metadata_description_table AS d ON d.id = v.description_id WHERE d.identifier = "
            "'qvl:FaceData'",
            [&](const std::vector<Value>& r) {
              auto media = r[0].integer(), faceID = r[1].integer();
              if (!media || !faceID || !arrived(*media)) return;
              auto w = widths.find(*media), h = heights.find(*media);
              // Corners are stored as fractions of the image, so without its width and height
              // nothing can be worked out and no face is expected.
              if (w == widths.end() || h == heights.end()) return;
              auto width = w->second.back().toNumber(), height = h->second.back().toNumber();
              const std::string value = text(r[2]);
              auto hash = value.find('#');
              if (hash == std::string::npos || !width || !height || *width <= 0 || *height <= 0) return;
              std::optional<std::int64_t> tag;
              try {
                size_t used = 0;
                tag = std::stoll(value.substr(0, hash), &used);
                // The number must fill the text up to the first "#". stoll alone would accept
                // "12a" as 12.
                if (used != hash) return;
              } catch (const std::exception&) {
                return;
              }
              std::string rect = value.substr(hash + 1);
              // Cuts off whatever follows a second "#", so "12#40,20,140,120#x" leaves tag 12 and
              // "40,20,140,120".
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
              const Place& place = placeOf(*tag);
              const bool person = place.ns == Namespace::person && place.path != 0;
              const bool rejected = place.ns == Namespace::rejectedFace && place.depth > 0;
              // Tag 0 is a face without a name: it is expected in the catalog but linked to
              // nobody. Any other tag must be a person or lie below the rejected faces, or the
              // entry is not taken for a face.
              if (!person && !rejected && *tag != 0) return;
              double x1 = n[0], y1 = n[1], x2 = n[2], y2 = n[3];
              // A left or top edge outside the image goes back to 0, and the right and bottom
              // edges are raised to at least the left and top ones. So the width and height of a
              // face are not negative.
              if (x1 < 0 || x1 > *width) x1 = 0;
              if (y1 < 0 || y1 > *height) y1 = 0;
              if (x2 < x1) x2 = x1;
              if (y2 < y1) y2 = y1;
              // In an image of 400 by 200, the corners 40,20 and 140,120 become 0.1, 0.1, 0.35 and
              // 0.6.
              const double want[4] = {x1 / *width, y1 / *height, x2 / *width, y2 / *height};
              auto f = faces.find(*faceID);
              // The face keeps the number of its organizer entry, so it is looked up by that. It
              // must belong to the same image and not have been claimed by an earlier row.
              bool kept = f != faces.end() && f->second.image.integer() == media && !f->second.expected;
              // Marked even if the face turns out to differ, so that one changed face is not
              // reported a second time as surplus.
              if (f != faces.end()) f->second.expected = true;
              if (kept) {
                const Value* got[4] = {&f->second.tl_x, &f->second.tl_y, &f->second.br_x, &f->second.br_y};
                // A missing corner is read as -1, which cannot match, as the wanted fractions are
                // zero or more.
                for (int i = 0; i < 4; ++i) kept = kept && std::abs(got[i]->toNumber().value_or(-1) - want[i]) < 1e-9;
                kept = kept && (f->second.ignored.toNumber() == 1.0) == rejected;
              }
              expect(kFaces, kept, pathOf(*media), f == faces.end() ? "a face is missing" : "a face differs");
              // The link is expected even when the face itself is missing, so a lost face of a
              // person counts under both kinds.
              if (person) ++facePeople[{*faceID, place.path}].first;
            });
    for (const auto& [id, face] : faces)
      if (!face.expected) added(kFaces, pathOf(face.image.integer().value_or(0)), "a face the organizer catalog does not hold");
    for (const auto& [key, n] : facePeople) {
      auto f = faces.find(key.first);
      const std::string where = pathOf(f == faces.end() ? 0 : f->second.image.integer().value_or(0));
      const std::string path = keywordPaths_.text(key.second);
      for (std::int64_t i = 0; i < n.first; ++i) expect(kFacePeople, i < n.second, where, "a face is not linked to " + path);
      for (std::int64_t i = n.first; i < n.second; ++i)
        added(kFacePeople, where, "a face is linked to " + path + ", which the organizer catalog does not say");
    }
  }

  void checkAlbums() {
    auto catalogAlbums = catalogPaths("SELECT id_local, parent, name, '' FROM KxLibraryCollection", albumPaths_);
    std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> albums;
    for (const auto& [id, tag] : tags_) {
      const Place& p = placeOf(id);
      if (p.ns == Namespace::collection && p.path != 0) ++albums[p.path].first;
    }
    for (const auto& [id, path] : catalogAlbums) ++albums[path.first].second;
    auto name = [&](std::int64_t path) { return albumPaths_.text(path); };
    compareCounts(kAlbums, albums, name, "no such album", "an album the organizer catalog does not hold");

    // (album path, medium, position) -> (organizer, catalog)
    std::map<std::tuple<std::int64_t, std::int64_t, std::string>, std::pair<std::int64_t, std::int64_t>> members;
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    eachRow(source_, "SELECT tag_id, media_id, media_index FROM tag_to_media_table", [&](const std::vector<Value>& r) {
      auto tag = r[0].integer(), media = r[1].integer();
      if (!tag || !media || !arrived(*media)) return;
      const Place& p = placeOf(*tag);
      if (p.ns != Namespace::collection || p.path == 0 || !seen.insert({*tag, *media}).second) return;
      auto index = r[2].toNumber();
      // Organizer positions start at 0 and the catalog's at 1, so index 4 is looked for as "5".
      // The position is part of the key as text, which means both sides have to be written alike.
      // Without an index, or with a negative one, "z" is expected.
      ++members[{p.path, *media, index && *index >= 0 ? Value(*index + 1).toString() : "z"}].first;
    });
    eachRow(catalog_, "SELECT collection, image, positionInCollection FROM KxLibraryCollectionImage",
            [&](const std::vector<Value>& r) {
              auto c = catalogAlbums.find(r[0].integer().value_or(0));
              if (c == catalogAlbums.end()) {
                added(kAlbumMembers, pathOf(r[1].integer().value_or(0)), "in an album the catalog does not hold");
                return;
              }
              ++members[{c->second.first, r[1].integer().value_or(0), r[2].toString()}].second;
            });
    // Position is part of the key, so a medium at the wrong place in the right album gives two
    // differences: missing at one position and added at the other.
    for (const auto& [key, n] : members) {
      checkCancel();
      const auto& [path, media, position] = key;
      for (std::int64_t i = 0; i < n.first; ++i)
        expect(kAlbumMembers, i < n.second, pathOf(media), "not in " + name(path) + " at " + position);
      for (std::int64_t i = n.first; i < n.second; ++i)
        added(kAlbumMembers, pathOf(media), "in " + name(path) + " at " + position + ", which the organizer catalog does not say");
    }
  }

  // A stack keeps its converted members that lie in its first member's folder, in order;
  // a medium kept in one stack opens or joins no later one; a stack needs two members.
  void checkStacks() {
    std::vector<std::vector<std::int64_t>> expected;
    // Shared by both tables. Media stacks are read first and so have first claim on a medium that
    // is also in a version stack.
    std::unordered_set<std::int64_t> taken;
    for (const char* table : {"media_stack_to_media_table", "version_stack_to_media_table"}) {
      std::optional<std::int64_t> current;
      std::vector<std::int64_t> members;
      std::unordered_set<std::int64_t> inMembers;
      std::string folder;
      // Takes members out of play only if the stack has at least two. The single member of a stack
      // that falls away stays free to join a later one.
      auto close = [&] {
        if (members.size() > 1) {
          taken.insert(members.begin(), members.end());
          expected.push_back(members);
        }
        members.clear();
        inMembers.clear();
      };
      eachRow(source_, std::string("SELECT stack_tag_id, media_id FROM ") + table + " ORDER BY stack_tag_id, media_index",
              [&](const std::vector<Value>& r) {
                auto stack = r[0].integer(), media = r[1].integer();
                if (!stack || !media || !arrived(*media)) return;
                // The rows are sorted by stack, so a new number means the previous stack is
                // complete. Before the first row there is none, and close() then has nothing to
                // do.
                if (stack != current) {
                  close();
                  current = stack;
                }
                if (taken.count(*media) || inMembers.count(*media)) return;
                // Uses the path as stored, without drive or mapping, so a moved volume does not
                // change which media share a folder. With A and C in "/a/" and B in "/b/", the
                // stack A, B, C is expected as A, C.
                const std::string f = parentFolder(media_[*media].stored);
                if (members.empty()) folder = f;
                else if (f != folder) return;
                members.push_back(*media);
                inMembers.insert(*media);
              });
      // No further row follows the last stack to complete it.
      close();
    }
    // The catalog's stacks in their order, and where each image lies in them.
    std::map<std::int64_t, std::vector<std::int64_t>> stacks;
    eachRow(catalog_, "SELECT stack, image FROM KxLibraryFolderStackImage ORDER BY stack, position",
            [&](const std::vector<Value>& r) { stacks[r[0].integer().value_or(0)].push_back(r[1].integer().value_or(0)); });
    std::unordered_map<std::int64_t, std::pair<std::int64_t, size_t>> placeInCatalog;
    std::unordered_set<std::int64_t> doubled;
    for (const auto& [stack, images] : stacks)
      for (size_t i = 0; i < images.size(); ++i)
        if (!placeInCatalog.try_emplace(images[i], stack, i).second) doubled.insert(images[i]);
    // Each member is kept when it lies at its place in the catalog's stack that begins
    // with the organizer stack's first member.
    std::unordered_set<std::int64_t> matched;
    for (const auto& want : expected) {
      checkCancel();
      auto first = placeInCatalog.find(want.front());
      // The stack is found through its first member, which has to be first in the catalog too. If
      // it is not, all members count as misplaced.
      const bool opens = first != placeInCatalog.end() && first->second.second == 0;
      const std::vector<std::int64_t>* got = opens ? &stacks[first->second.first] : nullptr;
      for (size_t i = 0; i < want.size(); ++i) {
        // Expected A, C, D against a catalog stack A, D: A is kept, C is not at place 2, and D is
        // not at place 3. D stays unmatched and is listed below once more as added.
        const bool kept = got && i < got->size() && (*got)[i] == want[i] && !doubled.count(want[i]);
        if (kept) matched.insert(want[i]);
        expect(kStackMembers, kept, pathOf(want[i]),
               "not at place " + std::to_string(i + 1) + " of its stack with " + pathOf(want.front()));
      }
    }
    for (const auto& [stack, images] : stacks)
      for (auto image : images)
        if (!matched.count(image)) added(kStackMembers, pathOf(image), "in a stack or at a place the organizer catalog does not give");
  }

  KxSQLiteDatabase& source_;
  KxSQLiteDatabase& catalog_;
  std::string sourcePath_;
  AuditOptions options_;
  AuditResult result_;
  std::vector<FactDifference> differences_[kKindCount];
  // All rows of the organizer's media table, which may be more than the entries of media_.
  std::int64_t mediaRows_ = 0;
  std::unordered_map<std::int64_t, SourceMedium> media_;
  std::unordered_map<std::int64_t, Image> images_;
  // No entry means the file was not asked for yet; an entry without a value means there is nothing
  // to learn from it.
  std::unordered_map<std::int64_t, std::optional<FileFacts>> fileFacts_;
  std::unordered_map<std::int64_t, Tag> tags_;
  std::map<Namespace, std::int64_t> namespaceIDs_;
  std::unordered_map<std::int64_t, Place> places_;
  // The tags of the climb under way in placeOf, and empty between calls.
  std::unordered_set<std::int64_t> climbing_;
  std::optional<std::int64_t> viiv_;
  // Each table takes in names from both catalogs, which is what makes comparing path numbers
  // meaningful.
  PathTable keywordPaths_, albumPaths_;
  std::unordered_map<std::int64_t, std::pair<std::int64_t, bool>> catalogKeywords_;
  std::optional<std::unordered_set<std::int64_t>> keywordRoots_;
  std::map<std::string, std::string> volumeFolders_;
  std::vector<std::pair<std::string, std::string>> moves_;
};

}  // namespace

AuditResult auditConversion(const std::string& sourcePath, const std::string& catalogPath, const AuditOptions& options) {
  KxSQLiteDatabase source(sourcePath, host::OpenMode::readOnly);
  KxSQLiteDatabase catalog(catalogPath, host::OpenMode::readOnly);
  if (options.cancel) {
    // Both databases are given the flag too, since checkCancel is reached only between rows and a
    // slow query may take long to give its first one.
    source.interruptWhen(options.cancel);
    catalog.interruptWhen(options.cancel);
  }
  try {
    // Asks for a table a foreign file would not have, so that a wrong path is answered with a
    // plain sentence and not with an SQL error from the middle of the audit.
    source.firstRow("SELECT count( * ) FROM media_table");
  } catch (const ScriptError&) {
    throw ScriptError(sourcePath + " is not an organizer catalog");
  }
  try {
    catalog.firstRow("SELECT count( * ) FROM KxConversionLedger");
  } catch (const ScriptError&) {
    throw ScriptError(catalogPath + " is not a Tolvane catalog made by this version's conversion");
  }
  try {
    return Audit(source, catalog, sourcePath, options).run();
  } catch (const ScriptError&) {
    // A query broken off by the flag comes up as a ScriptError. Turning it into AuditCanceled
    // gives the caller the same answer as a cancel noticed between rows; other errors pass on
    // unchanged.
    if (options.cancel && options.cancel->load()) throw AuditCanceled();
    throw;
  }
}

}  // namespace varnholt::tools
