/*
 * Checks loading an image entity by its identifier and deleting it together with its dependent
 * rows. Each test builds a small catalog file, fills it with plain SQL where needed, and then
 * works through a store session. The deletion test gives two images matching rows, deletes one,
 * and counts what is left, so a delete that misses a table and one that reaches too far both show
 * up.
 */
#include "host/catalog/KxLibraryImage.h"

#include <gtest/gtest.h>

#include "host/catalog/KxStoreProvider.h"
#include "tests/PerImageFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

// The full path is put together from three parts: the root "/data/photos/", the folder
// "2009/Summer/" and the file name. The space in "a b.jpg" has to come through unescaped.
TEST(KxLibraryImage, LoadsWithItsFullPathAndNothingForAnUnknownId) {
  test::TempDir dir;
  test::HostCatalogFixture catalog(dir.file("c.tncat"), "/data/photos/");
  catalog.addImage(7, "a b.jpg", "2009/Summer/");
  host::KxStoreProvider store({.path = catalog.path()});
  store.doInReadOnlySession([](host::KxStoreSession& s) {
    auto image = s.getEntityByID<host::KxLibraryImage>(7);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rootFile().representationForPath().toNativePath(), "/data/photos/2009/Summer/a b.jpg");
    EXPECT_FALSE(s.getEntityByID<host::KxLibraryImage>(8));
  });
}

TEST(KxLibraryImage, DeleteRemovesEveryRowThatRefersToTheImageAndNoOther) {
  test::TempDir dir;
  test::HostCatalogFixture catalog(dir.file("c.tncat"), "/data/");
  catalog.addImage(1, "one.jpg");
  catalog.addImage(2, "two.jpg");
  {
    host::KxSQLiteDatabase db(catalog.path(), host::OpenMode::readWrite);
    for (int image : {1, 2}) {
      for (const char* table : {"Kavro_developSettings", "KxLibraryIPTC", "Kavro_AdditionalMetadata",
                                "Kavro_harvestedMetadata", "KxVideoInfo", "KxLibraryKeywordImage",
                                "Kavro_libraryImageFaceProcessHistory", "KxLibraryCollectionImage"}) {
        db.exec(std::string("INSERT INTO ") + table + " ( image ) VALUES ( ? )", image);
      }
      // Faces get the identifiers 501 and 502, so the keyword link below can name its face without
      // a lookup.
      db.exec("INSERT INTO KxLibraryFace ( id_local, image ) VALUES ( ?, ? )", 500 + image, image);
      db.exec("INSERT INTO KxLibraryKeywordFace ( face, tag ) VALUES ( ?, 2 )", 500 + image);
      db.exec("INSERT INTO KxLibraryFolderStackImage ( stack, image ) VALUES ( 700, ? )", image);
    }
    // Image 1 alone in a collection stack: the stack goes with it.
    db.exec("INSERT INTO KxLibraryCollectionStack ( id_local, collection ) VALUES ( 800, 9 )");
    // These rows hang on stack 800 and not only on the image, so removing rows by image alone
    // would leave an empty stack and its data behind.
    db.exec("INSERT INTO KxLibraryCollectionStackImage ( collection, stack, image ) VALUES ( 9, 800, 1 )");
    db.exec("INSERT INTO KxLibraryCollectionStackData ( collection, stack ) VALUES ( 9, 800 )");
    // Folder stack 700 holds both images, the opposite case to stack 800: it has to survive losing
    // one member.
    db.exec("INSERT INTO KxLibraryFolderStack ( id_local ) VALUES ( 700 )");
  }
  host::KxStoreProvider store({.path = catalog.path()});
  store.doInSessionWithTransaction("delete", [](host::KxStoreSession& s) {
    s.getEntityByID<host::KxLibraryImage>(1)->deleteImage();
  });
  // The store is closed before the rows are counted, so the counts see what the transaction left
  // in the file.
  store.close();

  for (const char* table : {"Kavro_developSettings", "KxLibraryIPTC", "Kavro_AdditionalMetadata",
                            "Kavro_harvestedMetadata", "KxVideoInfo", "KxLibraryKeywordImage",
                            "Kavro_libraryImageFaceProcessHistory", "KxLibraryCollectionImage", "KxLibraryFace",
                            "KxLibraryFolderStackImage"}) {
    EXPECT_EQ(catalog.count(std::string("SELECT 1 FROM ") + table + " WHERE image = 1"), 0) << table;
    EXPECT_EQ(catalog.count(std::string("SELECT 1 FROM ") + table + " WHERE image = 2"), 1) << table;
  }
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_images"), 1);
  EXPECT_EQ(catalog.count("SELECT 1 FROM KxLibraryFile WHERE idx_filename = 'one.jpg'"), 0);
  // The keyword link refers to a face and not to an image, so it is counted as a whole: of the
  // links for faces 501 and 502 one must remain.
  EXPECT_EQ(catalog.count("SELECT 1 FROM KxLibraryKeywordFace"), 1);
  EXPECT_EQ(catalog.count("SELECT 1 FROM KxLibraryFolderStack"), 1);  // image 2 is still in it
  EXPECT_EQ(catalog.count("SELECT 1 FROM KxLibraryCollectionStackImage"), 0);
  EXPECT_EQ(catalog.count("SELECT 1 FROM KxLibraryCollectionStack"), 0);
  EXPECT_EQ(catalog.count("SELECT 1 FROM KxLibraryCollectionStackData"), 0);
}

}  // namespace
}  // namespace varnholt
