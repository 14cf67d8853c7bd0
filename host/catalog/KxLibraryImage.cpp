/*
 * Loads an image from the catalog, works out where its file lies and deletes the image with the
 * rows that hang on it. Loading reads just the file's id; the names behind it are queried on the
 * first rootFile call and joined into a path by representationForPath. Deletion issues many
 * statements without opening a transaction, so the caller's must cover them all.
 */
#include "host/catalog/KxLibraryImage.h"

#include <algorithm>

#include "host/app/TnLogger.h"

namespace varnholt::host {

std::string KxFilePathRepresentation::toNativePath() const {
#ifdef _WIN32
  std::string native = path_;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
#else
  return path_;
#endif
}

KxFilePathRepresentation KxLibraryFile::representationForPath() const {
  // Without a root or a file name the result is an empty path, never a partial one.
  if (rootFolderPath_.empty() || fileName_.empty()) return KxFilePathRepresentation("");
  std::string path = rootFolderPath_;
  // Slashes are added only where missing: "/photos", "2024/trip" and "a.jpg" give
  // "/photos/2024/trip/a.jpg", and an empty pathFromRoot gives "/photos/a.jpg".
  if (path.back() != '/') path += '/';
  path += pathFromRoot_;
  if (!pathFromRoot_.empty() && path.back() != '/') path += '/';
  path += fileName_;
  return KxFilePathRepresentation(std::move(path));
}

std::optional<KxLibraryImage> KxLibraryImage::loadFromCatalog(KxStoreSession& catalog, std::int64_t id) {
  auto row = catalog.firstRow("SELECT rootFile FROM Kavro_images WHERE id_local = ?", {id});
  if (!row) return std::nullopt;
  return KxLibraryImage(catalog, id, row->at(0).integer());
}

const KxLibraryFile& KxLibraryImage::rootFile() const {
  // The first answer is kept for this object's lifetime, so later changes to the file or folder
  // rows do not show in it.
  if (rootFile_) return *rootFile_;
  // Missing file, folder or root folder rows leave their parts empty.
  std::optional<Row> row;
  // The left joins still return the file name when the folder or root row is gone.
  if (rootFileID_)
    row = catalog_->firstRow(R"SQL(
    SELECT f.idx_filename AS fileName, fo.pathFromRoot AS pathFromRoot, r.absolutePath AS rootPath
    FROM KxLibraryFile AS f
    LEFT JOIN KxLibraryFolder AS fo ON fo.id_local = f.folder
    LEFT JOIN KxLibraryRootFolder AS r ON r.id_local = fo.rootFolder
    WHERE f.id_local = ?)SQL",
                             {*rootFileID_});
  auto text = [&](const char* alias) {
    const std::string* t = row ? (*row)[alias].text() : nullptr;
    return t ? *t : std::string();
  };
  rootFile_.emplace(rootFileID_.value_or(0), text("rootPath"), text("pathFromRoot"), text("fileName"));
  return *rootFile_;
}

void KxLibraryImage::deleteImage() {
  KxStoreSession& c = *catalog_;
  const std::vector<Value> image{id_};
  // Goes before the faces, because the subquery finds these links through the face rows.
  c.run("DELETE FROM KxLibraryKeywordFace WHERE face IN ( SELECT id_local FROM KxLibraryFace WHERE image = ? )", image);
  c.run("DELETE FROM KxLibraryFace WHERE image = ?", image);
  c.run("DELETE FROM Kavro_libraryImageFaceProcessHistory WHERE image = ?", image);
  c.run("DELETE FROM KxLibraryKeywordImage WHERE image = ?", image);
  c.run("DELETE FROM KxLibraryCollectionImage WHERE image = ?", image);
  // Stacks whose only member this image is go with it.
  c.run(R"SQL(DELETE FROM KxLibraryFolderStack WHERE id_local IN
      ( SELECT stack FROM KxLibraryFolderStackImage WHERE image = ?1 ) AND NOT EXISTS
      ( SELECT 1 FROM KxLibraryFolderStackImage AS m WHERE m.stack = KxLibraryFolderStack.id_local AND m.image <> ?1 ))SQL",
        image);
  c.run("DELETE FROM KxLibraryFolderStackImage WHERE image = ?", image);
  // Uses the same membership test as the stack delete below, so data and stack go together.
  c.run(R"SQL(DELETE FROM KxLibraryCollectionStackData WHERE stack IN
      ( SELECT stack FROM KxLibraryCollectionStackImage WHERE image = ?1 ) AND NOT EXISTS
      ( SELECT 1 FROM KxLibraryCollectionStackImage AS m WHERE m.stack = KxLibraryCollectionStackData.stack AND m.image <> ?1 ))SQL",
        image);
  c.run(R"SQL(DELETE FROM KxLibraryCollectionStack WHERE id_local IN
      ( SELECT stack FROM KxLibraryCollectionStackImage WHERE image = ?1 ) AND NOT EXISTS
      ( SELECT 1 FROM KxLibraryCollectionStackImage AS m WHERE m.stack = KxLibraryCollectionStack.id_local AND m.image <> ?1 ))SQL",
        image);
  c.run("DELETE FROM KxLibraryCollectionStackImage WHERE image = ?", image);
  c.run("DELETE FROM Kavro_developSettings WHERE image = ?", image);
  c.run("DELETE FROM KxLibraryIPTC WHERE image = ?", image);
  c.run("DELETE FROM Kavro_AdditionalMetadata WHERE image = ?", image);
  c.run("DELETE FROM Kavro_harvestedMetadata WHERE image = ?", image);
  c.run("DELETE FROM KxVideoInfo WHERE image = ?", image);
  c.run("DELETE FROM Kavro_images WHERE id_local = ?", image);
  // Must follow the image's own delete, or that row would still count as a user of the file. A
  // file that another image shares stays.
  c.run("DELETE FROM KxLibraryFile WHERE id_local = ?1 AND NOT EXISTS ( SELECT 1 FROM Kavro_images WHERE rootFile = ?1 )",
        {rootFileID_.value_or(0)});
  TnLogger("KxLibraryImage").debugf("deleted image", id_, "in transaction", c.transactionName(),
                                    c.transactionSerial());
}

}  // namespace varnholt::host
