#include "modules/copy/QVLUpgradeCopyFromQVLImageIteration.h"

#include <unordered_set>
#include <vector>

#include "modules/source/QVLUpgradeConversionLedger.h"
#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/client/KxDate.h"
#include "modules/client/KxImageIO.h"
#include "kernel/KxPlainWork.h"
#include "modules/client/TnLogger.h"
#include "modules/client/ToolkitUUID.h"

namespace varnholt::QVLUpgradeCopyFromQVLImageIteration {
namespace {

using client::KxSQLiteDatabase;
using client::Statement;
using kx::asciiLower;
using kx::Row;
using kx::ScriptError;
using kx::Value;
namespace shared = QVLUpgradeCopyFromQVLSharedUtils;
namespace ledger = QVLUpgradeConversionLedger;
using ledger::Category;

const client::TnLogger kLog("KxQVLCatalogFileUpgrade");

// The extensions the state's host takes, asked once per state. Both lists lower-cased:
// the host's lists are lower case, but nothing enforces it.
struct ExtensionSet {
  bool filled = false;
  std::unordered_set<std::string> extensions;
};

const std::unordered_set<std::string>& supportedExtensionSet(lua_State* L) {
  ExtensionSet& set = client::stateData<ExtensionSet>(L);
  if (!set.filled) {
    std::unordered_set<std::string> s;
    for (const auto& e : client::KxImageIO::supportedExtensions(L)) s.insert(asciiLower(e));
    for (const auto& e : client::KxImageIO::supportedVideoExtensions(L)) s.insert(asciiLower(e));
    set.extensions = std::move(s);
    set.filled = true;
  }
  return set.extensions;
}

bool isSupportedExtension(const std::unordered_set<std::string>& set, std::string_view extension) {
  return set.contains(asciiLower(extension));
}

std::string_view extensionOf(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
}

// The six metadata values of a medium the copy uses, each possibly absent.
struct MetadataRecord {
  std::optional<double> fileSize, fileWidth, fileHeight, rating;
  std::optional<std::string> captureTime, modTime;
};

std::optional<std::string> toText(const Value& v) {
  if (const std::string* s = v.text()) return *s;
  if (v.isNumber()) return v.toString();
  return std::nullopt;
}

// Which value table each metadata identifier is read from, and the field it sets.
enum class Field { fileSize, fileWidth, fileHeight, rating, captureTime, modTime };
struct FieldSource {
  const char* table;
  const char* identifier;
  Field field;
};
constexpr FieldSource kFieldSources[] = {
    {"metadata_integer_table", "qvl:FileSize", Field::fileSize},
    {"metadata_integer_table", "tiff:ImageWidth", Field::fileWidth},
    {"metadata_integer_table", "tiff:ImageHeight", Field::fileHeight},
    {"metadata_integer_table", "xmp:Rating", Field::rating},
    {"metadata_date_time_table", "xmp:CreateDate", Field::captureTime},
    {"metadata_date_time_table", "qvl:FileDate", Field::modTime},
};
constexpr const char* kValueTables[] = {"metadata_integer_table", "metadata_date_time_table"};

// Reads the six values of a medium with one statement prepared once: one pass over the
// medium's links, each joined by key to every value table that holds one of the values.
// The identifiers are resolved to description ids when the reader is made and the rows
// are sorted out here, so a medium costs a few key lookups instead of three statements
// with a join on the descriptions and an IN list each. Rows come in link order, so a
// later row of an identifier still overwrites an earlier one.
class MetadataReader {
 public:
  explicit MetadataReader(KxSQLiteDatabase& source) {
    std::string identifiers;
    for (const auto& f : kFieldSources) identifiers += std::string(identifiers.empty() ? "'" : ",'") + f.identifier + "'";
    // Per value table, its description ids and the field each sets.
    std::vector<std::pair<std::int64_t, Field>> fields[std::size(kValueTables)];
    Statement resolve = source.prepareOrRaise(
        "SELECT id, identifier FROM metadata_description_table WHERE identifier IN ( " + identifiers + " )");
    while (resolve.next()) {
      if (!resolve.columnIsText(1)) continue;
      auto id = resolve.columnValue(0).toInteger();
      if (!id) continue;  // no value row can refer to it
      const std::string_view identifier = resolve.columnText(1);
      for (const auto& f : kFieldSources)
        if (identifier == f.identifier)
          for (size_t t = 0; t < std::size(kValueTables); ++t)
            if (std::string_view(f.table) == kValueTables[t]) fields[t].emplace_back(*id, f.field);
    }
    resolve.finalize();

    std::string columns, joins;
    for (size_t t = 0; t < std::size(kValueTables); ++t) {
      if (fields[t].empty()) continue;  // the catalog has none of this table's values
      const std::string alias = "md" + std::to_string(t);
      columns += (columns.empty() ? "" : ", ") + alias + ".value, " + alias + ".description_id";
      joins += std::string(" LEFT JOIN ") + kValueTables[t] + " AS " + alias + " ON " + alias + ".id = mt2md.metadata_id";
      tables_.push_back(std::move(fields[t]));
    }
    if (!tables_.empty())
      read_ = source.prepareOrRaise("SELECT " + columns + " FROM media_to_metadata_table AS mt2md" + joins +
                                    " WHERE mt2md.media_id = ?");
  }

  MetadataRecord read(std::int64_t mediaID) {
    MetadataRecord record;
    if (!read_) return record;
    struct Resetter {
      Statement& s;
      ~Resetter() { s.rewind(); }
    } resetter{read_};
    read_.bindInteger(1, mediaID);
    while (read_.next()) {
      for (size_t t = 0; t < tables_.size(); ++t) {
        const int column = static_cast<int>(2 * t);
        if (!read_.columnIsInteger(column + 1)) continue;  // the link is not to this table's values
        const std::int64_t descriptionID = read_.columnInteger(column + 1);
        for (const auto& [id, field] : tables_[t])
          if (id == descriptionID) set(record, field, read_.columnValue(column));
      }
    }
    return record;
  }

 private:
  static void set(MetadataRecord& record, Field field, const Value& value) {
    switch (field) {
      case Field::fileSize: record.fileSize = value.toNumber(); break;
      case Field::fileWidth: record.fileWidth = value.toNumber(); break;
      case Field::fileHeight: record.fileHeight = value.toNumber(); break;
      case Field::rating: record.rating = shared::standardizeXMPRating(value); break;
      case Field::captureTime: record.captureTime = toText(value); break;
      case Field::modTime: record.modTime = toText(value); break;
    }
  }

  Statement read_;
  // Per joined value table (two columns each, in order): description id to field.
  std::vector<std::vector<std::pair<std::int64_t, Field>>> tables_;
};

// SQLite's primary code of a statement interrupted (a cancel).
constexpr int kInterrupted = 9;

const char* fileFormatOf(const std::string& mimeType) {
  if (mimeType == "image/jpeg") return "JPG";
  if (mimeType.starts_with("video/")) return "VIDEO";
  return "unset";
}

Value optionalNumber(const std::optional<double>& n) { return n ? Value(*n) : Value(); }

Value hostTimeValue(const std::optional<std::string>& compactDate) {
  if (!compactDate) return Value();
  return Value(hostTimeOfCompactDate(*compactDate));
}

class ImageAdder {
 public:
  ImageAdder(KxSQLiteDatabase& source, KxSQLiteDatabase& destination, const NextID& nextID,
             ledger::Recorder& recorder)
      : destination_(destination),
        L_(destination.state()),
        recorder_(recorder),
        uuids_(client::uuidGenerator(L_)),
        extensions_(supportedExtensionSet(L_)),
        nextID_(nextID),
        addFile_(destination.prepareOrRaise(
            "INSERT INTO KxLibraryFile ( id_local,id_global,baseName,extension,idx_filename,originalFilename,"
            "lc_idx_filename,lc_idx_filenameExtension,externalModTime,modTime,folder,importHash,sidecarExtensions ) "
            "VALUES( ?,?,?,?,?,?,?,?,?,?,?,?,? )")),
        addImage_(destination.prepareOrRaise(
            "INSERT INTO Kavro_images ( id_local,id_global,rootFile,fileFormat,captureTime,rating,fileWidth,fileHeight,"
            "orientation,pick,positionInFolder,sidecarStatus,copyCreationTime ) VALUES( ?,?,?,?,?,?,?,?,?,?,?,?,? )")),
        metadata_(source) {
    fileValues_[12] = Value("");
    for (auto [column, value] : {std::pair<size_t, Value>{8, "AB"}, {9, 0}, {10, "z"}, {11, 0}, {12, client::KxDate::dateNotSet(L_)}})
      imageValues_[column] = std::move(value);
  }

  void addImageInFolder(const shared::MediaRow& media, const FolderMap& folderMap) {
    auto folder = shared::FILE_PARENT_FLDR(media.path);
    auto found = folder ? folderMap.find(*folder) : folderMap.end();
    if (found == folderMap.end()) {
      record(Category::noPath, media, "no folder for its path");
      return;
    }
    addImage(found->second, media);
  }

  void record(Category category, const shared::MediaRow& media, std::optional<std::string> detail = std::nullopt) {
    const bool arrived = ledger::infoOf(category).arrived;
    recorder_.record({category, media.media_id, arrived ? std::nullopt : std::optional<std::string>(media.path),
                      std::nullopt, std::move(detail), std::to_string(media.media_id)});
  }

 private:
  void addImage(std::int64_t folderID, const shared::MediaRow& media) {
    auto names = fileNameFields(media.path);
    kLog.trace(L_, "Attempting to add", media.path);
    if (!names) {
      record(Category::noPath, media, "no file name");
      return;
    }
    if (!isSupportedExtension(extensions_, names->extension)) {
      record(Category::unconvertibleKind, media, names->extension.empty() ? "no extension" : "." + names->extension);
      return;
    }
    const std::int64_t rootFileID = nextID_();
    const MetadataRecord md = metadata_.read(media.media_id);
    const Value modTime = hostTimeValue(md.modTime);
    const Value captureHostTime = hostTimeValue(md.captureTime);

    // The rows are filled in place (the constant columns were set once) and the name
    // fields moved in: a copy of every text per medium would cost more than its insert.
    std::vector<Value>& file = fileValues_;
    file[0] = Value(rootFileID);
    file[1] = Value(uuids_.generate());
    file[11] = Value(importHash(captureHostTime.real(), names->idx_filename, md.fileSize));
    file[2] = Value(std::move(names->baseName));
    file[3] = Value(std::move(names->extension));
    file[4] = Value(std::move(names->idx_filename));
    file[5] = Value(std::move(names->originalFilename));
    file[6] = Value(std::move(names->lc_idx_filename));
    file[7] = Value(std::move(names->lc_idx_filenameExtension));
    file[8] = modTime;
    file[9] = modTime;
    file[10] = Value(folderID);
    std::string fileError;
    if (!insert(addFile_, file, fileError)) {
      // The folder holds this name already, in another spelling: the medium is that file.
      if (auto first = imageOfFile(folderID, file[6])) record(Category::duplicatePath, media, std::to_string(*first));
      else record(Category::refused, media, ledger::readableReason(L_, fileError));
      return;
    }

    std::vector<Value>& image = imageValues_;
    image[0] = Value(media.media_id);
    image[1] = Value(uuids_.generate());
    image[2] = Value(rootFileID);
    image[3] = Value(fileFormatOf(media.mime_type));
    image[4] = Value();
    if (md.captureTime) {
      if (auto p = compactDateParts(*md.captureTime))
        image[4] = (*p)[0] + "-" + (*p)[1] + "-" + (*p)[2] + "T" + (*p)[3] + ":" + (*p)[4] + ":" + (*p)[5];
    }
    image[5] = optionalNumber(md.rating);
    image[6] = optionalNumber(md.fileWidth);
    image[7] = optionalNumber(md.fileHeight);
    std::string imageError;
    if (!insert(addImage_, image, imageError)) {
      // A file record without its image would be an orphan the host never shows.
      if (!removeFile_) removeFile_ = destination_.prepareOrRaise("DELETE FROM KxLibraryFile WHERE id_local = ?");
      shared::runUpdater(removeFile_, {Value(rootFileID)});
      record(Category::refused, media, ledger::readableReason(L_, imageError));
      return;
    }
    record(media.mime_type.starts_with("video/") ? Category::video : Category::image, media);
  }

  std::optional<std::int64_t> imageOfFile(std::int64_t folderID, const Value& lcName) {
    if (!findImage_)
      findImage_ = destination_.prepareOrRaise(
          "SELECT Kavro_images.id_local FROM KxLibraryFile JOIN Kavro_images ON Kavro_images.rootFile = "
          "KxLibraryFile.id_local WHERE KxLibraryFile.folder = ? AND KxLibraryFile.lc_idx_filename = ?");
    struct Resetter {
      Statement& s;
      ~Resetter() { s.reset(); }
    } resetter{findImage_};
    findImage_.bindByPosition({Value(folderID), lcName});
    if (!findImage_.next()) return std::nullopt;
    return findImage_.columnValue(0).integer();
  }

  static bool insert(Statement& statement, const std::vector<Value>& values, std::string& error) {
    try {
      shared::runInserter(statement, values);
      return true;
    } catch (const ScriptError& e) {
      if (client::isDatabaseFault(e)) throw;
      error = e.what();
      return false;
    }
  }

  KxSQLiteDatabase& destination_;
  lua_State* L_;
  ledger::Recorder& recorder_;
  client::UUIDGenerator& uuids_;
  const std::unordered_set<std::string>& extensions_;
  const NextID& nextID_;
  Statement addFile_, addImage_, removeFile_, findImage_;
  MetadataReader metadata_;
  // The bound values of the two inserts, in column order; the constant columns stay set.
  std::vector<Value> fileValues_ = std::vector<Value>(13), imageValues_ = std::vector<Value>(13);
};

}  // namespace

std::optional<FileNameFields> fileNameFields(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::nullopt;
  FileNameFields f;
  f.idx_filename = std::string(path.substr(slash + 1));
  f.originalFilename = f.idx_filename;
  size_t dot = f.idx_filename.rfind('.');
  if (dot == std::string::npos) {
    f.baseName = f.idx_filename;
  } else {
    f.baseName = f.idx_filename.substr(0, dot);
    f.extension = f.idx_filename.substr(dot + 1);
  }
  f.lc_idx_filename = asciiLower(f.idx_filename);
  f.lc_idx_filenameExtension = asciiLower(f.extension);
  return f;
}

bool pathHasSupportedTNExtension(lua_State* L, std::string_view path) {
  std::string_view name = path;
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < path.size()) name = path.substr(slash + 1);
  return isSupportedExtension(supportedExtensionSet(L), extensionOf(name));
}

std::optional<std::array<std::string, 6>> compactDateParts(std::string_view text) {
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 8 && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  return std::array<std::string, 6>{std::string(text.substr(0, 4)),  std::string(text.substr(4, 2)),
                                    std::string(text.substr(6, 2)),  std::string(text.substr(9, 2)),
                                    std::string(text.substr(11, 2)), std::string(text.substr(13, 2))};
}

std::optional<double> hostTimeOfCompactDate(std::string_view text) {
  auto p = compactDateParts(text);
  if (!p) return std::nullopt;
  auto n = [&](int i) { return std::stoi((*p)[static_cast<size_t>(i)]); };  // digits only: cannot throw
  return client::KxDate::timeFromComponents(n(0), n(1), n(2), n(3), n(4), n(5), 0);
}

std::optional<std::string> importHash(std::optional<double> captureHostTime, std::string_view fileName,
                                      std::optional<double> fileSize) {
  if (!captureHostTime || !fileSize) return std::nullopt;
  return kx::formatNumber(*captureHostTime) + ":" + std::string(fileName) + ":" + kx::formatNumber(*fileSize);
}

bool migrateImageRecords(KxSQLiteDatabase& source, KxSQLiteDatabase& destination, const NextID& nextID,
                         const FolderMap& folderMap) {
  // Rolled back on every failure: no file or image row of this walk is left behind,
  // whatever runs on the handle next.
  client::Transaction transaction(destination);
  try {
    // Every medium gets its ledger row in this transaction: the walked ones as they are
    // placed or passed over, the others after the walk.
    ledger::Recorder recorder(destination);
    ImageAdder adder(source, destination, nextID, recorder);  // its statements are finalised with it
    shared::WalkSkips skips;
    skips.withoutPathOrID = [&](const Value& id, const std::optional<std::string>& path) {
      recorder.record({Category::noPath, id.integer(), path, std::nullopt, std::nullopt, id.toString()});
    };
    skips.duplicatePath = [&](std::int64_t id, const std::string& path, std::int64_t first) {
      recorder.record({Category::duplicatePath, id, path, std::nullopt, std::to_string(first), std::to_string(id)});
    };
    shared::iterateQVLImageAndVideos(
        source, [&](const shared::MediaRow& media) { adder.addImageInFolder(media, folderMap); }, &skips);
    ledger::recordMediaOutsideTheWalk(source, source.path(), recorder, destination);
  } catch (const std::exception& e) {
    // A cancel that interrupts the walk is the user's wish, not a fault.
    const auto* db = dynamic_cast<const client::DatabaseError*>(&e);
    if (db && db->primaryCode() == kInterrupted) kLog.info(destination.state(), "the image records stop:", e.what());
    else kLog.error(destination.state(), e.what());
    throw;
  }
  transaction.commit();
  return true;
}

bool setVideoDurations(KxSQLiteDatabase& source, KxSQLiteDatabase& destination, const NextID& nextID) {
  std::vector<std::int64_t> videos = shared::runWithStatement(
      destination, "SELECT id_local FROM Kavro_images WHERE fileFormat = 'VIDEO'", [](Statement& s) {
        std::vector<std::int64_t> ids;
        Row row;
        while (s.step(row))
          if (auto id = row.at(0).integer()) ids.push_back(*id);
        return ids;
      });
  if (videos.empty()) return false;

  // The description ids of the duration, resolved once: the per-video read is then a walk
  // over the video's links in their stored order, its first duration row as before.
  std::vector<Value> durationIDs{Value(0)};  // ?1, the media id, is bound per video
  shared::runWithStatement(source, "SELECT id FROM metadata_description_table WHERE identifier = 'xmpDM:Duration'",
                           [&](Statement& s) {
                             while (s.next())
                               if (auto id = s.columnValue(0).toInteger()) durationIDs.emplace_back(*id);
                           });
  std::vector<std::pair<std::int64_t, double>> durations;
  if (durationIDs.size() > 1) {
    std::string marks;
    for (size_t i = 1; i < durationIDs.size(); ++i) marks += (i > 1 ? ",?" : "?") + std::to_string(i + 1);
    shared::runWithStatement(
        source,
        "SELECT md.value FROM media_to_metadata_table AS mt2md CROSS JOIN metadata_integer_table AS md ON "
        "mt2md.metadata_id = md.id WHERE mt2md.media_id = ?1 AND md.description_id IN ( " +
            marks + " )",
        [&](Statement& s) {
          s.bindByPosition(durationIDs);
          for (std::int64_t id : videos) {
            s.bindInteger(1, id);
            if (s.next()) {
              if (auto ms = s.columnValue(0).toNumber()) durations.emplace_back(id, *ms / 1000);
            }
            s.rewind();
          }
        });
  }
  if (durations.empty()) return true;

  client::Transaction transaction(destination);
  shared::runWithStatement(destination, "INSERT INTO KxVideoInfo( id_local, image, duration ) VALUES( ?, ?, ? )",
                           [&](Statement& s) {
                             for (const auto& [image, duration] : durations)
                               shared::runInserter(s, {Value(nextID()), Value(image), Value(duration)});
                           });
  transaction.commit();
  return true;
}

}  // namespace varnholt::QVLUpgradeCopyFromQVLImageIteration
