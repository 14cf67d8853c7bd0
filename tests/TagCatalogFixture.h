#pragma once
// An organizer catalog with its tag, stack and metadata tables and a new host catalog,
// both made in a temporary folder; the organizer catalog is opened read only. The units
// get both as the toolkit's client databases on this thread's host state.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/catalog/KxCatalogFile.h"
#include "host/db/KxSQLiteDatabase.h"
#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"

namespace varnholt::test {

// No primary key on tag_table: a damaged catalog can repeat an id.
inline constexpr const char* kTagSourceSchema = R"(
CREATE TABLE volume_table (id INTEGER PRIMARY KEY, type TEXT, drive_path_if_builtin TEXT, serial TEXT, description TEXT);
CREATE TABLE media_table (id INTEGER PRIMARY KEY, volume_id INTEGER, full_filepath TEXT, mime_type TEXT);
CREATE TABLE tag_table (id INTEGER, parent_id INTEGER, name TEXT, type_name TEXT);
CREATE TABLE tag_to_media_table (media_id INTEGER, tag_id INTEGER, media_index INTEGER);
CREATE TABLE media_stack_to_media_table (media_id INTEGER, stack_tag_id INTEGER, media_index INTEGER);
CREATE TABLE version_stack_to_media_table (media_id INTEGER, stack_tag_id INTEGER, media_index INTEGER);
CREATE TABLE metadata_description_table (id INTEGER PRIMARY KEY, identifier TEXT);
CREATE TABLE media_to_metadata_table (media_id INTEGER, metadata_id INTEGER);
CREATE TABLE metadata_integer_table (id INTEGER PRIMARY KEY, description_id INTEGER, value INTEGER);
CREATE TABLE metadata_string_table (id INTEGER PRIMARY KEY, description_id INTEGER, value TEXT);
)";

class TagCatalogs {
 public:
  // `sourceRows`: SQL that fills the organizer catalog.
  // `fill`, when given, writes more rows with bound values.
  explicit TagCatalogs(const std::string& sourceRows,
                       const std::function<void(host::KxSQLiteDatabase&)>& fill = nullptr) {
    {
      host::KxSQLiteDatabase db(dir_.file("catalog.qvl14db"));
      db.execScript(kTagSourceSchema);
      db.execScript(sourceRows);
      if (fill) fill(db);
    }
    source_.emplace(hostState(), dir_.file("catalog.qvl14db"), client::OpenMode::readOnly);
    if (!host::KxCatalogFile::createAtPath(dir_.file("dest.tncat"))) throw host::ScriptError("createAtPath failed");
    destination_.emplace(client::KxCatalogFile::openForWriting(hostState(), dir_.file("dest.tncat")));
  }
  client::KxSQLiteDatabase& source() { return *source_; }
  client::KxSQLiteDatabase& destination() { return *destination_; }
  const TempDir& dir() const { return dir_; }

  // Every row of the destination query, each row's values as text joined by '|'.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : destination_->gatherArrayOfArray(sql)) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i].toString();
      out.push_back(line);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::optional<client::KxSQLiteDatabase> source_;
  std::optional<client::KxSQLiteDatabase> destination_;
};

// An id source counting up from `first`.
inline std::function<std::int64_t()> countingFrom(std::int64_t first) {
  return [next = first]() mutable { return next++; };
}

}  // namespace varnholt::test
