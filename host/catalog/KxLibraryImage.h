#pragma once
// The host's image entity: one row of Kavro_images with its file, loaded by id in a store
// session. An entity refers to its session and must not outlive it.
#include <cstdint>
#include <optional>
#include <string>

#include "host/catalog/KxStoreProvider.h"

namespace varnholt::host {

// A file path as the catalog spells it ('/' separators).
class KxFilePathRepresentation {
 public:
  explicit KxFilePathRepresentation(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The path in the spelling of the platform the host runs on.
  std::string toNativePath() const;

 private:
  std::string path_;
};

// The image's file: root folder path + folder path below the root + file name.
class KxLibraryFile {
 public:
  KxLibraryFile(std::int64_t id, std::string rootFolderPath, std::string pathFromRoot, std::string fileName)
      : id_(id), rootFolderPath_(std::move(rootFolderPath)), pathFromRoot_(std::move(pathFromRoot)),
        fileName_(std::move(fileName)) {}
  std::int64_t id() const { return id_; }
  const std::string& fileName() const { return fileName_; }
  // The full path; "" when the catalog lacks the file, folder or root folder row.
  KxFilePathRepresentation representationForPath() const;

 private:
  std::int64_t id_;
  std::string rootFolderPath_, pathFromRoot_, fileName_;
};

class KxLibraryImage {
 public:
  // The image of that id, or nothing when Kavro_images has no such row. Raises on SQL errors.
  static std::optional<KxLibraryImage> loadFromCatalog(KxStoreSession& catalog, std::int64_t id);

  std::int64_t id() const { return id_; }
  // Read on first use: a step that never asks for the file pays for no lookup of it.
  // Raises on SQL errors.
  const KxLibraryFile& rootFile() const;
  KxStoreSession& catalog() const { return *catalog_; }

  // Deletes the image with every row of the catalog that refers to it: its file (unless
  // another image shares it), develop settings, IPTC, additional and harvested metadata,
  // video info, keyword links, faces with their person links and history, collection
  // memberships and stack memberships (stacks left empty go too). Raises on SQL errors.
  void deleteImage();

 private:
  KxLibraryImage(KxStoreSession& catalog, std::int64_t id, std::optional<std::int64_t> rootFileID)
      : catalog_(&catalog), id_(id), rootFileID_(rootFileID) {}

  KxStoreSession* catalog_;
  std::int64_t id_;
  std::optional<std::int64_t> rootFileID_;  // nothing when the image row names no file
  mutable std::optional<KxLibraryFile> rootFile_;
};

}  // namespace varnholt::host
