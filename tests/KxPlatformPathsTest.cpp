/*
 * Checks how paths from Windows catalogs are resolved on a file system that separates with '/'.
 * The host settings decide whether a backslash may count as a separator, so each test installs its
 * settings before it asks for a path. The same mapping is then followed through file checks,
 * folder listings and the opening of a database.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/files/KxFileUtils.h"
#include "host/files/KxPlatformPaths.h"
#include "host/db/KxSQLiteDatabase.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace varnholt::test {
namespace {

// Both flags are set because the copied settings may already be changed ones, as when the first
// test switches from Windows to Mac.
host::HostSettings readingWindowsCatalogs(bool winEnv) {
  host::HostSettings s = host::hostSettings();
  s.winEnv = winEnv;
  s.macEnv = !winEnv;
  return s;
}

TEST(KxPlatformPaths, BackslashIsASeparatorOnlyForWindowsCatalogsAndOnlyWhenNothingHasThatName) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  // Here the backslash is part of a real file name, so the path must be found as spelled and not
  // be split into a folder "odd".
  writeFile(dir.path() / "odd\\name", "a local file whose name holds a backslash");
  const std::string base = dir.path().string();

  ScopedHostSettings windows(readingWindowsCatalogs(true));
  EXPECT_EQ(host::fileSystemPath(base + "\\a\\b\\"), base + "/a/b/");
  EXPECT_EQ(host::fileSystemPath("C:\\Users\\x"), "C:/Users/x");
  EXPECT_EQ(host::fileSystemPath(base + "/odd\\name"), base + "/odd\\name");
  EXPECT_EQ(host::fileSystemPath(base + "/a/b"), base + "/a/b");
  EXPECT_EQ(host::KxFileUtils::exists(base + "\\a\\b"), "directory");
  EXPECT_EQ(host::KxFileUtils::exists(base + "/odd\\name"), "file");

  ScopedHostSettings mac(readingWindowsCatalogs(false));
  EXPECT_EQ(host::fileSystemPath(base + "\\a\\b\\"), base + "\\a\\b\\");
  EXPECT_EQ(host::KxFileUtils::exists(base + "\\a\\b"), std::nullopt);
}

TEST(KxPlatformPaths, FolderReadAsWindowsPathListsEntriesInItsOwnSpelling) {
  TempDir dir;
  fs::create_directories(dir.path() / "Catalogs" / "Mine");
  writeFile(dir.path() / "Catalogs" / "loose.txt", "");
  const std::string base = dir.path().string();
  ScopedHostSettings windows(readingWindowsCatalogs(true));

  // Entries are joined with the separator the caller used, and a trailing one is not doubled. The
  // order counts too: "Mine" comes before "loose.txt", as capitals do in byte order.
  EXPECT_EQ(host::KxFileUtils::directoryEntries(base + "\\Catalogs\\"),
            (std::vector<std::string>{base + "\\Catalogs\\Mine", base + "\\Catalogs\\loose.txt"}));
  EXPECT_EQ(host::KxFileUtils::directoryEntries(base + "\\Catalogs"),
            (std::vector<std::string>{base + "\\Catalogs\\Mine", base + "\\Catalogs\\loose.txt"}));
  EXPECT_EQ(host::KxFileUtils::directoryEntries(base + "/Catalogs"),
            (std::vector<std::string>{base + "/Catalogs/Mine", base + "/Catalogs/loose.txt"}));
}

TEST(KxPlatformPaths, CatalogSpelledForWindowsOpensReadOnly) {
  TempDir dir;
  {
    // The block closes this connection before the file is opened again under its other spelling.
    host::KxSQLiteDatabase db(dir.file("catalog.qvl14db"), host::OpenMode::readWriteCreate);
    db.exec("CREATE TABLE media_table (id INTEGER)");
  }
  ScopedHostSettings windows(readingWindowsCatalogs(true));
  std::string windowsSpelling = dir.path().string() + "\\catalog.qvl14db";
  EXPECT_NO_THROW(host::KxSQLiteDatabase(windowsSpelling, host::OpenMode::readOnly));
  // Writing goes only where the path is spelled: the mapping serves reading catalogs.
  EXPECT_THROW(host::KxSQLiteDatabase(windowsSpelling, host::OpenMode::readWrite), host::ScriptError);
}

}  // namespace
}  // namespace varnholt::test
