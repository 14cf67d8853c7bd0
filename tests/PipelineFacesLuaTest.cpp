// The host's faces that the upgrade pipeline runs on, called through Lua as the toolkit
// calls them: the destination's claim, the source's snapshot, file identities, the test
// hold and the record of an imported organizer catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/catalog/KxCatalogFile.h"
#include "host/script/LuaSupport.h"
#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxSourceSnapshot.h"
#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;

// Runs `code` as the body of function(P) with `path` as P; its one result as text.
std::string withPath(const std::string& code, const std::string& path) {
  // The state outlives the call, so a global set by one chunk can be read by the next. The guard
  // takes the result off the stack on return; the tests that end with lua_gettop(L) == 0 count on
  // that.
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  // The outer chunk only returns the function, which is then called with the path as an argument.
  // The path is never pasted into Lua source, so quotes or backslashes in it need no escaping.
  lua::runChunk(L, "return function(P) " + code + " end", "=test", 1);
  lua::pushText(L, path);
  lua::protectedCall(L, 1, 1);
  // A nil result and the Lua string "nil" look the same to the caller.
  return lua_isnil(L, -1) ? "nil" : lua::toText(L, -1);
}

TEST(ClaimFace, HoldsTheDestinationUntilReleasedAndTellsWhyNot) {
  test::TempDir dir;
  const std::string destination = dir.file("new.tncat");
  const std::string claimFile = destination + host::KxCatalogFile::kClaimSuffix;
  // `claim` is deliberately not local: as a global it keeps the claim reachable, and so held,
  // until the later chunk releases it.
  EXPECT_EQ(withPath("claim = import('KxCatalogFile').claimDestination(P); return tostring(claim ~= nil)", destination),
            "true");
  EXPECT_TRUE(fs::exists(destination));
  EXPECT_TRUE(fs::exists(claimFile));
  // A second run into the same destination is refused with a line for a person.
  EXPECT_NE(withPath("local c, why = import('KxCatalogFile').claimDestination(P); return tostring(c) .. ' ' .. tostring(why)",
                     destination)
                .find("nil "),
            std::string::npos);
  // The second release must be harmless. Setting the global to nil then drops the last reference
  // held by the test.
  withPath("claim:release(); claim:release(); claim = nil; return 'done'", destination);
  EXPECT_FALSE(fs::exists(claimFile)) << "released, also twice";

  // The client holds the claim for its lifetime and says why it has none.
  lua_State* L = test::hostState();
  {
    // The inner scope is the point here: leaving it must remove the claim file with no explicit
    // release.
    client::KxCatalogFile::DestinationClaim claim(L, dir.file("other.tncat"));
    EXPECT_TRUE(claim);
    EXPECT_TRUE(fs::exists(dir.file("other.tncat") + host::KxCatalogFile::kClaimSuffix));
  }
  EXPECT_FALSE(fs::exists(dir.file("other.tncat") + host::KxCatalogFile::kClaimSuffix));
  // The parent folder does not exist, so no claim can be made. The constructor reports this
  // through its bool value and problem() instead of throwing.
  client::KxCatalogFile::DestinationClaim refused(L, dir.file("missing/folder/x.tncat"));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.problem().empty());
  // `refused` is still alive here, so a client claim object may not keep a value on the Lua stack.
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(SnapshotFace, TellsAChangedSourceAndRefusesAMissingOne) {
  test::TempDir dir;
  const std::string source = dir.file("source.qvl14db");
  test::makeCatalog(source, "");
  lua_State* L = test::hostState();
  {
    client::SourceSnapshot snapshot(L, source);
    EXPECT_NO_THROW(snapshot.verifyUnchanged());
    // The stream is a temporary, closed at the end of this statement, so the added bytes are in
    // the file before the next check.
    std::ofstream(source, std::ios::app) << "changed";
    EXPECT_THROW(snapshot.verifyUnchanged(), kx::ScriptError);
  }
  // Unlike a claim, a snapshot that cannot be taken throws from its constructor.
  EXPECT_THROW(client::SourceSnapshot(L, dir.file("missing.qvl14db")), kx::ScriptError);
  test::makeCatalog(dir.file("other.qvl14db"), "");
  // pcall turns the error into a false first result, which is the one tostring shows.
  EXPECT_EQ(withPath("local s = import('KxSourceSnapshot').take(P); s:release(); return tostring(pcall(s.verifyUnchanged, s))",
                     dir.file("other.qvl14db")),
            "false")
      << "a released snapshot is refused, not read";
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(FileIdentityFace, NamesTheFileNotItsName) {
  test::TempDir dir;
  const std::string path = dir.file("a");
  std::ofstream(path) << "a";
  const std::string first = withPath("return import('KxFileUtils').fileIdentity(P)", path);
  EXPECT_NE(first, "nil");
  EXPECT_EQ(withPath("return import('KxFileUtils').fileIdentity(P)", path), first);
  // The second file is made while the first still exists, so the two are distinct files before the
  // rename puts one in place of the other.
  std::ofstream(dir.file("b")) << "b";
  fs::rename(dir.file("b"), path);
  EXPECT_NE(withPath("return import('KxFileUtils').fileIdentity(P)", path), first) << "another file took the name";
  EXPECT_EQ(withPath("return import('KxFileUtils').fileIdentity(P)", dir.file("missing")), "nil");
}

TEST(UpgradeFaces, HoldIsOpenWithoutAskingAndAnImportIsRecorded) {
  EXPECT_EQ(withPath("return tostring(import('KxCatalogUpgrade').holdIfAsked(P))", "finished"), "true");

  test::TempDir dir;
  const std::string catalog = dir.file("c.tncat");
  ASSERT_TRUE(host::KxCatalogFile::createAtPath(catalog));
  const std::string source = dir.file("organizer.qvl14db");
  std::ofstream(source) << "";
  const std::string code =
      "local utils = import('KxToolkitLoader').toolkitRequire('com.kavro.kx.brannick', 'LibraryUpgradeCatalogUtils.lua')\n"
      "local before = utils.hasImportedQVLCatalog(SOURCE, P)\n"
      "local nextID, setCounter = import('KxCatalogFile_worker').getLocalIDIterAndUpdater(P)\n"
      "import('KxCatalogFile').runWithCatalogTransactionAtPath('record', P, function(db)\n"
      "  utils.recordImportedQVLCatalog(db, SOURCE, 3, nextID) end)\n"
      "return tostring(before) .. ' ' .. tostring(utils.hasImportedQVLCatalog(SOURCE, P))";
  lua_State* L = test::hostState();
  lua::pushText(L, source);
  lua_setglobal(L, "SOURCE");
  // The chunk looks before and after the transaction, so "false true" shows that the record itself
  // changed the answer. SOURCE is a global because withPath passes one argument only.
  EXPECT_EQ(withPath(code, catalog), "false true");
  // Cleared so that later chunks in the same state do not see this path.
  lua_pushnil(L);
  lua_setglobal(L, "SOURCE");
}

}  // namespace
}  // namespace varnholt
