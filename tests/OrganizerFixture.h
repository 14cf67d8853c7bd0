#pragma once
// A small organizer catalog built with SQL for the copy tests, and a fresh host catalog
// beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "host/catalog/KxCatalogFile.h"
#include "host/db/KxSQLiteDatabase.h"
#include "tests/TestSupport.h"
#include "tools/OrganizerSchema.h"

namespace varnholt::test {

class OrganizerFixture {
 public:
  // Volume 1 is a builtin drive whose prefix is empty, so media paths are given whole.
  explicit OrganizerFixture(const std::string& path) : path_(path), db_(path) {
    db_.execScript(tools::kOrganizerSchema);
    db_.execScript(R"SQL(
      INSERT INTO volume_table VALUES ( 1, 'builtin_drive', '/', NULL, 'Disk' );
    )SQL");
  }

  OrganizerFixture& media(std::int64_t id, const std::string& path, const std::string& mime = "image/jpeg") {
    db_.exec("INSERT INTO media_table ( id, volume_id, full_filepath, mime_type ) VALUES ( ?, 1, ?, ? )", id, path, mime);
    return *this;
  }
  OrganizerFixture& integer(std::int64_t mediaID, const std::string& identifier, std::int64_t value) {
    return metadata("metadata_integer_table", mediaID, identifier, host::Value(value));
  }
  OrganizerFixture& date(std::int64_t mediaID, const std::string& identifier, const std::string& value) {
    return metadata("metadata_date_time_table", mediaID, identifier, host::Value(value));
  }
  OrganizerFixture& tag(std::int64_t id, const std::string& name = "t") {
    db_.exec("INSERT INTO tag_table ( id, parent_id, name, type_name ) VALUES ( ?, 0, ?, 'tag' )", id, name);
    return *this;
  }
  const std::string& path() const { return path_; }
  void close() { db_.close(); }

 private:
  OrganizerFixture& metadata(const char* table, std::int64_t mediaID, const std::string& identifier, host::Value value) {
    auto [it, added] = descriptions_.emplace(identifier, static_cast<std::int64_t>(descriptions_.size() + 1));
    if (added) db_.exec("INSERT INTO metadata_description_table ( id, identifier ) VALUES ( ?, ? )", it->second, identifier);
    // One id space over the four value tables, as the organizer keeps it.
    std::int64_t id = ++lastMetadataID_;
    db_.exec(std::string("INSERT INTO ") + table + " ( id, description_id, value ) VALUES ( ?, ?, ? )", id, it->second,
             value);
    db_.exec("INSERT INTO media_to_metadata_table ( media_id, metadata_id ) VALUES ( ?, ? )", mediaID, id);
    return *this;
  }

  std::string path_;
  host::KxSQLiteDatabase db_;
  std::map<std::string, std::int64_t> descriptions_;
  std::int64_t lastMetadataID_ = 0;
};

// A temporary folder with an organizer catalog "source.qvl14db" and a new host catalog "dest.tncat".
struct CopyCatalogs {
  TempDir dir;
  OrganizerFixture source{dir.file("source.qvl14db")};
  std::string destination = dir.file("dest.tncat");
  CopyCatalogs() { EXPECT_TRUE(host::KxCatalogFile::createAtPath(destination)); }
};

}  // namespace varnholt::test
