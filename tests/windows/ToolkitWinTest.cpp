// The whole toolkit as a Windows host uses it: varnholt.dll loaded through its manifest
// into a host script state, and the host's file services on names outside the ANSI code
// page (checked against Windows' own wide-character calls). Runs under Wine in CI.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxHarvestedMetadata.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/files/KxFileUtils.h"
#include "host/files/KxOwnedFolder.h"
#include "host/files/KxPlatformFiles.h"
#include "host/media/KxMetadata.h"
#include "host/script/KxScriptState.h"
#include "host/script/KxToolkitLoader.h"
#include "tests/windows/WinTestSupport.h"

namespace {

using namespace varnholt::host;

using varnholt::test::exeFolder;
using varnholt::test::utf8;

TEST(Toolkit, EveryExportOfTheManifestImportsThroughTheHost) {
  ScriptState state;
  Toolkit& toolkit = state.loadToolkit(utf8(exeFolder() + L"varnholt.dll"));
  EXPECT_EQ(toolkit.identifier(), "com.kavro.kx.varnholt");
  ASSERT_EQ(toolkit.exports().size(), 4u) << "the Windows branch of the manifest";
  for (const auto& [name, source] : toolkit.exports()) {
    SCOPED_TRACE(name + " = " + source);
    EXPECT_EQ(source.rfind("C:", 0), 0u) << "every Windows export is a native loader";
    lua_State* L = state.L();
    lua_getglobal(L, "import");
    lua_pushstring(L, name.c_str());
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
    ASSERT_TRUE(lua_istable(L, -1));
    int functions = 0;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      functions += lua_isfunction(L, -1) ? 1 : 0;
      lua_pop(L, 1);
    }
    EXPECT_GT(functions, 0);
    lua_pop(L, 1);
  }
}

// A folder and a file whose names need UTF-16, in a fresh temporary folder.
class NonAsciiNames : public testing::Test {
 protected:
  void SetUp() override {
    base_ = platform::makePrivateFolder("varnholt-names-");
    ASSERT_FALSE(base_.empty());
    folder_ = base_ + "\\J\xc3\xbcrgen \xe5\x86\x99\xe7\x9c\x9f \xce\xa9";  // Jürgen 写真 Ω
  }
  void TearDown() override {
    if (!base_.empty()) KxFileUtils::deletePath(base_);
  }
  // Whether Windows itself finds the name, spelled in UTF-16.
  static bool windowsFinds(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  std::wstring wideFolder() const { return platform::fsPath(folder_).wstring(); }

  std::string base_, folder_;
};

TEST_F(NonAsciiNames, FoldersAndFilesKeepTheirNames) {
  ASSERT_TRUE(KxFileUtils::ensureDirectoryExists(folder_));
  EXPECT_TRUE(windowsFinds(wideFolder()));
  EXPECT_EQ(KxFileUtils::exists(folder_), "directory");

  const std::string file = folder_ + "\\caf\xc3\xa9 1.txt";
  std::FILE* out = platform::openFile(file, "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_GE(std::fputs("x", out), 0);
  EXPECT_TRUE(platform::flushToDisk(out));
  std::fclose(out);
  EXPECT_TRUE(windowsFinds(wideFolder() + L"\\caf\u00e9 1.txt"));
  EXPECT_EQ(KxFileUtils::exists(file), "file");
  EXPECT_EQ(KxFileUtils::directoryEntries(folder_), std::vector<std::string>{file});
  EXPECT_EQ(KxFileUtils::uniquelyNamedFile(file), folder_ + "\\caf\xc3\xa9 1 2.txt");

  auto same = KxFileUtils::fileIdentity(file);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(KxFileUtils::fileIdentity(file), same);
  EXPECT_NE(KxFileUtils::fileIdentity(folder_), same);

  auto small = platform::readSmallFile(file, 10);
  EXPECT_EQ(small.outcome, platform::SmallFile::Outcome::read);
  EXPECT_EQ(small.bytes, "x");
  EXPECT_EQ(platform::readSmallFile(file + ".none", 10).outcome, platform::SmallFile::Outcome::missing);
  EXPECT_EQ(platform::readSmallFile(folder_, 10).outcome, platform::SmallFile::Outcome::notRegular);

  EXPECT_TRUE(KxFileUtils::deletePath(folder_));
  EXPECT_FALSE(windowsFinds(wideFolder()));
}

TEST_F(NonAsciiNames, DatabasesOpenByTheirNames) {
  ASSERT_TRUE(KxFileUtils::ensureDirectoryExists(folder_));
  const std::string path = folder_ + "\\Katalog \xc3\xa9t\xc3\xa9.qvl";
  {
    KxSQLiteDatabase db(path, OpenMode::readWriteCreate);
    // WAL mode: a read-only open then reads a private copy in an owned folder.
    db.execScript("PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('one');");
  }
  EXPECT_TRUE(windowsFinds(platform::fsPath(path).wstring()));
  KxSQLiteDatabase reader(path, OpenMode::readOnly);
  auto row = reader.firstRow("SELECT v FROM t");
  ASSERT_TRUE(row.has_value());
  ASSERT_NE(row->at(0).text(), nullptr);
  EXPECT_EQ(*row->at(0).text(), "one");
}

// The claim of a destination rests on Windows' own byte-range locks.
TEST_F(NonAsciiNames, ADestinationIsClaimedOnceAndMadeUnderItsName) {
  ASSERT_TRUE(KxFileUtils::ensureDirectoryExists(folder_));
  const std::string path = folder_ + "\\Neuer Katalog \xc3\xa9.tlvcat";
  using KxCatalogFile::DestinationState;
  auto claim = KxCatalogFile::DestinationClaim::createAtPath(path);
  ASSERT_TRUE(claim) << claim.problem();
  EXPECT_TRUE(windowsFinds(platform::fsPath(path).wstring()));
  EXPECT_EQ(KxCatalogFile::destinationState(path), DestinationState::busy);
  EXPECT_FALSE(KxCatalogFile::DestinationClaim::createAtPath(path)) << "a second run while the first holds it";
  claim.release();
  EXPECT_FALSE(windowsFinds(platform::fsPath(path + KxCatalogFile::kClaimSuffix).wstring()));
  EXPECT_EQ(KxCatalogFile::destinationState(path), DestinationState::leftover) << "unfinished, so replaceable";
  EXPECT_TRUE(KxCatalogFile::createAtPath(path)) << "a leftover is replaced";
}

// A run's server thread keeps what it wrote into packets for the harvest, then ends. MinGW
// frees a thread_local object's storage before its destructor runs, so a kept map that a
// thread owned corrupted the heap as the thread ended (the process then hung in free).
TEST(Threads, AThreadThatKeptPacketsForTheHarvestEndsCleanly) {
  KxMetadata metadata;
  metadata.setGPSLatitude("10,30,0N");
  metadata.setGPSLongitude("20,15,0E");
  const std::string packet = metadata.serialize();
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        KxHarvestedMetadata::WrittenPacketsScope kept;
        for (std::int64_t image = 1; image <= 200; ++image)
          KxHarvestedMetadata::notePacketWritten(image, packet, metadata);
      });
    for (auto& thread : threads) thread.join();
  }
  // The heap is whole: a block freed twice or written after its free would fail here.
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

TEST(PlatformFiles, OwnedFoldersGoWithTheirOwner) {
  std::string path;
  {
    auto folder = KxOwnedFolder::make("varnholt-owned-test-");
    ASSERT_TRUE(folder.has_value());
    path = folder->path();
    EXPECT_EQ(KxFileUtils::exists(path), "directory");
    EXPECT_EQ(KxOwnedFolder::removeAbandoned("varnholt-owned-test-"), 0u) << "its owner is alive";
    EXPECT_EQ(KxFileUtils::exists(path), "directory");
  }
  EXPECT_EQ(KxFileUtils::exists(path), std::nullopt);
}

TEST(PlatformFiles, PathsAndEnvironmentAreUtf8) {
  const std::string name = "C:\\Users\\J\xc3\xbcrgen\\\xe5\x86\x99\xe7\x9c\x9f";
  EXPECT_EQ(platform::fsPath(name).wstring(), L"C:\\Users\\J\u00fcrgen\\\u5199\u771f");
  EXPECT_EQ(platform::pathText(platform::fsPath(name)), name);
  ASSERT_TRUE(SetEnvironmentVariableW(L"VARNHOLT_TEST_VALUE", L"\u00e9t\u00e9"));
  // The C runtime's copy of the environment follows _wputenv, not SetEnvironmentVariableW.
  ASSERT_EQ(_wputenv(L"VARNHOLT_TEST_VALUE=\u00e9t\u00e9"), 0);
  EXPECT_EQ(platform::environment("VARNHOLT_TEST_VALUE"), std::optional<std::string>("\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(platform::environment("VARNHOLT_TEST_UNSET"), std::nullopt);
}

}  // namespace
