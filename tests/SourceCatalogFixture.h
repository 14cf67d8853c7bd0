#pragma once
// Small organizer catalogs made with SQL, for the tests of the source readers.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::test {

// The tables the source readers touch, as the organizer lays them out.
inline constexpr const char* kSourceSchema = R"(
CREATE TABLE volume_table (id INTEGER PRIMARY KEY, type TEXT, drive_path_if_builtin TEXT, serial TEXT, description TEXT);
CREATE TABLE media_table (id INTEGER PRIMARY KEY, volume_id INTEGER, full_filepath TEXT, mime_type TEXT);
CREATE INDEX media_volume ON media_table (volume_id);
)";

// Writes a catalog at path with the schema and then `rows` (more SQL), in rollback-journal mode.
inline void makeCatalog(const std::string& path, const std::string& rows) {
  host::KxSQLiteDatabase db(path);
  db.execScript(kSourceSchema);
  db.execScript(rows);
}

// The same in WAL mode with every commit still in the WAL file beside it (as a catalog
// looks when its writer stopped without a checkpoint).
inline void makeWalCatalog(const std::string& path, const std::string& rows) {
  namespace fs = std::filesystem;
  std::string scratch = path + ".scratch";
  fs::create_directory(scratch);
  {
    host::KxSQLiteDatabase db(scratch + "/c");
    db.execScript("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    db.execScript(kSourceSchema);
    db.execScript(rows);
    fs::copy_file(scratch + "/c", path);
    fs::copy_file(scratch + "/c-wal", path + "-wal");
  }
  fs::remove_all(scratch);
}

// Every file of a folder by name with its bytes (to show that nothing changed).
inline std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string bytes;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    out[entry.path().filename().string()] = bytes;
  }
  return out;
}

}  // namespace varnholt::test
