/*
 * Builds a synthetic organizer catalog in SQLite and, when a files folder is given, matching small
 * image files on disk. makeSampleCatalog reserves a temporary file beside the target, lets
 * Generator fill it in one transaction, adds the indexes, and links the result into place.
 * Generator makes descriptions, volumes and tags first, then hand-made media, then random media
 * until the requested count is reached. Every random choice comes from one seeded Rng, so the
 * order of draws is part of the result. Cleanup undoes the work unless commit() is reached.
 */
#include "tools/SampleCatalog.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "host/script/ScriptError.h"
#include "tools/OrganizerSchema.h"
#include "tools/SampleImageFile.h"

namespace fs = std::filesystem;

namespace varnholt::tools {
namespace {

using host::ScriptError;

// splitmix64: tiny, fast and the same everywhere, unlike std:: distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // The state moves on by a fixed odd step, so it visits all 2^64 values before repeating. The
  // shifts and multiplications only scramble the returned copy and never feed back into the state.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An n of 0 returns 0 without a draw, which avoids a division by zero and leaves the sequence
  // where it was.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Both ends are included and hi must not be below lo. For range(2, 9) the width is 8, below(8)
  // gives 0 to 7, and the result is 2 to 9.
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  // True with probability perMille / 1000.
  bool chance(unsigned perMille) { return below(1000) < perMille; }
  // Dropping 11 bits leaves 53, which a double holds exactly. Scaling by 2^-53 gives a value from
  // 0 up to, but not including, 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  template <class T>
  const T& pick(const std::vector<T>& list) {
    // The list must not be empty: below(0) returns 0, and list[0] would then read past the end.
    return list[static_cast<size_t>(below(list.size()))];
  }

 private:
  std::uint64_t state_;
};

// ---- SQLite, written through prepared statements only ----

struct Null {};
using Cell = std::variant<Null, std::int64_t, double, std::string>;

// Owns one SQLite connection and turns SQLite errors into ScriptError. Copying is disabled because
// two owners would close the same handle twice.
class Database {
 public:
  explicit Database(const std::string& path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails, and the message belongs to it,
      // so the text is copied before the handle is closed. The destructor does not run for a
      // constructor that throws, hence the close here.
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw ScriptError("cannot create the sample catalog " + path + ": " + message);
    }
  }
  ~Database() { close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The error text is allocated by SQLite. It is copied into a string first and then released
      // with sqlite3_free, which accepts null.
      std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw ScriptError(message + " in " + sql);
    }
  }
  void close() {
    // sqlite3_close refuses with SQLITE_BUSY while prepared statements exist, so every Insert on
    // this connection must be destroyed first. Setting db_ to null afterwards makes a second call,
    // such as the destructor's, do nothing.
    if (db_ && sqlite3_close(db_) != SQLITE_OK) throw ScriptError("cannot close the sample catalog " + path_);
    db_ = nullptr;
  }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

// One prepared INSERT, used again for every row of its table. It borrows the connection from
// Database and must be destroyed before that is closed. The SQL text is kept for error messages.
class Insert {
 public:
  Insert(Database& db, std::string sql) : db_(db.handle()), sql_(std::move(sql)) {
    if (sqlite3_prepare_v2(db_, sql_.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
      throw ScriptError(std::string(sqlite3_errmsg(db_)) + " in " + sql_);
  }
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  template <class... Args>
  void row(const Args&... args) {
    // SQLite numbers parameters from 1, so the index is raised before each bind. The comma fold
    // runs left to right, which ties the first argument to the first question mark. Callers pass
    // one argument per question mark, since bindings survive a reset and a skipped one would keep
    // the previous row's value.
    int index = 0;
    (bind(++index, args), ...);
    int rc = sqlite3_step(stmt_);
    // The reset comes before the check so that the statement is ready for another row in either
    // case. It does not clear the error of the failed step, so sqlite3_errmsg still describes it.
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) throw ScriptError(std::string(sqlite3_errmsg(db_)) + " in " + sql_);
  }

 private:
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, int v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void bind(int i, const std::string& v) {
    // SQLITE_STATIC tells SQLite not to copy the text. That works because the arguments of row()
    // outlive the step inside it; a bind whose step came later would need SQLITE_TRANSIENT.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void bind(int i, const char* v) { sqlite3_bind_text(stmt_, i, v, -1, SQLITE_STATIC); }
  void bind(int i, Null) { sqlite3_bind_null(stmt_, i); }
  void bind(int i, const Cell& v) {
    // The visit calls the overload for the type held: Null becomes SQL NULL, and numbers and text
    // keep their own kind. This is how a rating can be stored as 4 or as 2.5 through the same
    // statement.
    std::visit([&](const auto& x) { bind(i, x); }, v);
  }
  template <class T>
  void bind(int i, const std::optional<T>& v) {
    if (v) bind(i, *v);
    else sqlite3_bind_null(stmt_, i);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
};

// Created after the rows are in: building an index once is far cheaper than keeping it up.
constexpr const char* kIndexes = R"(
CREATE INDEX media_table_volume_id_index ON media_table( volume_id );
CREATE INDEX media_to_metadata_media_id_index ON media_to_metadata_table( media_id );
CREATE INDEX media_to_metadata_metadata_id_index ON media_to_metadata_table( metadata_id );
CREATE UNIQUE INDEX metadata_description_identifier_index ON metadata_description_table( identifier );
CREATE INDEX metadata_integer_description_id_index ON metadata_integer_table( description_id );
CREATE INDEX metadata_date_time_description_id_index ON metadata_date_time_table( description_id );
CREATE INDEX metadata_string_description_id_index ON metadata_string_table( description_id );
CREATE INDEX metadata_decimal_description_id_index ON metadata_decimal_table( description_id );
CREATE INDEX tag_table_parent_id_index ON tag_table( parent_id );
CREATE INDEX tag_to_media_tag_id_index ON tag_to_media_table( tag_id );
CREATE INDEX tag_to_media_media_id_index ON tag_to_media_table( media_id );
CREATE INDEX media_stack_stack_tag_id_index ON media_stack_to_media_table( stack_tag_id );
CREATE INDEX media_stack_media_id_index ON media_stack_to_media_table( media_id );
CREATE INDEX version_stack_stack_tag_id_index ON version_stack_to_media_table( stack_tag_id );
CREATE INDEX version_stack_media_id_index ON version_stack_to_media_table( media_id );
)";

// ---- what a medium carries ----

enum class FileKind { none, jpeg, damaged, empty, folder, missing };

// Kept as raw text rather than as numbers, so that malformed values can be stored exactly as
// written.
struct Face {
  std::string value;  // the stored "tag#x1,y1,x2,y2" text, malformed or not
};

// An empty index is stored as SQL NULL in media_index. Keywords and people are linked that way,
// while album links usually carry a position.
struct TagLink {
  std::int64_t tag;
  std::optional<std::int64_t> index;
};

// Everything write() needs for one media row. An empty optional produces no metadata row at all,
// which differs from a stored zero or an empty string.
struct Medium {
  int volume = 0;  // index into the volume list
  std::optional<std::string> path;
  std::string mime;
  std::optional<std::int64_t> fileSize, width, height, duration, iso;
  std::vector<Cell> ratings;  // usually one; two show that a later value overrides
  std::optional<std::string> createDate, fileDate, caption, make;
  std::optional<double> latitude, longitude;
  std::vector<Face> faces;
  std::vector<TagLink> tags;
  FileKind file = FileKind::none;
  bool duplicate = false;  // repeats an earlier row's volume and path on purpose
  int orientation = 1;
  std::string exifDate;
  // Filled by prepareFile or prepareMountedFile. writeFile uses these bytes as they are when they
  // are present, so the size stored in the catalog and the size on disk agree.
  std::vector<unsigned char> bytes;  // the file's content, made before the size is stored
};

// One volume row together with data that only the generator uses. label, base, folders, weight,
// mountFolder and files never reach volume_table.
struct Volume {
  std::int64_t id;
  const char* type;
  Cell drive, serial, description;
  std::string label;        // what the organizer shows for an offline volume
  std::string base;         // first folders of its media paths
  std::vector<std::string> folders;
  unsigned weight = 0;      // share of generated media
  std::string mountFolder;  // removable and optical volumes, with files: where their files lie now
  std::int64_t files = 0;
};

const char* const kBuiltin = "builtin_drive";
const char* const kNetwork = "network_drive";
const char* const kRemovable = "removable_drive";
const char* const kOptical = "optical_drive";

// A folder name for a volume label: letters, digits, blanks, '-' and '_' kept.
std::string folderName(const std::string& label) {
  // The cast to unsigned char is required because isalnum is undefined for negative values, which
  // bytes above 127 are where char is signed. The label "E:" becomes "E_".
  std::string out;
  for (char ch : label)
    out += (std::isalnum(static_cast<unsigned char>(ch)) || ch == ' ' || ch == '-' || ch == '_') ? ch : '_';
  return out;
}

// Null and numeric cells read as an empty string, so a NULL column and a column holding "" are
// treated alike when a label is chosen.
std::string text(const Cell& c) { return std::holds_alternative<std::string>(c) ? std::get<std::string>(c) : ""; }

// Changes ASCII letters only and ignores the locale, which is enough for MIME types: "IMAGE/JPEG"
// becomes "image/jpeg", while UTF-8 bytes pass through untouched.
std::string lower(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// With fields in their normal ranges the result has 15 characters: 2010, 3, 15, 14, 25, 30 gives
// "20100315T142530". exifDate depends on that length.
std::string compactDate(int y, int mo, int d, int h, int mi, int s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", y, mo, d, h, mi, s);
  return buf;
}

std::string exifDate(const std::string& compact) {
  // Only the length is checked. "20100315T142530" becomes "2010:03:15 14:25:30", with the T at
  // position 8 skipped; a text of another length, such as the badly formed sample dates, gives an
  // empty string.
  if (compact.size() != 15) return "";
  return compact.substr(0, 4) + ":" + compact.substr(4, 2) + ":" + compact.substr(6, 2) + " " +
         compact.substr(9, 2) + ":" + compact.substr(11, 2) + ":" + compact.substr(13, 2);
}

// The slash stays in the result: "/a/b.jpg" gives "/a/", and "/IMG_root.JPG" gives "/". A path
// ending in a slash is its own parent, and a name without a slash gives an empty string.
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Removes what a failed run made: the temporary catalog and the files written.
class Cleanup {
 public:
  // Runs on every way out of makeSampleCatalog. Errors go into an error_code that is ignored, so a
  // file that cannot be removed does not replace the exception already on its way.
  ~Cleanup() {
    if (committed_) return;
    std::error_code ec;
    if (!tempCatalog_.empty()) fs::remove(tempCatalog_, ec);
    if (!filesDir_.empty()) {
      if (createdFilesDir_) {
        fs::remove_all(filesDir_, ec);
      } else {
        // A folder that existed before the run stays and only its contents go. prepareFilesDir
        // found it empty, so what lies in it now was put there during this run.
        for (const auto& entry : fs::directory_iterator(filesDir_, ec)) fs::remove_all(entry.path(), ec);
      }
    }
  }
  void commit() { committed_ = true; }
  std::string tempCatalog_;
  fs::path filesDir_;
  bool createdFilesDir_ = false;

 private:
  bool committed_ = false;
};

// Holds the whole state of one run: the statements, the id counters, the ids of named tags and
// volumes, and the summary. It is built for a single call of run(). The options are held by
// reference and must outlive it.
class Generator {
 public:
  Generator(Database& db, const SampleOptions& options, const std::string& filesRoot)
      : db_(db), options_(options), rng_(options.seed), filesRoot_(filesRoot) {}

  SampleSummary run() {
    // The order of these calls matters. Statements can only be prepared once the tables exist,
    // media refer to descriptions, volumes and tags by id, and makeGenerated fills whatever room
    // makeShowcase has left. Swapping steps also shifts the random sequence and so changes the
    // catalog for a given seed.
    db_.exec(kOrganizerSchema);
    prepare();
    makeDescriptions();
    makeVolumes();
    makeTags();
    makeShowcase();
    makeGenerated();
    // Counts distinct pairs of volume and parent folder, so the same folder text on two volumes
    // counts twice.
    summary_.folders = static_cast<std::int64_t>(folders_.size());
    summary_.filesRoot = filesRoot_;
    return summary_;
  }

 private:
  // ---- statements ----
  void prepare() {
    volumeInsert_ = std::make_unique<Insert>(
        db_, "INSERT INTO volume_table( id, type, drive_path_if_builtin, serial, description ) VALUES( ?, ?, ?, ?, ? )");
    mediaInsert_ = std::make_unique<Insert>(
        db_, "INSERT INTO media_table( id, volume_id, full_filepath, mime_type ) VALUES( ?, ?, ?, ? )");
    linkInsert_ = std::make_unique<Insert>(
        db_, "INSERT INTO media_to_metadata_table( media_id, metadata_id ) VALUES( ?, ? )");
    descriptionInsert_ = std::make_unique<Insert>(
        db_, "INSERT INTO metadata_description_table( id, identifier ) VALUES( ?, ? )");
    // The position in this list is the index that addValue uses, so it must match the numbers of
    // the Table enum: integer 0, date and time 1, string 2, decimal 3.
    for (const char* table : {"metadata_integer_table", "metadata_date_time_table", "metadata_string_table",
                              "metadata_decimal_table"})
      valueInserts_.push_back(std::make_unique<Insert>(
          db_, std::string("INSERT INTO ") + table + "( id, description_id, value ) VALUES( ?, ?, ? )"));
    tagInsert_ = std::make_unique<Insert>(
        db_, "INSERT INTO tag_table( id, parent_id, name, type_name ) VALUES( ?, ?, ?, ? )");
    tagLinkInsert_ = std::make_unique<Insert>(
        db_, "INSERT INTO tag_to_media_table( media_id, tag_id, media_index ) VALUES( ?, ?, ? )");
    mediaStackInsert_ = std::make_unique<Insert>(
        db_, "INSERT INTO media_stack_to_media_table( media_id, stack_tag_id, media_index ) VALUES( ?, ?, ? )");
    versionStackInsert_ = std::make_unique<Insert>(
        db_, "INSERT INTO version_stack_to_media_table( media_id, stack_tag_id, media_index ) VALUES( ?, ?, ? )");
  }

  // ---- metadata descriptions: ids are deliberately not in the order the converter asks ----
  enum Table { integer = 0, dateTime = 1, string = 2, decimal = 3 };
  // Where values of one identifier go: the id of the description row and the value table that
  // holds them.
  struct Description {
    std::int64_t id;
    Table table;
  };
  void makeDescriptions() {
    const std::pair<const char*, Table> list[] = {
        {"exif:Make", string},          {"qvl:FileSize", integer},       {"tiff:ImageHeight", integer},
        {"tiff:ImageWidth", integer},   {"xmp:Rating", integer},         {"exif:ISOSpeedRatings", integer},
        {"xmp:CreateDate", dateTime},   {"qvl:FileDate", dateTime},      {"xmpDM:Duration", integer},
        {"qvl:FaceData", string},       {"tiff:ImageDescription", string}, {"exif:GPSLatitude", decimal},
        {"exif:GPSLongitude", decimal}, {"exif:ExposureTime", decimal},
    };
    // Ids start at 3 and rise by 2, so exif:Make gets 3, qvl:FileSize 5 and tiff:ImageHeight 7. A
    // reader has to look identifiers up instead of assuming that ids start at 1 or have no gaps.
    std::int64_t id = 3;
    for (const auto& [name, table] : list) {
      descriptionInsert_->row(id, name);
      descriptions_[name] = {id, table};
      id += 2;
    }
  }

  // Value ids are unique across the four value tables: a link names a row of exactly one.
  std::int64_t addValue(const char* identifier, const Cell& value) {
    // at() throws for an identifier that makeDescriptions did not register, so a misspelt name
    // stops the run instead of creating a stray row.
    const Description& d = descriptions_.at(identifier);
    std::int64_t id = nextValueId_++;
    // The table follows from the identifier and not from the type of the value. A rating of 2.5
    // therefore lands in the integer table, where SQLite keeps it as a real number because it
    // cannot be turned into an integer without loss.
    valueInserts_[d.table]->row(id, d.id, value);
    return id;
  }
  void link(std::int64_t media, std::int64_t valueId) { linkInsert_->row(media, valueId); }
  void addLinkedValue(std::int64_t media, const char* identifier, const Cell& value) {
    link(media, addValue(identifier, value));
  }
  // Repeated values (ratings, camera makes) share one value row, as the organizer keeps them.
  void addSharedValue(std::int64_t media, const char* identifier, const Cell& value) {
    // The key joins identifier, variant index and text, separated by a control character. The
    // index keeps kinds apart that look alike as text: Null and an empty string both give "". An
    // integer rating of 4 has index 1 and text "4".
    std::string key = std::string(identifier) + "\x1f" + std::to_string(value.index()) + "\x1f" +
                      std::visit([](const auto& x) -> std::string {
                        using T = std::decay_t<decltype(x)>;
                        if constexpr (std::is_same_v<T, Null>) return "";
                        else if constexpr (std::is_same_v<T, std::string>) return x;
                        else return std::to_string(x);
                      }, value);
    auto it = sharedValues_.find(key);
    // The value row is written only when a key is first seen. Later media just get another link to
    // the same row.
    if (it == sharedValues_.end()) it = sharedValues_.emplace(key, addValue(identifier, value)).first;
    link(media, it->second);
  }

  // ---- volumes ----
  void makeVolumes() {
    // With files, the boot volume's media paths start with the real files folder, so the catalog
    // points at files that exist. Without files a fixed example folder is used.
    const std::string boot = filesRoot_.empty() ? "/home/anna/Pictures" : filesRoot_;
    auto add = [&](const char* type, Cell drive, Cell serial, Cell description, std::string base, unsigned weight) {
      // A volume's id is its position plus one, while add returns the position. The v... members
      // are therefore indexes into volumes_ and not database ids: vC_ is 0 and its row has id 1.
      Volume v{static_cast<std::int64_t>(volumes_.size()) + 1, type, std::move(drive), std::move(serial),
               std::move(description), "", std::move(base), {}, weight, {}, 0};
      volumes_.push_back(std::move(v));
      return static_cast<int>(volumes_.size()) - 1;
    };
    vC_ = add(kBuiltin, "c:", Null{}, "Local Disk", "/Users/Anna/Pictures", 44);
    // The weights add up to 98 by default, so this volume gets about 15 in 98 of the generated
    // media. With mostlyOnThisMachine the total is 683, and its share rises to about 88 percent.
    vBoot_ = add(kBuiltin, "/", Null{}, "Macintosh HD", boot, options_.mostlyOnThisMachine ? 600 : 15);
    vMount_ = add(kBuiltin, "/Volumes/Photos", "7A1F-22C0", "Photos", "/Users/anna/Pictures", 8);
    // The same drive as the first volume, spelled with a capital letter. One showcase path is
    // stored on both, which gives one file two catalog rows on different volumes.
    vCUpper_ = add(kBuiltin, "C:", Null{}, "Local Disk", "/Users/Anna/Pictures", 1);
    vNoDrive_ = add(kBuiltin, Null{}, Null{}, Null{}, "/Users/anna/Pictures", 2);
    vShare_ = add(kNetwork, Null{}, "//server/share", "Family share", "/Photos/Family", 9);
    vNas_ = add(kNetwork, Null{}, "//nas.local/Family Photos", Null{}, "/Archive", 4);
    vNoSerial_ = add(kNetwork, Null{}, Null{}, "Old NAS", "//oldnas/photos", 1);
    vDvd_ = add(kRemovable, "D:", "DVD-2009-07", "Holiday DVD", "/DCIM/100CANON", 3);
    vSerialOnly_ = add(kRemovable, Null{}, "1234-ABCD", "", "/DCIM/101MSDCF", 3);
    vDriveOnly_ = add(kRemovable, "E:", "", "", "/Photos", 2);
    vNothing_ = add(kRemovable, Null{}, Null{}, Null{}, "/DCIM/100OLYMP", 2);
    // A weight of 0 means pickVolume never chooses it, and the showcase puts nothing on it either,
    // so its row stays without media.
    vNoMedia_ = add(kRemovable, "F:", "EMPTY-CARD", "Empty card", "/DCIM", 0);
    vSerialNoDescription_ = add(kRemovable, Null{}, "SD-CARD-7", Null{}, "/DCIM/102NIKON", 2);
    vOptical_ = add(kOptical, "G:", "CD-1999", "Old CD", "/Pictures", 2);

    for (auto& v : volumes_) {
      volumeInsert_->row(v.id, v.type, v.drive, v.serial, v.description);
      ++summary_.volumes;
      // Taken as a string_view so that the comparisons below look at the characters. Comparing the
      // two const char pointers directly would compare addresses.
      std::string_view type = v.type;
      if (type == kBuiltin) ++summary_.builtinVolumes;
      else if (type == kNetwork) ++summary_.networkVolumes;
      else if (type == kRemovable) ++summary_.removableVolumes;
      else ++summary_.otherVolumes;
      if (type == kRemovable || type == kOptical) {
        // The first non-empty text of description, serial and drive wins. "Holiday DVD" is taken
        // from a description, "1234-ABCD" from a serial because the description is empty, and "E:"
        // from a drive. With none of them the label is "Unknown Volume".
        if (!text(v.description).empty()) v.label = text(v.description);
        else if (!text(v.serial).empty()) v.label = text(v.serial);
        else if (!text(v.drive).empty()) v.label = text(v.drive);
        else v.label = "Unknown Volume";
      }
      // With files, the volumes the organizer cannot reach are mounted somewhere else now.
      if (!filesRoot_.empty() && !v.label.empty()) v.mountFolder = filesRoot_ + "/Volumes/" + folderName(v.label);
      makeFolders(v);
    }
    for (size_t i = 0; i < volumes_.size(); ++i) totalWeight_ += volumes_[i].weight;
  }

  // Leaf folders of generated media: year / dated event, sometimes one level deeper.
  void makeFolders(Volume& v) {
    static const std::vector<std::string> events = {
        "Birthday", "Beach", "Christmas", "Garden", "Hiking", "Wedding", "Zoo", "Concert", "School", "Snow",
        "City trip", "Family", "Lake", "Bikes", "Harbour", "Market", "Museum", "Picnic", "Autumn", "Kids"};
    const double n = static_cast<double>(std::max<std::int64_t>(options_.media, 1));
    // Grows with the square root of the media count and with the weight, but never falls below 2.
    // For 10,000 media, weight 44 gives 100 * 44 / 25 = 176 folders and weight 1 gives 4. The
    // minimum also means that rng_.pick never meets an empty list.
    const auto count = static_cast<size_t>(std::max(2.0, std::sqrt(n) * v.weight / 25.0));
    for (size_t i = 0; i < count; ++i) {
      int year = static_cast<int>(rng_.range(2001, 2014));
      char event[96];
      std::snprintf(event, sizeof event, "%d-%02d-%02d %s", year, static_cast<int>(rng_.range(1, 12)),
                    static_cast<int>(rng_.range(1, 28)), rng_.pick(events).c_str());
      // Each folder ends with a slash, and makeGenerated relies on that when it appends the file
      // name directly. An example is "/Users/Anna/Pictures/2010/2010-03-15 Beach/".
      std::string folder = v.base + "/" + std::to_string(year) + "/" + event + "/";
      // One folder in five gets a further level, divided evenly between the two names.
      if (rng_.chance(200)) folder += rng_.chance(500) ? "Selects/" : "Raw/";
      v.folders.push_back(folder);
    }
  }

  // ---- tags ----
  std::int64_t tag(std::int64_t parent, const std::string& name, const char* type) {
    // Tag ids are handed out in call order from one counter that namespaces, keywords, people,
    // albums and stacks share. A parent must be created before its children, because its id is
    // passed in; 0 marks a tag at the top.
    std::int64_t id = nextTagId_++;
    tagInsert_->row(id, parent, name, type);
    ++summary_.tags;
    return id;
  }

  void makeTags() {
    // Namespaces first; stack tags get ids of their own range at the end.
    std::int64_t user = tag(0, "user_ns", "namespace");
    std::int64_t person = tag(0, "person_ns", "namespace");
    std::int64_t collection = tag(0, "collection_ns", "namespace");
    std::int64_t rejected = tag(0, "rejected_face_ns", "namespace");
    hiddenNs_ = tag(0, "hidden_ns", "namespace");
    mediaStackNs_ = tag(0, "media_stack_ns", "namespace");
    versionStackNs_ = tag(0, "version_stack_ns", "namespace");

    auto keyword = [&](std::int64_t parent, const std::string& name) {
      ++summary_.keywords;
      std::int64_t id = tag(parent, name, "user_keyword");
      // Recorded so that makeGenerated can pick from all keywords, the hand-made and the generated
      // ones alike. Namespaces are not recorded and so are never drawn as keywords.
      keywordIds_.push_back(id);
      return id;
    };
    std::int64_t places = keyword(user, "Places");
    std::int64_t europe = keyword(places, "Europe");
    std::int64_t italy = keyword(europe, "Italy");
    kwRome_ = keyword(italy, "Rome");
    std::int64_t norway = keyword(europe, "Norway");
    kwOslo_ = keyword(norway, "Oslo");
    std::int64_t events = keyword(user, "Events");
    kwBirthday_ = keyword(events, "Birthday");
    keyword(events, "Party");
    std::int64_t nature = keyword(user, "Nature");
    kwBeach_ = keyword(nature, "Beach");
    keyword(nature, "Mountains");
    kwCafe_ = keyword(user, "Café Müller");
    kwQuote_ = keyword(user, "Anna's \"best\"");
    keyword(user, "100% _wild_");
    std::int64_t deep = user;
    // Each round hangs the new keyword below the previous one, giving a chain eight levels deep.
    // kwDeep_ is its last link.
    for (int level = 1; level <= 8; ++level) deep = keyword(deep, "Level " + std::to_string(level));
    kwDeep_ = deep;

    auto personTag = [&](const std::string& name) {
      ++summary_.people;
      std::int64_t id = tag(person, name, "person");
      personIds_.push_back(id);
      return id;
    };
    pAnna_ = personTag("Anna");
    pBjorn_ = personTag("Björn");
    personTag("Seán O'Brien");
    personTag("李小龍");

    rejectedFace_ = tag(rejected, "Not a face", "rejected_face");

    auto album = [&](std::int64_t parent, const std::string& name, const char* type = "collection") {
      ++summary_.albums;
      std::int64_t id = tag(parent, name, type);
      albumIds_.push_back(id);
      return id;
    };
    std::int64_t trips = album(collection, "Trips");
    std::int64_t europeAlbum = album(trips, "Europe");
    alRome_ = album(europeAlbum, "Rome");
    alOslo_ = album(europeAlbum, "Oslo");
    std::int64_t family = album(collection, "Family");
    std::int64_t kids = album(family, "Kids");
    alKids2011_ = album(kids, "2011");
    album(collection, "Empty album");
    alBest_ = album(collection, "Best of");
    // Its type name differs from that of the other albums, while its child below has the ordinary
    // type. Both are counted as albums and both can receive generated media.
    alViiv_ = album(collection, "Media hub", "collection_intel_viiv");
    alViivChild_ = album(alViiv_, "Shared to TV");

    // Media linked to either of these two tags count as hidden in write(). The third tag lies one
    // level deeper and the namespace one level higher; links to those do not count.
    hiddenTag_ = tag(hiddenNs_, "Hidden", "hidden");
    privateTag_ = tag(hiddenNs_, "Private", "hidden");
    privateChild_ = tag(privateTag_, "Very private", "hidden");

    // Generated tags grow with the square root of the media count, as real trees do.
    const double n = static_cast<double>(std::max<std::int64_t>(options_.media, 1));
    // For 10,000 media this makes 150 keywords, and the loops further down make 33 people and 50
    // albums. All three are rounded down, so a very small sample may get no generated people or
    // albums.
    const auto generatedKeywords = static_cast<int>(std::sqrt(n) * 1.5);
    static const std::vector<std::string> words = {"Sunset", "Dog", "Cat", "Car", "Tree", "Flower", "River",
                                                   "Bridge", "Church", "Food", "Portrait", "Night", "Rain",
                                                   "Boat", "Train", "Castle", "Forest", "Snow", "Sky", "Sport"};
    std::vector<std::int64_t> parents = {user, places, events, nature};
    for (int i = 0; i < generatedKeywords; ++i) {
      std::int64_t parent = rng_.pick(parents);
      std::int64_t id = keyword(parent, rng_.pick(words) + " " + std::to_string(i + 1));
      // About three new keywords in ten may become parents themselves, so later ones can nest
      // below them and the tree deepens as it grows.
      if (rng_.chance(300)) parents.push_back(id);
    }
    for (int i = 0; i < static_cast<int>(std::sqrt(n) / 3); ++i) personTag("Person " + std::to_string(i + 1));
    std::vector<std::int64_t> albumParents = {collection, trips, family};
    for (int i = 0; i < static_cast<int>(std::sqrt(n) / 2); ++i) {
      std::int64_t id = album(rng_.pick(albumParents), "Album " + std::to_string(i + 1));
      if (rng_.chance(250)) albumParents.push_back(id);
    }
    // Groups (albums with children) and leaf albums both take media.
    albumNextIndex_.assign(albumIds_.size(), 0);
  }

  std::int64_t stackTag(bool version) {
    if (version) ++summary_.versionStacks;
    else ++summary_.mediaStacks;
    // The number in the name is read before tag() takes it, so it equals the id that the stack tag
    // receives.
    return tag(version ? versionStackNs_ : mediaStackNs_,
               (version ? "Version set " : "Stack ") + std::to_string(nextTagId_), version ? "version_stack" : "stack");
  }
  void stackMember(bool version, std::int64_t media, std::int64_t stack, std::int64_t index) {
    (version ? versionStackInsert_ : mediaStackInsert_)->row(media, stack, index);
  }

  // ---- media ----
  static bool isConvertibleType(const std::string& mime) {
    std::string m = lower(mime);
    return m.rfind("image/", 0) == 0 || m.rfind("video/", 0) == 0 || m == "application/vnd.kavro.dessmar";
  }

  std::int64_t nextMediaId() {
    // Returns the current counter and then moves it on. Until write() calls this, nextMediaId_ is
    // the id the next medium will get, and file names, captions and picture seeds rely on that.
    std::int64_t id = nextMediaId_;
    // Deleted media leave gaps in a catalog that has been used for years.
    nextMediaId_ += rng_.chance(30) ? rng_.range(2, 9) : 1;
    return id;
  }

  // Writes one medium with its metadata, tags and file. Returns its id.
  std::int64_t write(Medium& m) {
    const std::int64_t id = nextMediaId();
    const Volume& v = volumes_[static_cast<size_t>(m.volume)];
    const std::string_view type = v.type;

    // The file is written before any row of the medium. Broken kinds get something on disk as
    // well; only none and missing leave the disk untouched, as does a run without a files folder
    // or a medium without a path.
    if (m.file != FileKind::none && m.file != FileKind::missing && !filesRoot_.empty() && m.path) writeFile(m, id);
    // Counts files per volume for mountedVolumes(), which lists just the volumes where this is
    // above zero. The boot volume has no mount folder and is not counted here.
    if (m.file == FileKind::jpeg && !v.mountFolder.empty()) ++volumes_[static_cast<size_t>(m.volume)].files;

    mediaInsert_->row(id, v.id, m.path, m.mime);
    ++summary_.media;
    const std::string lm = lower(m.mime);
    if (lm.rfind("image/", 0) == 0) ++summary_.images;
    else if (lm.rfind("video/", 0) == 0) ++summary_.videos;
    else if (lm == "application/vnd.kavro.dessmar") ++summary_.layered;
    else ++summary_.otherTypes;
    // At most one of the three counters rises. An image on a builtin or network volume is
    // convertible, anything on a removable volume is offline whatever its type, and a builtin PDF
    // counts nowhere here. A null path or a hidden tag makes no difference to these numbers.
    if ((type == kBuiltin || type == kNetwork) && isConvertibleType(m.mime)) ++summary_.convertible;
    else if (type == kRemovable) ++summary_.offline;
    else if (type != kBuiltin && type != kNetwork) ++summary_.onUnknownVolumes;
    // Takes removable volumes only, so offlineLabels() does not list the optical one.
    if (type == kRemovable && !offlineVolumeSeen_.count(v.id)) offlineVolumeSeen_.insert(v.id);
    if (!m.path) {
      ++summary_.nullPaths;
    } else {
      // Generated names carry the media id, so only deliberate repeats share a path.
      if (m.duplicate) ++summary_.duplicates;
      // The volume id in the key keeps equal folders on different volumes apart. A path ending in
      // a slash registers itself as the folder.
      std::string parent = parentOf(*m.path);
      if (!parent.empty()) folders_.insert(std::to_string(v.id) + ":" + parent);
    }

    if (m.fileSize) addLinkedValue(id, "qvl:FileSize", *m.fileSize);
    if (m.width) addLinkedValue(id, "tiff:ImageWidth", *m.width);
    if (m.height) addLinkedValue(id, "tiff:ImageHeight", *m.height);
    // Ratings, makes and ISO speeds go through addSharedValue and may point to an older row. The
    // other values get a new row for each medium even when the content is equal.
    for (const Cell& r : m.ratings) addSharedValue(id, "xmp:Rating", r);
    if (m.duration) addLinkedValue(id, "xmpDM:Duration", *m.duration);
    if (m.createDate) addLinkedValue(id, "xmp:CreateDate", *m.createDate);
    if (m.fileDate) addLinkedValue(id, "qvl:FileDate", *m.fileDate);
    if (m.make) addSharedValue(id, "exif:Make", *m.make);
    if (m.iso) addSharedValue(id, "exif:ISOSpeedRatings", *m.iso);
    for (const Face& f : m.faces) {
      addLinkedValue(id, "qvl:FaceData", f.value);
      ++summary_.faces;
    }
    if (m.caption) {
      addLinkedValue(id, "tiff:ImageDescription", *m.caption);
      ++summary_.withCaption;
    }
    if (m.latitude) addLinkedValue(id, "exif:GPSLatitude", *m.latitude);
    if (m.longitude) addLinkedValue(id, "exif:GPSLongitude", *m.longitude);
    // Both halves are needed. A latitude alone is stored but not counted, while 0.0 and 0.0 do
    // count, because the test is for presence and not for a nonzero value.
    if (m.latitude && m.longitude) ++summary_.withGPS;

    bool hidden = false;
    for (const TagLink& t : m.tags) {
      // Links are written as listed, without removing repeats, so a tag named twice in m.tags
      // gives two rows.
      tagLinkInsert_->row(id, t.tag, t.index);
      // Gathered in a flag so that a medium with both hidden tags is counted once.
      hidden = hidden || t.tag == hiddenTag_ || t.tag == privateTag_;
    }
    if (hidden) ++summary_.hidden;
    return id;
  }

  void writeFile(const Medium& m, std::int64_t id) {
    // The boot volume's prefix is empty, so the stored path is the file's real path; a
    // mounted volume's files lie below its folder.
    const std::string& mount = volumes_[static_cast<size_t>(m.volume)].mountFolder;
    // u8path reads the text as UTF-8, which names with accents or Japanese characters depend on.
    const fs::path path = fs::u8path(mount + *m.path);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw ScriptError("cannot create the folder " + path.parent_path().string() + ": " + ec.message());
    // The path that looks like a picture becomes a directory. It counts as a broken file and
    // returns early, because opening it as a stream would fail.
    if (m.file == FileKind::folder) {
      fs::create_directory(path, ec);
      if (ec) throw ScriptError("cannot create the folder " + path.string() + ": " + ec.message());
      ++summary_.brokenFiles;
      return;
    }
    std::vector<unsigned char> bytes = m.bytes;
    // The seed mixes the medium's id with the sample's seed, the same formula the prepare methods
    // use, so a picture depends only on those two and on its own properties. Absent sizes fall
    // back to 16.
    SampleJpeg picture{static_cast<int>(m.width.value_or(16)), static_cast<int>(m.height.value_or(16)), m.orientation,
                    m.exifDate, static_cast<std::uint64_t>(id) * 2654435761u + options_.seed};
    // Bytes made earlier are kept for a JPEG. A damaged file is always made here, and the empty
    // kind matches neither branch, so its file is created with no bytes.
    if (m.file == FileKind::jpeg && bytes.empty()) bytes = makeSampleJpeg(picture);
    else if (m.file == FileKind::damaged) bytes = makeDamagedJpeg(picture);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close(), because buffered data may reach the disk only then and a full disk
    // would show up no earlier.
    if (!out) throw ScriptError("cannot write the sample image " + path.string());
    // Each file raises exactly one of the three counters. Files on mounted volumes are kept out of
    // filesWritten, which therefore covers the boot volume's intact JPEGs only.
    if (!mount.empty()) ++summary_.mountedFilesWritten;
    else if (m.file == FileKind::jpeg) ++summary_.filesWritten;
    else ++summary_.brokenFiles;
  }

  // The stored size is the real one, so a converter's size checks agree with the disk.
  Medium fileMedium(const std::string& folder, const std::string& name, int orientation, int width, int height,
                    const std::string& date) {
    // fileSize is left unset here. The caller supplies it, either through prepareFile or by hand
    // for the broken cases.
    Medium m;
    m.volume = vBoot_;
    m.path = volumes_[static_cast<size_t>(vBoot_)].base + folder + name;
    m.mime = "image/jpeg";
    m.file = FileKind::jpeg;
    m.orientation = orientation;
    m.width = width;
    m.height = height;
    m.createDate = date;
    m.exifDate = exifDate(date);
    m.fileDate = date;
    return m;
  }

  bool room() const { return summary_.media < options_.media; }
  // Returns 0 when the requested count is already reached. Real ids start at 1, so 0 always means
  // that nothing was written, and the stack helper in makeShowcase tests for it.
  std::int64_t put(Medium m) { return room() ? write(m) : 0; }

  Medium jpeg(int volume, const std::string& path) {
    Medium m;
    m.volume = volume;
    m.path = path;
    m.mime = "image/jpeg";
    // A size from 2,000,000 to 4,999,999 bytes. The number is drawn even when the caller replaces
    // the size or put() later finds no room, so removing such a call moves all later random
    // values.
    m.fileSize = 2'000'000 + static_cast<std::int64_t>(rng_.below(3'000'000));
    m.width = 4000;
    m.height = 3000;
    m.createDate = compactDate(2010, 3, 15, 14, 25, 30);
    m.fileDate = compactDate(2010, 3, 16, 8, 0, 0);
    return m;
  }

  // The hand-made cases: every kind of content and every oddity, at fixed places.
  void makeShowcase() {
    const std::string rome = "/Users/Anna/Pictures/2010/2010-03-15 Rome/";
    auto ix = [](std::int64_t i) { return std::optional<std::int64_t>(i); };
    const std::optional<std::int64_t> none;

    // The example photo: rating 4, 2048 bytes, capture and file dates, caption, GPS, faces.
    Medium a = jpeg(vC_, rome + "IMG_0001.JPG");
    a.ratings = {std::int64_t{4}};
    // Set by hand so that the size is known exactly, replacing the one drawn in jpeg().
    a.fileSize = 2048;
    a.caption = "Colosseum at dusk — \"il Colosseo\"";
    a.latitude = 41.8902;
    a.longitude = 12.4922;
    a.make = "Canon";
    a.iso = 200;
    // The first number of each text is a tag id, followed by the rectangle's corners. A 0 there
    // names no tag, because tag ids start at 1.
    a.faces = {{std::to_string(pAnna_) + "#400,300,2400,2700"},
               {std::to_string(pBjorn_) + "#2500,200,3600,1500#extra#parts"},
               {"0#100,100,300,300"},
               {std::to_string(rejectedFace_) + "#10,10,50,50"},
               {std::to_string(kwRome_) + "#10,10,50,50"},  // an ordinary keyword: not a face tag
               {std::to_string(pAnna_) + "#4500,-20,4600,3100"}};  // outside the image
    a.tags = {{kwRome_, none}, {pAnna_, none}, {pBjorn_, none}, {alRome_, ix(0)}};
    const std::int64_t idA = put(a);

    // A media stack of three in one folder, whose lowest media_index is not the lowest id.
    Medium b = jpeg(vC_, rome + "IMG_0002.JPG");
    b.ratings = {std::int64_t{7}};
    b.tags = {{alRome_, ix(1)}, {kwRome_, none}};
    const std::int64_t idB = put(b);
    Medium c = jpeg(vC_, rome + "IMG_0003.JPG");
    c.ratings = {std::int64_t{0}};
    c.tags = {{alRome_, ix(2)}};
    const std::int64_t idC = put(c);
    Medium d = jpeg(vC_, rome + "IMG_0004.JPG");
    d.ratings = {2.5};
    d.tags = {{alBest_, none}};
    const std::int64_t idD = put(d);
    Medium e = jpeg(vC_, rome + "Selects/IMG_0001-edit.jpg");
    e.ratings = {std::int64_t{5}};
    // A negative position in an album that also has 0, 1 and 2, so sorting by index puts this
    // edited picture first.
    e.tags = {{alRome_, ix(-1)}};
    const std::int64_t idE = put(e);
    Medium six = jpeg(vC_, rome + "IMG_0006.JPG");
    six.ratings = {std::int64_t{-1}};
    const std::int64_t id6 = put(six);
    // Two values of one property: a reader row by row keeps the later one.
    Medium twice = jpeg(vC_, rome + "IMG_0007.JPG");
    // Both links are written in this order. The shared value 4 already exists from the first photo
    // and has a lower value id than the new 2, so the order of the links and the order of the
    // value ids disagree.
    twice.ratings = {std::int64_t{2}, std::int64_t{4}};
    put(twice);
    // A folder spelled in other letter case below the same root.
    Medium caseVariant = jpeg(vC_, "/Users/Anna/Pictures/2010/2010-03-15 rome/IMG_0005.JPG");
    put(caseVariant);
    // Directly on the drive.
    put(jpeg(vC_, "/IMG_root.JPG"));
    // Two rows with one path, and the same path again on the drive added twice in other case.
    Medium dup1 = jpeg(vC_, "/Users/Anna/Pictures/2011/Oslo/DSC_0100.JPG");
    dup1.ratings = {std::int64_t{3}};
    dup1.tags = {{alOslo_, ix(0)}, {kwOslo_, none}};
    const std::int64_t idDup1 = put(dup1);
    Medium dup2 = jpeg(vC_, "/Users/Anna/Pictures/2011/Oslo/DSC_0100.JPG");
    dup2.ratings = {std::int64_t{1}};
    dup2.tags = {{alOslo_, ix(1)}};
    // The flag only feeds the summary's count of duplicates. The repeated path itself comes from
    // the line that builds dup2.
    dup2.duplicate = true;
    put(dup2);
    put(jpeg(vC_, "/Users/Anna/Pictures/2011/Oslo/DSC_0101.JPG"));
    put(jpeg(vCUpper_, "/Users/Anna/Pictures/2011/Oslo/DSC_0101.JPG"));
    // Folders that hold no media of their own above a deep one.
    Medium scan = jpeg(vC_, "/Users/Anna/Pictures/Scans/Family/Grandparents/1970s/scan_0001.tif");
    scan.mime = "image/tiff";
    scan.createDate.reset();
    scan.fileSize = 48'000'000;
    const std::int64_t idScan = put(scan);

    // Every kind of MIME type.
    struct TypeCase {
      const char* path;
      const char* mime;
      std::optional<std::int64_t> duration;
    };
    const TypeCase types[] = {
        {"/Users/Anna/Pictures/Screenshots/Screen Shot 2012-01-01.png", "image/png", {}},
        {"/Users/Anna/Pictures/2012/Raw/IMG_5001.CR2", "image/x-canon-cr2", {}},
        {"/Users/Anna/Pictures/2012/Raw/DSC_5002.NEF", "image/x-nikon-nef", {}},
        {"/Users/Anna/Pictures/2012/Raw/IMG_5003.dng", "image/x-adobe-dng", {}},
        {"/Users/Anna/Pictures/2012/Videos/MVI_0042.MP4", "video/mp4", 750},
        {"/Users/Anna/Pictures/2012/Videos/IMG_0043.MOV", "video/quicktime", 12500},
        {"/Users/Anna/Pictures/2012/Videos/MOV00044.AVI", "video/x-msvideo", {}},
        {"/Users/Anna/Pictures/Projects/Poster.dsm", "application/vnd.kavro.dessmar", {}},
        {"/Users/Anna/Music/voice memo.mp3", "audio/mpeg", {}},
        {"/Users/Anna/Documents/letter.pdf", "application/pdf", {}},
        {"/Users/Anna/Pictures/Old/PICT0001.JPG", "IMAGE/JPEG", {}},
        {"/Users/Anna/Pictures/Old/README", "image/jpeg", {}},
        {"/Users/Anna/Pictures/Old/photo.", "image/jpeg", {}},
        {"/Users/Anna/Pictures/Old/holiday.final.v2.jpeg", "image/jpeg", {}},
        {"/Users/Anna/Pictures/Old/animation.gif", "image/gif", {}},
    };
    // Remembers the last medium of each MIME type. Types that occur several times overwrite each
    // other, so only types that appear once in the list, such as the four read below, identify a
    // particular row. A type without room yields 0.
    std::map<std::string, std::int64_t> byType;
    for (const auto& t : types) {
      Medium m = jpeg(vC_, t.path);
      m.mime = t.mime;
      m.duration = t.duration;
      if (std::string_view(t.mime).rfind("video/", 0) == 0) {
        m.width = 1920;
        m.height = 1080;
      }
      m.tags = {{kwBirthday_, none}};
      byType[t.mime] = put(m);
    }
    const std::int64_t idCr2 = byType["image/x-canon-cr2"];
    const std::int64_t idNef = byType["image/x-nikon-nef"];
    const std::int64_t idPng = byType["image/png"];
    const std::int64_t idMp3 = byType["audio/mpeg"];

    // Names that break pasted SQL or naive text handling.
    const char* names[] = {"Reisen/Ærøskøbing café.jpg", "Reisen/東京タワー.jpg", "Party/Anna's 30th.jpg",
                           "Party/say \"cheese\".jpg", "Party/100% fun_1.jpg", "Party/x'); DROP TABLE media_table;--.jpg"};
    for (const char* n : names) {
      Medium m = jpeg(vC_, std::string("/Users/Anna/Pictures/") + n);
      m.caption = std::string("Caption of ") + n;
      m.tags = {{kwCafe_, none}, {kwQuote_, none}};
      put(m);
    }
    // Paths the copy cannot place: ending in '/', and none at all.
    put(jpeg(vC_, "/Users/Anna/Pictures/odd/"));
    Medium noPath = jpeg(vC_, "");
    // Stored as SQL NULL, which is different from an empty path. write() counts it under nullPaths
    // and records no folder for it.
    noPath.path.reset();
    put(noPath);

    // Dates and sizes, well and badly formed.
    const char* badDates[] = {"2010:03:15 14:25:30", "20100315T1425", "20100315T142530Z", "", "2010-03-15T14:25:30",
                              "20101315T142530x"};
    int k = 0;
    for (const char* bad : badDates) {
      // k is raised here, so the cases are numbered from 1. The next assignment relies on it:
      // cases 1, 3 and 5 carry the bad text as file date too, while 2, 4 and 6 have no file date.
      Medium m = jpeg(vC_, "/Users/Anna/Pictures/Dates/bad_" + std::to_string(++k) + ".jpg");
      m.createDate = bad;
      m.fileDate = k % 2 ? std::optional<std::string>(bad) : std::nullopt;
      put(m);
    }
    Medium noSize = jpeg(vC_, "/Users/Anna/Pictures/Dates/no_size.jpg");
    noSize.fileSize.reset();
    put(noSize);
    // Built without jpeg(), so no size, dimension, date or other value is set and the row gets no
    // metadata links.
    Medium bare;
    bare.volume = vC_;
    bare.path = "/Users/Anna/Pictures/Dates/no_metadata.jpg";
    bare.mime = "image/jpeg";
    put(bare);

    // GPS: only one of the two, the equator and the southern and western hemispheres.
    const std::pair<std::optional<double>, std::optional<double>> gps[] = {
        {37.7749, std::nullopt}, {std::nullopt, -122.4194}, {0.0, 0.0}, {-33.8688, 151.2093}, {37.7749, -122.4194}};
    k = 0;
    // The first two cases have half a position each, so three of the five count as having GPS.
    for (const auto& [lat, lon] : gps) {
      Medium m = jpeg(vC_, "/Users/Anna/Pictures/Places/gps_" + std::to_string(++k) + ".jpg");
      m.latitude = lat;
      m.longitude = lon;
      put(m);
    }

    // Faces that must be skipped, and faces on images without sizes or on other volumes.
    Medium badFaces = jpeg(vC_, "/Users/Anna/Pictures/Faces/malformed.jpg");
    const std::string anna = std::to_string(pAnna_);
    // Each entry departs from a usable face in one respect, such as the number of coordinates, the
    // tag part, or the order of the corners. The tag id in the entry starting with 999999 is meant
    // to belong to no tag in a sample of ordinary size.
    badFaces.faces = {{anna + "#10,20,60"},      {anna + "#1,2,3,4,5"}, {"abc#1,2,3,4"}, {"nohash"},
                      {anna + "#a,b,c,d"},       {"#1,2,3,4"},          {""},            {"999999#1,2,3,4"},
                      {anna + "#60,80,10,20"}};  // edges the wrong way round
    badFaces.width = 100;
    badFaces.height = 100;
    put(badFaces);
    Medium sizeless = jpeg(vC_, "/Users/Anna/Pictures/Faces/no_size.jpg");
    sizeless.width.reset();
    sizeless.height.reset();
    sizeless.faces = {{anna + "#10,20,60,80"}};
    put(sizeless);
    Medium zeroSize = jpeg(vC_, "/Users/Anna/Pictures/Faces/zero_size.jpg");
    zeroSize.width = 0;
    zeroSize.height = 0;
    zeroSize.faces = {{anna + "#10,20,60,80"}};
    put(zeroSize);
    Medium netFace = jpeg(vShare_, "/Photos/Family/2011/IMG_2001.JPG");
    netFace.faces = {{std::to_string(pBjorn_) + "#100,100,900,900"}};
    netFace.tags = {{pBjorn_, none}, {alKids2011_, ix(0)}};
    const std::int64_t idNet1 = put(netFace);
    Medium net2 = jpeg(vShare_, "/Photos/Family/2011/IMG_2002.JPG");
    net2.tags = {{alKids2011_, ix(1)}};
    const std::int64_t idNet2 = put(net2);
    put(jpeg(vNas_, "/Archive/2005/IMG_0001.JPG"));
    put(jpeg(vNoSerial_, "//oldnas/photos/2004/img_0001.jpg"));
    // A mount whose paths contain another builtin volume's paths further in.
    put(jpeg(vNoDrive_, "/Users/anna/Pictures/2013/home.jpg"));
    put(jpeg(vMount_, "/Users/anna/Pictures/2013/mounted.jpg"));

    // Hidden media: by a child of hidden_ns, by two children, and not by the namespace or a grandchild.
    Medium hid = jpeg(vC_, "/Users/Anna/Pictures/Private/hidden_1.jpg");
    hid.tags = {{hiddenTag_, none}};
    put(hid);
    Medium hid2 = jpeg(vC_, "/Users/Anna/Pictures/Private/hidden_2.jpg");
    hid2.tags = {{hiddenTag_, none}, {privateTag_, none}};
    put(hid2);
    Medium notHidden = jpeg(vC_, "/Users/Anna/Pictures/Private/namespace_only.jpg");
    // Linked to the namespace itself, which write() does not count as hidden; the same goes for
    // the deeper tag below.
    notHidden.tags = {{hiddenNs_, none}};
    put(notHidden);
    Medium grandchild = jpeg(vC_, "/Users/Anna/Pictures/Private/grandchild_only.jpg");
    grandchild.tags = {{privateChild_, none}};
    put(grandchild);
    // Tag links of media the converter leaves out, and one link twice.
    Medium twiceTagged = jpeg(vC_, "/Users/Anna/Pictures/Beach/IMG_3001.JPG");
    twiceTagged.tags = {{kwBeach_, none}, {kwBeach_, none}, {kwDeep_, none}, {alViiv_, ix(0)}};
    put(twiceTagged);
    Medium viivChild = jpeg(vC_, "/Users/Anna/Pictures/Beach/IMG_3002.JPG");
    viivChild.tags = {{alViivChild_, ix(0)}, {alBest_, ix(3)}};
    put(viivChild);

    // Media on removable volumes and on a volume of an unknown kind.
    std::vector<std::int64_t> offline;
    for (int vol : {vDvd_, vDvd_, vSerialOnly_, vDriveOnly_, vNothing_, vSerialNoDescription_, vOptical_}) {
      // offline.size() serves as the running number: 0 to 6 gives IMG_4000 to IMG_4006, album
      // positions 10 to 16 and ratings 1, 2, 3, 4, 5, 1, 2.
      Medium m = jpeg(vol, volumes_[static_cast<size_t>(vol)].base + "/IMG_" + std::to_string(4000 + offline.size()) + ".JPG");
      m.tags = {{alBest_, ix(static_cast<std::int64_t>(offline.size()) + 10)}, {kwBeach_, none}};
      if (offline.empty()) m.faces = {{anna + "#10,10,200,200"}};
      m.ratings = {std::int64_t{1 + static_cast<std::int64_t>(offline.size()) % 5}};
      if (offline.size() == 1) {
        m.latitude = 59.9139;
        m.longitude = 10.7522;
      }
      // Must come directly before put(), since it derives the picture from the id that the next
      // write will hand out.
      prepareMountedFile(m);
      // Pushed even when the result is 0, so offline[0] and offline[1] exist for the stack below
      // whatever the sample's size.
      offline.push_back(put(m));
    }

    // Media stacks and version stacks.
    auto stack = [&](bool version, const std::vector<std::pair<std::int64_t, std::int64_t>>& members) {
      bool all = true;
      // A zero id means that put() had no room. The whole stack is then dropped before its tag is
      // created, so no stack tag is left without members and no link points to a medium that was
      // not written.
      for (const auto& [media, index] : members) all = all && media != 0;
      if (!all) return;  // a tiny sample lacks some of the members
      std::int64_t s = stackTag(version);
      for (const auto& [media, index] : members) stackMember(version, media, s, index);
    };
    stack(false, {{idD, 0}, {idB, 1}, {idC, 2}});                 // three in one folder
    stack(false, {{idCr2, 0}, {idA, 1}, {idNef, 2}});             // across two folders
    stack(false, {{idPng, 0}, {idMp3, 1}});                       // one convertible member
    stack(false, {{idNet1, 0}, {idNet2, 1}});                     // on a network share
    stack(false, {{offline[0], 0}, {offline[1], 1}});             // offline only
    stack(false, {{idC, 0}, {id6, 1}});                           // a kept member opens another stack
    stack(true, {{idA, 0}, {idE, 1}});                            // original and edit in a subfolder
    stack(true, {{idDup1, 0}, {idScan, 1}, {idB, 2}});           // a later member already in a media stack

    // The boot volume's JPEGs: real files when asked for, all eight orientations, and broken ones.
    const int dims[][2] = {{16, 12}, {12, 16}, {16, 16}, {24, 16}};
    const char* fileNames[] = {"2012/Summer/IMG_6001.JPG", "2012/Summer/IMG_6002.JPG", "2012/Summer/Beach/Ærø beach.jpg",
                               "2012/Summer/Beach/Anna's \"best\" shot.jpg", "Deep/a/b/c/d/IMG_6005.jpg",
                               "Deep/a/b/c/d/IMG_6006.jpg", "Unsorted/IMG_6007.jpeg", "Unsorted/100% sure.jpg"};
    for (int o = 1; o <= 8; ++o) {
      // Four shapes serve eight orientations, so each shape comes up twice: orientations 1 and 5
      // both use 16 by 12.
      const auto& dim = dims[(o - 1) % 4];
      Medium m = fileMedium("/", fileNames[o - 1], o, dim[0], dim[1], compactDate(2012, 7, o, 10, o * 5, 0));
      m.ratings = {std::int64_t{o % 6}};
      if (o <= 2) {
        // The rectangle fits inside both 16 by 12 and 12 by 16, the two shapes that occur for o up
        // to 2.
        m.faces = {{anna + "#2,2,10,8"}};
        m.tags = {{pAnna_, none}, {kwBeach_, none}};
      }
      if (o == 3) m.caption = "Ærø, in the sun";
      if (o == 4) {
        m.latitude = 54.889;
        m.longitude = 10.397;
      }
      prepareFile(m);
      put(m);
    }
    const std::pair<const char*, FileKind> broken[] = {{"Broken/damaged.jpg", FileKind::damaged},
                                                       {"Broken/empty.jpg", FileKind::empty},
                                                       {"Broken/IMG_folder.jpg", FileKind::folder},
                                                       {"Broken/IMG_missing.jpg", FileKind::missing}};
    for (const auto& [name, kind] : broken) {
      Medium m = fileMedium("/", name, 1, 16, 16, compactDate(2012, 8, 1, 9, 0, 0));
      // Replaces the jpeg kind set by fileMedium. prepareFile is not called, so no bytes exist yet
      // and writeFile acts on the kind. The stored size of 4096 is a fixed number and not measured
      // from the disk.
      m.file = kind;
      m.fileSize = 4096;
      put(m);
    }
  }

  // A medium of a mounted volume gets a small file (its stored sizes and faces stay as
  // they are) made without the generator's numbers, so the catalog's other content is
  // the same with and without files. Its stored file size is the real one.
  void prepareMountedFile(Medium& m) {
    // Does nothing for volumes without a mount folder, which includes every volume when no files
    // are wanted.
    if (volumes_[static_cast<size_t>(m.volume)].mountFolder.empty() || !m.path) return;
    // The picture is always 16 by 12, however large the stored width and height are. A badly
    // formed creation date gives an empty EXIF date.
    SampleJpeg picture{16, 12, 1, m.createDate ? exifDate(*m.createDate) : "",
                       static_cast<std::uint64_t>(nextMediaId_) * 2654435761u + options_.seed};
    m.file = FileKind::jpeg;
    m.bytes = makeSampleJpeg(picture);
    // A medium without a stored size stays without one; only an existing size is replaced by the
    // real length.
    if (m.fileSize) m.fileSize = static_cast<std::int64_t>(m.bytes.size());
  }

  // Makes the file's bytes now, so that the stored size is the real one.
  void prepareFile(Medium& m) {
    if (filesRoot_.empty()) {
      // Without a files folder there are no bytes to measure, so a size from 3000 to 4999 is
      // drawn.
      m.fileSize = 3000 + static_cast<std::int64_t>(rng_.below(2000));
      return;
    }
    // Width and height must be set, because they are read without a check. fileMedium sets them,
    // and makeGenerated fills them in before it calls this.
    SampleJpeg picture{static_cast<int>(*m.width), static_cast<int>(*m.height), m.orientation, m.exifDate,
                    static_cast<std::uint64_t>(nextMediaId_) * 2654435761u + options_.seed};
    m.bytes = makeSampleJpeg(picture);
    m.fileSize = static_cast<std::int64_t>(m.bytes.size());
  }

  // ---- generated media ----
  struct TypeChoice {
    const char* mime;
    const char* pattern;  // printf with the media id
    unsigned weight;
  };

  // Draws a number below the total weight and walks the list, subtracting each weight it passes.
  // With the default weights a draw of 50 passes the first volume's 44, leaves 6, and stops at the
  // boot volume because 6 is below 15. A weight of 0 can never match.
  int pickVolume() {
    auto r = static_cast<unsigned>(rng_.below(totalWeight_));
    for (size_t i = 0; i < volumes_.size(); ++i) {
      if (r < volumes_[i].weight) return static_cast<int>(i);
      r -= volumes_[i].weight;
    }
    return vC_;
  }

  void makeGenerated() {
    static const std::vector<TypeChoice> types = {
        {"image/jpeg", "IMG_%07lld.JPG", 420}, {"image/jpeg", "DSC_%07lld.jpg", 150},
        {"image/jpeg", "P%07lld.jpeg", 40},    {"IMAGE/JPEG", "PICT%07lld.JPG", 5},
        {"image/png", "Screenshot %lld.png", 40}, {"image/tiff", "scan_%07lld.tif", 25},
        {"image/x-canon-cr2", "IMG_%07lld.CR2", 45}, {"image/x-nikon-nef", "DSC_%07lld.NEF", 25},
        {"image/x-sony-arw", "_DSC%07lld.ARW", 10}, {"image/x-adobe-dng", "%07lld.dng", 10},
        {"image/gif", "anim_%lld.gif", 5},     {"video/mp4", "MVI_%07lld.MP4", 60},
        {"video/quicktime", "IMG_%07lld.MOV", 45}, {"video/x-msvideo", "MOV%07lld.AVI", 10},
        {"application/vnd.kavro.dessmar", "Layout %lld.dsm", 20}, {"audio/mpeg", "memo %lld.mp3", 15},
        {"application/pdf", "document %lld.pdf", 5}, {"image/jpeg", "IMG_%07lld", 2},
    };
    unsigned typeWeight = 0;
    // Computed from the table, so a type can be added or reweighted without touching the drawing
    // code. The present sum is 932.
    for (const auto& t : types) typeWeight += t.weight;
    static const std::vector<std::string> makes = {"Canon", "NIKON CORPORATION", "SONY", "Apple", "FUJIFILM"};
    static const std::vector<std::string> captions = {"Happy birthday!", "At the lake", "Grandma's garden",
                                                      "First day at school", "Sunset over the harbour",
                                                      "Ski trip — day 2", "Dinner with friends"};
    // The two arrays are read with the same index and form pairs, for instance 5184 by 3456 at
    // position 2. They must keep equal lengths.
    const std::int64_t wx[] = {4000, 3000, 5184, 3456, 6000, 1920, 640};
    const std::int64_t hx[] = {3000, 4000, 3456, 5184, 4000, 1080, 480};

    // The stack currently being filled. While remaining is above 0, the next media rows join it
    // with rising positions and stay on its volume.
    struct OpenStack {
      bool version = false;
      std::int64_t tag = 0, next = 0, remaining = 0;
      int volume = 0;
      std::string folder;
    } open;
    std::string lastPath;
    int lastVolume = -1;

    while (room()) {
      Medium m;
      auto r = static_cast<unsigned>(rng_.below(typeWeight));
      // The same walk as in pickVolume: a draw of 600 passes 420 and 150, leaves 30, and picks the
      // third type, whose weight is 40.
      const TypeChoice* t = &types[0];
      for (const auto& c : types) {
        if (r < c.weight) {
          t = &c;
          break;
        }
        r -= c.weight;
      }
      m.mime = t->mime;
      std::string folder;
      if (open.remaining > 0) {
        m.volume = open.volume;
        // Now and then a member lies in another folder of its volume.
        const auto& fl = volumes_[static_cast<size_t>(m.volume)].folders;
        // The picked folder may by chance be the stack's own, so slightly fewer than 12 percent of
        // the members really lie elsewhere.
        folder = rng_.chance(120) ? rng_.pick(fl) : open.folder;
      } else {
        m.volume = pickVolume();
        folder = rng_.pick(volumes_[static_cast<size_t>(m.volume)].folders);
      }
      char name[128];
      // Uses the id that write() will assign, so id 42 gives "IMG_0000042.JPG". Every pattern must
      // hold exactly one conversion for a long long.
      std::snprintf(name, sizeof name, t->pattern, static_cast<long long>(nextMediaId_));
      m.path = folder + name;
      // A few media rows repeat the previous row's path, as an imported-twice file does.
      if (open.remaining == 0 && lastVolume >= 0 && rng_.chance(2)) {
        // Only volume and path are taken over. Type, dates, tags and the rest are the new row's
        // own, so the two rows can differ in everything else. Open stacks are left out because
        // their members must stay on the stack's volume.
        m.volume = lastVolume;
        m.path = lastPath;
        m.duplicate = true;
      }
      const std::string lm = lower(m.mime);
      const bool video = lm.rfind("video/", 0) == 0;
      const bool image = lm.rfind("image/", 0) == 0 || lm == "application/vnd.kavro.dessmar";
      // A duplicate gets no file of its own, since writing it would replace the picture of the
      // earlier row at the same path. The same test guards the mounted volumes.
      if (m.volume == vBoot_ && lm == "image/jpeg" && !filesRoot_.empty() && !m.duplicate) m.file = FileKind::jpeg;
      const bool mounted = lm == "image/jpeg" && !m.duplicate && !volumes_[static_cast<size_t>(m.volume)].mountFolder.empty();

      if (rng_.chance(970)) m.fileSize = video ? rng_.range(5'000'000, 500'000'000) : rng_.range(200'000, 30'000'000);
      if ((image || video) && rng_.chance(920)) {
        size_t s = static_cast<size_t>(rng_.below(std::size(wx)));
        m.width = video ? 1920 : wx[s];
        m.height = video ? 1080 : hx[s];
      }
      const int year = static_cast<int>(rng_.range(2001, 2014)), month = static_cast<int>(rng_.range(1, 12)),
                day = static_cast<int>(rng_.range(1, 28)), hour = static_cast<int>(rng_.range(0, 23)),
                minute = static_cast<int>(rng_.range(0, 59)), second = static_cast<int>(rng_.range(0, 59));
      // About 88 percent get a valid date. The second draw applies to the remaining 12 percent, so
      // just under one row in a hundred gets the badly formed text and about eleven have no
      // creation date.
      if (rng_.chance(880)) m.createDate = compactDate(year, month, day, hour, minute, second);
      else if (rng_.chance(80)) m.createDate = "2010:03:15 14:25:30";
      // The file date is the day after the capture date. Capping it at 28 keeps the day valid in
      // every month; a capture on the 28th keeps its day.
      if (rng_.chance(850)) m.fileDate = compactDate(year, month, std::min(day + 1, 28), hour, minute, second);
      else if (rng_.chance(50)) m.fileDate = "20100315";
      if (rng_.chance(450)) {
        // Rare values outside the usual whole numbers 0 to 5: a 7 or a 3.5.
        if (rng_.chance(4)) m.ratings = {rng_.chance(500) ? Cell{std::int64_t{7}} : Cell{3.5}};
        else m.ratings = {static_cast<std::int64_t>(rng_.below(6))};
      }
      if (video && rng_.chance(850)) m.duration = rng_.range(500, 600'000);
      if (rng_.chance(300)) m.make = rng_.pick(makes);
      // Shifting 100 left by 0 to 4 gives 100, 200, 400, 800 or 1600.
      if (rng_.chance(200)) m.iso = 100 << rng_.below(5);
      if (rng_.chance(60)) m.caption = rng_.pick(captions) + " (" + std::to_string(nextMediaId_) + ")";
      if (rng_.chance(120)) {
        // unit() * 140 - 70 covers latitudes from -70 to 70 degrees. Multiplying, rounding and
        // dividing by a million leaves six decimals.
        m.latitude = std::round((rng_.unit() * 140.0 - 70.0) * 1e6) / 1e6;
        m.longitude = std::round((rng_.unit() * 360.0 - 180.0) * 1e6) / 1e6;
      } else if (rng_.chance(10)) {
        (rng_.chance(500) ? m.latitude : m.longitude) = std::round(rng_.unit() * 50.0 * 1e6) / 1e6;
      }
      if (image && m.width && rng_.chance(70)) {
        const auto faces = rng_.range(1, 3);
        for (std::int64_t f = 0; f < faces; ++f) {
          std::int64_t tagId = rng_.chance(850) ? rng_.pick(personIds_) : rng_.chance(500) ? 0 : rejectedFace_;
          const std::int64_t w = *m.width, h = *m.height;
          // The first corner lies in the first half and the extent is at most half the size, so
          // the rectangle stays inside the image and is never empty. For a width of 640, x1
          // reaches at most 320 and x2 at most 640.
          std::int64_t x1 = rng_.range(0, w / 2), y1 = rng_.range(0, h / 2);
          std::int64_t x2 = x1 + rng_.range(1, w / 2), y2 = y1 + rng_.range(1, h / 2);
          std::string value = std::to_string(tagId) + "#" + std::to_string(x1) + "," + std::to_string(y1) + "," +
                              std::to_string(x2) + "," + std::to_string(y2);
          // Two faces in a hundred lose their second corner and are stored as malformed text.
          if (rng_.chance(20)) value = std::to_string(tagId) + "#" + std::to_string(x1) + "," + std::to_string(y1);
          m.faces.push_back({value});
          // Two faces of one person in a picture must give one tag link. Faces with tag 0 or the
          // rejected tag are never linked.
          bool linked = false;
          for (const auto& link : m.tags) linked = linked || link.tag == tagId;
          if (tagId != 0 && tagId != rejectedFace_ && !linked) m.tags.push_back({tagId, std::nullopt});
        }
      }
      if (rng_.chance(500)) {
        const auto n = rng_.range(1, 3);
        // A set drops repeated draws, so a medium may end up with fewer keywords than n, but never
        // with the same one twice from here.
        std::set<std::int64_t> chosen;
        for (std::int64_t i = 0; i < n; ++i) chosen.insert(rng_.pick(keywordIds_));
        for (std::int64_t kw : chosen) m.tags.push_back({kw, std::nullopt});
      }
      if (rng_.chance(120)) {
        size_t al = static_cast<size_t>(rng_.below(albumIds_.size()));
        // The album's counter moves on even when the position is then dropped or set to -1, which
        // leaves gaps in the numbering. It counts generated links only and starts at 0 whatever
        // the showcase stored.
        std::optional<std::int64_t> index = albumNextIndex_[al]++;
        if (rng_.chance(30)) index.reset();
        else if (rng_.chance(10)) index = -1;
        m.tags.push_back({albumIds_[al], index});
      }
      if (rng_.chance(10)) m.tags.push_back({rng_.chance(700) ? hiddenTag_ : privateTag_, std::nullopt});
      if (mounted) {
        prepareMountedFile(m);
      } else if (m.file == FileKind::jpeg) {
        if (!m.width) {
          m.width = 16;
          m.height = 12;
        } else {
          // Replaces the large drawn size with 16 or 24 by 12 or 16, because here the stored size
          // and the real picture have to match.
          m.width = 16 + 8 * static_cast<std::int64_t>(rng_.below(2));
          m.height = 12 + 4 * static_cast<std::int64_t>(rng_.below(2));
        }
        // Runs through 1 to 8 with the id: id 8 gives 1 and id 15 gives 8.
        m.orientation = static_cast<int>(1 + nextMediaId_ % 8);
        m.exifDate = m.createDate ? exifDate(*m.createDate) : "";
        // prepareFile always sets a size. A row that was drawn without one has it taken away
        // again, so such rows occur among media with files too.
        const bool sized = m.fileSize.has_value();
        prepareFile(m);
        if (!sized) m.fileSize.reset();
        // The person tags added along with these faces stay in m.tags, so the medium is still
        // linked to the people.
        m.faces.clear();  // pixel rectangles of the large sizes would not fit the tiny file
      }

      // All draws that need nextMediaId_ lie before this call, because write() moves the counter
      // on.
      const std::int64_t id = write(m);
      lastPath = *m.path;
      lastVolume = m.volume;

      if (open.remaining > 0) {
        stackMember(open.version, id, open.tag, open.next++);
        // Counted down after the member is linked. At zero, the next row chooses its volume freely
        // and may open a new stack.
        --open.remaining;
      } else if (rng_.chance(40) && summary_.media + 1 < options_.media) {
        open.version = rng_.chance(400);
        open.tag = stackTag(open.version);
        // Together with the opening row this plans 2 or 3 members for a version stack and 2 to 5
        // for a media stack.
        open.remaining = open.version ? rng_.range(1, 2) : rng_.range(1, 4);
        open.volume = m.volume;
        open.folder = parentOf(*m.path);
        open.next = 0;
        stackMember(open.version, id, open.tag, open.next++);
      }
    }
  }

  Database& db_;
  const SampleOptions& options_;
  // Shared by all steps. An added, removed or moved draw changes everything generated after it for
  // the same seed.
  Rng rng_;
  std::string filesRoot_;
  SampleSummary summary_;

  // These borrow the connection behind db_ and are finalised when the Generator is destroyed,
  // which must happen before the Database is closed.
  std::unique_ptr<Insert> volumeInsert_, mediaInsert_, linkInsert_, descriptionInsert_, tagInsert_, tagLinkInsert_,
      mediaStackInsert_, versionStackInsert_;
  std::vector<std::unique_ptr<Insert>> valueInserts_;
  std::map<std::string, Description> descriptions_;
  std::map<std::string, std::int64_t> sharedValues_;
  // All counters start at 1, which leaves 0 free to mean no parent tag, no face tag or no medium
  // written.
  std::int64_t nextValueId_ = 1, nextTagId_ = 1, nextMediaId_ = 1;

  // Not resized after makeVolumes, so references into it stay valid in later steps and the stored
  // indexes keep their meaning.
  std::vector<Volume> volumes_;
  unsigned totalWeight_ = 0;
  int vC_ = 0, vBoot_ = 0, vMount_ = 0, vCUpper_ = 0, vNoDrive_ = 0, vShare_ = 0, vNas_ = 0, vNoSerial_ = 0,
      vDvd_ = 0, vSerialOnly_ = 0, vDriveOnly_ = 0, vNothing_ = 0, vNoMedia_ = 0, vSerialNoDescription_ = 0, vOptical_ = 0;
  std::set<std::int64_t> offlineVolumeSeen_;
  std::unordered_set<std::string> folders_;

  std::int64_t hiddenNs_ = 0, mediaStackNs_ = 0, versionStackNs_ = 0, hiddenTag_ = 0, privateTag_ = 0,
               privateChild_ = 0, rejectedFace_ = 0;
  std::int64_t kwRome_ = 0, kwOslo_ = 0, kwBirthday_ = 0, kwBeach_ = 0, kwCafe_ = 0, kwQuote_ = 0, kwDeep_ = 0;
  std::int64_t pAnna_ = 0, pBjorn_ = 0;
  std::int64_t alRome_ = 0, alOslo_ = 0, alKids2011_ = 0, alBest_ = 0, alViiv_ = 0, alViivChild_ = 0;
  std::vector<std::int64_t> keywordIds_, personIds_, albumIds_, albumNextIndex_;

 public:
  // Meaningful only after run(), since write() does the counting. Removable and optical volumes
  // can appear here, each with its label and the folder that holds its files.
  std::vector<MountedVolume> mountedVolumes() const {
    std::vector<MountedVolume> out;
    for (const auto& v : volumes_)
      if (v.files > 0) out.push_back({v.label, v.mountFolder, v.type, v.files});
    return out;
  }
  std::vector<std::string> offlineLabels() const {
    std::vector<std::string> labels;
    for (const auto& v : volumes_)
      if (offlineVolumeSeen_.count(v.id)) labels.push_back(v.label);
    return labels;
  }
};

// Prepares the files folder: absolute, existing and empty. Returns its real path.
std::string prepareFilesDir(const std::string& dir, Cleanup& cleanup) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::u8path(dir), ec);
  if (ec) throw ScriptError("cannot use the files folder " + dir + ": " + ec.message());
  // symlink_status looks at the link itself, so a dangling link counts as existing. The next check
  // follows it, finds no folder and refuses it.
  auto status = fs::symlink_status(p, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(fs::status(p, ec))) throw ScriptError("the files folder " + dir + " is not a folder");
    if (!fs::is_empty(p, ec) || ec) throw ScriptError("the files folder " + dir + " is not empty");
  } else {
    fs::create_directories(p, ec);
    if (ec) throw ScriptError("cannot create the files folder " + dir + ": " + ec.message());
    cleanup.createdFilesDir_ = true;
  }
  // Set only after the folder was found empty or was created. Setting it earlier would let Cleanup
  // delete what someone already kept in a folder that is then refused.
  cleanup.filesDir_ = p;
  // Symbolic links are resolved because this text becomes the start of the boot volume's stored
  // paths. Trailing slashes go, since callers append their own.
  fs::path real = fs::canonical(p, ec);
  if (ec) throw ScriptError("cannot use the files folder " + dir + ": " + ec.message());
  std::string s = real.generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // The root comes back as an empty string, which the caller turns into an error. Elsewhere an
  // empty root already means that no files are wanted.
  return s == "/" ? std::string() : s;
}

}  // namespace

SampleSummary makeSampleCatalog(const std::string& outPath, const SampleOptions& options) {
  if (outPath.empty()) throw ScriptError("no path given for the sample catalog");
  if (options.media < 0) throw ScriptError("the number of media must not be negative");
  std::error_code ec;
  const fs::path out = fs::u8path(outPath);
  // Checked before any work, and again when the catalog is put in place, since the name may be
  // taken in between. A dangling link at the target counts as an existing file.
  if (fs::exists(fs::symlink_status(out, ec)))
    throw ScriptError("refusing to write the sample catalog over an existing file: " + outPath);
  fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  if (!fs::is_directory(folder, ec)) throw ScriptError("the folder of the sample catalog does not exist: " + folder.string());

  // Declared outside the block that holds the Database. When an exception passes, the connection
  // is closed first and the file is deleted after that.
  Cleanup cleanup;
  // O_EXCL makes the temporary name ours alone; the mode follows the umask like any new file.
  for (int attempt = 0; cleanup.tempCatalog_.empty(); ++attempt) {
    // Lies in the target's own folder, so the later link or rename stays within one file system.
    // The attempt number gives a new name when one is taken; any other error ends the loop at
    // once.
    std::string name = outPath + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      // Recorded only for a file this call created itself, so Cleanup never removes one that was
      // already there.
      cleanup.tempCatalog_ = name;
    } else if (errno != EEXIST || attempt > 100) {
      throw ScriptError("cannot create the sample catalog " + outPath + ": " + std::strerror(errno));
    }
  }

  std::string filesRoot;
  // The temporary catalog already exists here, so a files folder that contains the target's folder
  // is refused as not empty.
  if (!options.filesDir.empty()) filesRoot = prepareFilesDir(options.filesDir, cleanup);
  if (!options.filesDir.empty() && filesRoot.empty())
    throw ScriptError("the files folder must not be the file system's root");

  SampleSummary summary;
  {
    // The reserved file has no bytes, and SQLite treats an empty file as a new database.
    Database db(cleanup.tempCatalog_);
    // Nothing to protect while writing: a failed run deletes the file anyway.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; PRAGMA temp_store=MEMORY; "
            "PRAGMA locking_mode=EXCLUSIVE;");
    db.exec("BEGIN");
    {
      Generator generator(db, options, filesRoot);  // its statements are finalised at the brace
      summary = generator.run();
      // Read after run(), because both lists depend on what was noted while the media were
      // written.
      summary.offlineLabels = generator.offlineLabels();
      summary.mountedVolumes = generator.mountedVolumes();
    }
    // Still inside the transaction, but after the generator's statements are gone.
    db.exec(kIndexes);
    db.exec("COMMIT");
    db.exec("PRAGMA synchronous=FULL");
    // Needs the COMMIT above, since SQLite refuses to switch to WAL within a transaction. WAL mode
    // is recorded in the database file, so later connections find it.
    db.exec(options.walMode ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    // Closed explicitly so that an error surfaces here, before the file is moved. Closing the last
    // connection also folds a WAL file back into the database, which matters because only the main
    // file is linked to its final name.
    db.close();
  }

  // link() refuses an existing name, so a catalog made meanwhile by someone else survives.
  if (::link(cleanup.tempCatalog_.c_str(), outPath.c_str()) != 0) {
    if (errno == EEXIST) throw ScriptError("refusing to write the sample catalog over an existing file: " + outPath);
    // Reached when linking fails for another reason, as on file systems without hard links.
    // rename() would replace an existing target silently, so the name is checked once more just
    // before it.
    if (fs::exists(fs::symlink_status(out, ec)))
      throw ScriptError("refusing to write the sample catalog over an existing file: " + outPath);
    fs::rename(cleanup.tempCatalog_, out, ec);
    if (ec) throw ScriptError("cannot move the sample catalog into place at " + outPath + ": " + ec.message());
  } else {
    // Both names refer to the same data at this point, so removing the temporary one leaves the
    // catalog in place. A failure to remove it is ignored.
    fs::remove(cleanup.tempCatalog_, ec);
  }
  // Comes last on purpose of order: any exception before this line still deletes the temporary
  // catalog and the written files.
  cleanup.commit();
  return summary;
}

}  // namespace varnholt::tools
