// The import of an organizer catalog into an open host catalog: the sibling toolkit's
// conversion into a temporary catalog, the merge, and the record of imported catalogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host/toolkits/KxBrannickToolkit.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxImportFromCatalog.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/script/LuaSupport.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
namespace IFC = host::KxImportFromCatalog;

std::int64_t count(const std::string& catalog, const std::string& sql) {
  host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
  auto row = db.firstRow(sql);
  return row ? row->at(0).toInteger().value_or(-1) : -1;
}

// Every reference column with the table it names; a row counts when its target is missing.
const char* const kDanglingReferences[] = {
    "SELECT count(*) FROM KxLibraryFolder f WHERE f.rootFolder NOT IN (SELECT id_local FROM KxLibraryRootFolder)",
    "SELECT count(*) FROM KxLibraryFile f WHERE f.folder NOT IN (SELECT id_local FROM KxLibraryFolder)",
    "SELECT count(*) FROM Kavro_images i WHERE i.rootFile NOT IN (SELECT id_local FROM KxLibraryFile)",
    "SELECT count(*) FROM KxVideoInfo t WHERE t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM KxLibraryIPTC t WHERE t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM Kavro_AdditionalMetadata t WHERE t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM Kavro_developSettings t WHERE t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM Kavro_harvestedMetadata t WHERE t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM Kavro_libraryImageFaceProcessHistory t WHERE t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM KxLibraryKeyword k WHERE k.parent IS NOT NULL AND k.parent NOT IN (SELECT id_local FROM KxLibraryKeyword)",
    "SELECT count(*) FROM KxLibraryKeywordImage t WHERE t.image NOT IN (SELECT id_local FROM Kavro_images)"
    " OR t.tag NOT IN (SELECT id_local FROM KxLibraryKeyword)",
    "SELECT count(*) FROM KxLibraryFace t WHERE t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM KxLibraryKeywordFace t WHERE t.face NOT IN (SELECT id_local FROM KxLibraryFace)"
    " OR t.tag NOT IN (SELECT id_local FROM KxLibraryKeyword)",
    "SELECT count(*) FROM KxLibraryCollection c WHERE c.parent IS NOT NULL AND c.parent NOT IN (SELECT id_local FROM KxLibraryCollection)",
    "SELECT count(*) FROM KxLibraryCollectionImage t WHERE t.collection NOT IN (SELECT id_local FROM KxLibraryCollection)"
    " OR t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM KxLibraryFolderStackImage t WHERE t.stack NOT IN (SELECT id_local FROM KxLibraryFolderStack)"
    " OR t.image NOT IN (SELECT id_local FROM Kavro_images)",
    "SELECT count(*) FROM KxLibraryCollectionStack t WHERE t.collection NOT IN (SELECT id_local FROM KxLibraryCollection)",
    "SELECT count(*) FROM KxLibraryCollectionStackImage t WHERE t.stack NOT IN (SELECT id_local FROM KxLibraryCollectionStack)"
    " OR t.image NOT IN (SELECT id_local FROM Kavro_images) OR t.collection NOT IN (SELECT id_local FROM KxLibraryCollection)",
    // Genealogies follow the parents: parent's genealogy + "/" + digit count + id.
    "SELECT count(*) FROM KxLibraryKeyword k JOIN KxLibraryKeyword p ON p.id_local = k.parent"
    " WHERE k.genealogy IS NOT p.genealogy || '/' || length(k.id_local) || k.id_local",
    "SELECT count(*) FROM KxLibraryCollection k JOIN KxLibraryCollection p ON p.id_local = k.parent"
    " WHERE k.genealogy IS NOT p.genealogy || '/' || length(k.id_local) || k.id_local",
    // The counter stays above every identifier.
    "SELECT count(*) FROM KxEntityCounter WHERE value <= (SELECT max(id_local) FROM Kavro_images)",
};

void expectReferencesResolve(const std::string& catalog) {
  for (const char* sql : kDanglingReferences) EXPECT_EQ(count(catalog, sql), 0) << sql;
}

struct Counts {
  std::int64_t images, files, keywordImages, faces, collections, collectionImages, folderStackImages;
};
Counts countsOf(const std::string& c) {
  return {count(c, "SELECT count(*) FROM Kavro_images"),          count(c, "SELECT count(*) FROM KxLibraryFile"),
          count(c, "SELECT count(*) FROM KxLibraryKeywordImage"),  count(c, "SELECT count(*) FROM KxLibraryFace"),
          count(c, "SELECT count(*) FROM KxLibraryCollection"),    count(c, "SELECT count(*) FROM KxLibraryCollectionImage"),
          count(c, "SELECT count(*) FROM KxLibraryFolderStackImage")};
}

// Two organizer samples with their own files, each converted by the sibling toolkit as
// the import does it: `active` stands for the open catalog, `temp` for the import's catalog.
class ImportFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    state_ = new test::ToolkitState;
    for (auto [name, seed] : {std::pair{"a", 1}, std::pair{"b", 2}}) {
      tools::SampleOptions options;
      options.media = 60;
      options.seed = static_cast<std::uint64_t>(seed);
      options.filesDir = dir_->file(std::string("files-") + name);
      tools::makeSampleCatalog(dir_->file(std::string(name) + ".qvl14db"), options);
    }
    convert("a.qvl14db", "active.tncat");
    convert("b.qvl14db", "temp.tncat");
  }
  static void TearDownTestSuite() {
    delete state_;
    delete dir_;
  }

  // doQVLImport through the script state; fails the test unless it answers true.
  static void convert(const std::string& source, const std::string& dest) {
    lua_State* L = state_->L();
    lua_pushstring(L, dir_->file(source).c_str());
    lua_setglobal(L, "source");
    lua_pushstring(L, dir_->file(dest).c_str());
    lua_setglobal(L, "dest");
    state_->state().run(
        "local m = import('KxToolkitLoader').toolkitRequire('com.kavro.kx.brannick', 'MakeValidViaQVLUpgrade.lua')\n"
        "ok, warnings = m.doQVLImport({ path = source, required = true, dest = dest }, {})");
    ASSERT_EQ(state_->eval("ok"), "true") << state_->eval("warnings");
  }

  // A fresh copy of a converted catalog, so each test merges into its own.
  std::string copyOf(const std::string& name) {
    std::string to = local_.file(name);
    fs::copy_file(dir_->file(name), to);
    return to;
  }

  static test::TempDir* dir_;
  static test::ToolkitState* state_;
  test::TempDir local_;
};
test::TempDir* ImportFixture::dir_ = nullptr;
test::ToolkitState* ImportFixture::state_ = nullptr;

TEST_F(ImportFixture, ConversionReportsTheFilesThatDidNotArriveAsWarnings) {
  EXPECT_TRUE(host::KxCatalogFile::isFinishedCatalog(dir_->file("active.tncat")));
  // The sample holds types the host does not take (a category is there once it has a path).
  EXPECT_EQ(state_->eval("#warnings.unsupported > 0"), "true");
}

TEST_F(ImportFixture, MergeAddsEverythingWithResolvedReferencesAndSharedKeywords) {
  // The samples share their file paths; moved to another disk, none of B's files is in A.
  const std::string active = copyOf("active.tncat"), temp = copyOf("temp.tncat");
  {
    host::KxSQLiteDatabase db(temp, host::OpenMode::readWrite);
    db.exec("UPDATE KxLibraryRootFolder SET absolutePath = 'D:/elsewhere/' || absolutePath");
  }
  const Counts before = countsOf(active), incoming = countsOf(temp);
  ASSERT_GT(incoming.images, 0);
  ASSERT_GT(incoming.keywordImages, 0);
  const std::int64_t keywordsBefore = count(active, "SELECT count(*) FROM KxLibraryKeyword");
  const std::int64_t keywordsIncoming = count(temp, "SELECT count(*) FROM KxLibraryKeyword");

  IFC::MergeResult r = IFC::mergeCatalog(temp, active, {.srcQVLCatalogPath = dir_->file("b.qvl14db")});

  const Counts after = countsOf(active);
  EXPECT_EQ(r.images, incoming.images);
  EXPECT_EQ(r.skippedImages, 0);
  EXPECT_EQ(after.images, before.images + incoming.images);
  EXPECT_EQ(after.files, before.files + incoming.files);
  EXPECT_EQ(after.keywordImages, before.keywordImages + incoming.keywordImages);
  EXPECT_EQ(after.faces, before.faces + incoming.faces);
  EXPECT_EQ(after.collections, before.collections + incoming.collections);
  EXPECT_EQ(after.collectionImages, before.collectionImages + incoming.collectionImages);
  EXPECT_EQ(after.folderStackImages, before.folderStackImages + incoming.folderStackImages);
  expectReferencesResolve(active);

  // Keywords of the same name path are one keyword: the root at least is shared.
  EXPECT_GT(r.keywordsReused, 0);
  EXPECT_EQ(r.keywordsAdded + r.keywordsReused, keywordsIncoming);
  EXPECT_EQ(count(active, "SELECT count(*) FROM KxLibraryKeyword"), keywordsBefore + r.keywordsAdded);
  EXPECT_EQ(count(active, "SELECT count(*) FROM KxLibraryKeyword WHERE parent IS NULL"), 1);
  EXPECT_EQ(count(active, "SELECT count(*) FROM (SELECT 1 FROM KxLibraryKeyword GROUP BY parent, name HAVING count(*) > 1)"), 0);
  // The statistics were refreshed for the merged links.
  EXPECT_EQ(count(active, "SELECT sum(imageCount) FROM KxLibraryKeywordStatistics"),
            count(active, "SELECT count(*) FROM (SELECT DISTINCT tag, image FROM KxLibraryKeywordImage)"));

  EXPECT_TRUE(host::KxBrannickToolkit::hasImportedQVLCatalog(dir_->file("b.qvl14db"), active));
  EXPECT_FALSE(host::KxBrannickToolkit::hasImportedQVLCatalog(dir_->file("b.qvl14db"), dir_->file("active.tncat")));
}

TEST_F(ImportFixture, ImagesOfFilesTheActiveCatalogHasAreSkippedTheRestArrive) {
  const std::string active = copyOf("active.tncat"), temp = dir_->file("temp.tncat");
  const Counts before = countsOf(active), incoming = countsOf(temp);
  IFC::MergeResult r = IFC::mergeCatalog(temp, active, {});
  EXPECT_GT(r.skippedImages, 0);
  EXPECT_EQ(r.images + r.skippedImages, incoming.images);
  EXPECT_EQ(countsOf(active).images, before.images + r.images);
  // Folders are matched, so no folder path appears twice under a root.
  EXPECT_EQ(count(active, "SELECT count(*) FROM (SELECT 1 FROM KxLibraryFolder GROUP BY rootFolder, pathFromRoot HAVING count(*) > 1)"), 0);
  EXPECT_EQ(count(active, "SELECT count(*) FROM (SELECT 1 FROM KxLibraryRootFolder GROUP BY absolutePath HAVING count(*) > 1)"), 0);
  expectReferencesResolve(active);
}

TEST_F(ImportFixture, AFileAlreadyInTheActiveCatalogIsNotAddedTwice) {
  const std::string active = copyOf("active.tncat");
  const Counts before = countsOf(active);
  IFC::MergeResult r = IFC::mergeCatalog(dir_->file("active.tncat"), active, {});
  EXPECT_EQ(r.images, 0);
  EXPECT_EQ(r.skippedImages, before.files);
  EXPECT_EQ(countsOf(active).images, before.images);
  EXPECT_EQ(countsOf(active).keywordImages, before.keywordImages);
  expectReferencesResolve(active);
}

TEST_F(ImportFixture, RefusalsWriteNothing) {
  const std::string active = copyOf("active.tncat"), temp = dir_->file("temp.tncat");
  const std::string organizer = dir_->file("b.qvl14db");
  IFC::mergeCatalog(temp, active, {.srcQVLCatalogPath = organizer});
  const Counts merged = countsOf(active);
  // A second import of the same organizer catalog, an import into itself, and a source
  // that is no finished host catalog are all refused.
  EXPECT_THROW(IFC::mergeCatalog(temp, active, {.srcQVLCatalogPath = organizer}), host::ScriptError);
  // Another spelling of the same file is the same catalog.
  fs::create_directories(dir_->path() / "sub");
  const std::string respelled = (dir_->path() / "sub" / ".." / "." / "b.qvl14db").string();
  EXPECT_TRUE(host::KxBrannickToolkit::hasImportedQVLCatalog(respelled, active));
  EXPECT_THROW(IFC::mergeCatalog(temp, active, {.srcQVLCatalogPath = respelled}), host::ScriptError);
  // The catalog that the active one was made from counts as imported.
  EXPECT_TRUE(host::KxBrannickToolkit::hasImportedQVLCatalog(dir_->file("a.qvl14db"), active));
  EXPECT_THROW(IFC::mergeCatalog(temp, active, {.srcQVLCatalogPath = dir_->file("a.qvl14db")}), host::ScriptError);
  EXPECT_THROW(IFC::mergeCatalog(active, active, {}), host::ScriptError);
  EXPECT_THROW(IFC::mergeCatalog(organizer, active, {}), host::ScriptError);
  EXPECT_THROW(IFC::mergeCatalog(temp, organizer, {}), host::ScriptError);
  EXPECT_EQ(countsOf(active).images, merged.images);
  EXPECT_EQ(count(active, "SELECT count(*) FROM KxImportedCatalog"), 2);  // made from a, then b
}

// Every spelling of one organizer catalog is the catalog recorded once: through a linked
// folder, with "..", with the '\\' of a Windows path read here, by a hard link.
TEST_F(ImportFixture, OneCatalogIsOneRecordHoweverItIsSpelled) {
  const std::string active = copyOf("active.tncat"), temp = dir_->file("temp.tncat");
  const std::string organizer = dir_->file("b.qvl14db");
  fs::create_directory_symlink(dir_->path(), local_.path() / "link");
  fs::create_directories(local_.path() / "sub");
  fs::create_hard_link(organizer, local_.file("hard.qvl14db"));
  std::string backslashed = organizer;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

  IFC::mergeCatalog(temp, active, {.srcQVLCatalogPath = (local_.path() / "link" / "b.qvl14db").string()});
  host::KxSQLiteDatabase db(active, host::OpenMode::readOnly);
  auto row = db.firstRow("SELECT sourcePath FROM KxImportedCatalog ORDER BY id_local DESC LIMIT 1");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->at(0).text(), fs::canonical(organizer).string());

  for (const std::string& spelling : {organizer, (local_.path() / "sub" / ".." / "link" / "b.qvl14db").string(),
                                      backslashed, local_.file("hard.qvl14db")}) {
    EXPECT_TRUE(host::KxBrannickToolkit::hasImportedQVLCatalog(spelling, active)) << spelling;
    EXPECT_THROW(IFC::mergeCatalog(temp, active, {.srcQVLCatalogPath = spelling}), host::ScriptError) << spelling;
  }
  EXPECT_EQ(count(active, "SELECT count(*) FROM KxImportedCatalog"), 2);
}

TEST_F(ImportFixture, ConversionOfBadInputAnswersFalseAndLeavesNoCatalog) {
  test::writeFile(local_.path() / "junk.qvl14db", "not a database");
  lua_State* L = state_->L();
  lua_pushstring(L, local_.file("junk.qvl14db").c_str());
  lua_setglobal(L, "junk");
  lua_pushstring(L, local_.file("out.tncat").c_str());
  lua_setglobal(L, "out");
  state_->state().run(
      "local m = import('KxToolkitLoader').toolkitRequire('com.kavro.kx.brannick', 'MakeValidViaQVLUpgrade.lua')\n"
      "bad, badErr = m.doQVLImport({ path = junk, required = true, dest = out }, {})\n"
      "noPath = pcall(m.doQVLImport, { dest = out }, {})");
  EXPECT_EQ(state_->eval("bad"), "false");
  EXPECT_NE(state_->eval("badErr"), "nil");
  EXPECT_EQ(state_->eval("noPath"), "false");
  EXPECT_FALSE(fs::exists(local_.file("out.tncat")));
}

}  // namespace
}  // namespace varnholt
