#pragma once
// Fixtures of the per-image tests: small JPEG files made in code, and host catalogs with
// images on those files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::test {

// A valid baseline greyscale JPEG (a mid-grey picture any decoder shows) of that size,
// with an EXIF Orientation tag when one is given and an XMP segment when xmpPacket is set.
std::string makeJpeg(int width = 16, int height = 8, std::optional<int> exifOrientation = std::nullopt,
                     const std::string& xmpPacket = "");

// An XMP packet with the given rdf:Description body (attributes and elements).
std::string xmpPacketWith(const std::string& attributes, const std::string& elements = "");

// A new host catalog at `path` (made with the host's createAtPath), with a root folder
// at `rootFolder` (ending in "/") and a folder below it, to which images are added.
class HostCatalogFixture {
 public:
  HostCatalogFixture(std::string path, std::string rootFolder);
  const std::string& path() const { return path_; }

  // An image id_local `id` on file `fileName` in `pathFromRoot` ("" for the root's own
  // folder), with the columns the copy writes.
  void addImage(std::int64_t id, const std::string& fileName, const std::string& pathFromRoot = "");
  // Images 1..count on files "img<id>.jpg".
  void addImages(std::int64_t count);

  // The count of rows of the query (an SQL text with one bound id, or none).
  std::int64_t count(const std::string& sql, const std::vector<host::Value>& values = {}) const;
  std::optional<host::Row> row(const std::string& sql, const std::vector<host::Value>& values = {}) const;

 private:
  void addImageTo(host::KxSQLiteDatabase& db, std::int64_t id, const std::string& fileName,
                  const std::string& pathFromRoot);
  std::int64_t folderFor(host::KxSQLiteDatabase& db, const std::string& pathFromRoot);
  std::string path_;
  std::string rootFolder_;
  std::int64_t nextFileID_ = 100000;
};

}  // namespace varnholt::test
