#pragma once
// Catalogs as the fix-up steps meet them: a small organizer catalog built with SQL and a
// host catalog whose images already carry what the per-image work gave them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/catalog/KxCatalogFile.h"
#include "host/media/KxMetadata.h"
#include "host/db/KxSQLiteDatabase.h"
#include "tests/TestSupport.h"
#include "tools/OrganizerSchema.h"

namespace varnholt::test {

class FixupCatalogs {
 public:
  FixupCatalogs() : source(sourcePath), destination((createDestination(), destinationPath)) {
    source.execScript(tools::kOrganizerSchema);
  }

  // An image of the host catalog with its IPTC and XMP rows, as the per-image work leaves it.
  FixupCatalogs& image(std::int64_t id, host::Value rating = {}, std::optional<std::string> xmp = packet()) {
    destination.exec("INSERT INTO Kavro_images ( id_local, id_global, rating ) VALUES ( ?, ?, ? )", id,
                     "uuid-" + std::to_string(id), rating);
    destination.exec("INSERT INTO KxLibraryIPTC ( id_local, image, caption ) VALUES ( ?, ?, 'from the file' )",
                     id + 100000, id);
    if (xmp)
      destination.exec("INSERT INTO Kavro_AdditionalMetadata ( id_local, image, xmp ) VALUES ( ?, ?, ? )", id + 200000,
                       id, *xmp);
    return *this;
  }
  // A valid XMP packet such as the per-image work stores.
  static std::string packet() {
    host::KxMetadata metadata;
    metadata.setProperty("Xmp.xmp.Rating", "2");
    return metadata.serialize();
  }

  FixupCatalogs& integer(std::int64_t mediaID, const std::string& identifier, host::Value value) {
    return metadata("metadata_integer_table", mediaID, identifier, std::move(value));
  }
  FixupCatalogs& string(std::int64_t mediaID, const std::string& identifier, host::Value value) {
    return metadata("metadata_string_table", mediaID, identifier, std::move(value));
  }
  FixupCatalogs& decimal(std::int64_t mediaID, const std::string& identifier, host::Value value) {
    return metadata("metadata_decimal_table", mediaID, identifier, std::move(value));
  }
  FixupCatalogs& tag(std::int64_t id, std::int64_t parent, const std::string& name) {
    source.exec("INSERT INTO tag_table ( id, parent_id, name, type_name ) VALUES ( ?, ?, ?, 'tag' )", id, parent, name);
    return *this;
  }
  FixupCatalogs& link(std::int64_t mediaID, std::int64_t tagID) {
    source.exec("INSERT INTO tag_to_media_table ( media_id, tag_id, media_index ) VALUES ( ?, ?, -1 )", mediaID, tagID);
    return *this;
  }

  // Each row as its values joined by "|" ("NULL" for nothing).
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    destination.mapSQLQuery(
        [&](const host::Row& row) {
          std::string line;
          for (size_t i = 0; i < row.size(); ++i) {
            if (i) line += "|";
            line += row.at(i).isNull() ? "NULL" : row.at(i).toString();
          }
          out.push_back(line);
        },
        sql);
    return out;
  }
  std::string sourceBytes() { return readFile(sourcePath); }

  TempDir dir;
  std::string sourcePath = dir.file("source.qvl14db");
  std::string destinationPath = dir.file("dest.tncat");
  host::KxSQLiteDatabase source;
  host::KxSQLiteDatabase destination;

 private:
  void createDestination() { ASSERT_TRUE(host::KxCatalogFile::createAtPath(destinationPath)); }
  FixupCatalogs& metadata(const char* table, std::int64_t mediaID, const std::string& identifier, host::Value value) {
    auto [it, added] = descriptions_.emplace(identifier, static_cast<std::int64_t>(descriptions_.size() + 1));
    if (added)
      source.exec("INSERT INTO metadata_description_table ( id, identifier ) VALUES ( ?, ? )", it->second, identifier);
    const std::int64_t id = ++lastMetadataID_;  // one id space over the value tables, as the organizer keeps it
    source.exec(std::string("INSERT INTO ") + table + " ( id, description_id, value ) VALUES ( ?, ?, ? )", id,
                it->second, value);
    source.exec("INSERT INTO media_to_metadata_table ( media_id, metadata_id ) VALUES ( ?, ? )", mediaID, id);
    return *this;
  }
  std::map<std::string, std::int64_t> descriptions_;
  std::int64_t lastMetadataID_ = 0;
};

}  // namespace varnholt::test
