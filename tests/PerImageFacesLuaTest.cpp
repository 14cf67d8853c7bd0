// The host's faces of its store, image entities and per-image services, called through
// Lua as a script calls them, and the toolkit's clients of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/catalog/KxCatalogFile.h"
#include "host/media/KxImageReadAhead.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"
#include "modules/client/KxCatalogUpgrade.h"
#include "modules/client/KxConfiguration.h"
#include "modules/client/KxImageMetadata.h"
#include "modules/client/KxImageReadAhead.h"
#include "modules/client/KxLibraryCameraRawSettings.h"
#include "modules/client/KxLibraryImage.h"
#include "tests/PerImageFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

struct PerImageFaces : testing::Test {
  lua_State* L = test::hostState();
  test::TempDir dir;
  std::string photos = dir.path().string() + "/photos/";
  test::HostCatalogFixture catalog{dir.file("c.tncat"), photos};
  PerImageFaces() { std::filesystem::create_directories(photos); }

  // Runs `code` with P set to the catalog's path and F to the photo folder; answers the
  // chunk's one result as text.
  std::string run(const std::string& code) {
    lua::StackGuard guard(L);
    lua::pushText(L, catalog.path());
    lua_setglobal(L, "P");
    lua::pushText(L, photos);
    lua_setglobal(L, "F");
    lua::runChunk(L, code, "=test", 1);
    return lua::toText(L, -1);
  }
  std::int64_t rowsOf(const char* table) { return catalog.count(std::string("SELECT 1 FROM ") + table); }
};

TEST_F(PerImageFaces, AStoreGathersInReadOnlySessionsAndCommitsOrRollsBackItsTransactions) {
  catalog.addImages(3);
  EXPECT_EQ(run(R"(
    local store = import('KxStoreProvider'){path = P}
    local ids = store:doInReadOnlySession(function(s, extra)
      return table.concat(s:gatherArrayViaSQL('SELECT id_local FROM Kavro_images ORDER BY id_local'), ',') .. extra
    end, '!')
    local wrote = pcall(store.doInReadOnlySession, store, function(s)
      import('KxLibraryCameraRawSettings').resetImageSettings(s:getEntityByID('KxLibraryImage', 1), {isNewImage = true})
    end)
    store:close()
    return ids .. ' ' .. tostring(wrote))"),
            "1,2,3! false");
  EXPECT_EQ(rowsOf("Kavro_developSettings"), 0);

  // A raising function rolls its transaction back and its error comes out; one inside
  // another is a savepoint: its writes go, the outer transaction's stay.
  EXPECT_EQ(run(R"(
    local store = import('KxStoreProvider'){path = P}
    local reset = import('KxLibraryCameraRawSettings').resetImageSettings
    local ok, err = pcall(store.doInSessionWithTransaction, store, 'gone', function(s)
      reset(s:getEntityByID('KxLibraryImage', 3), {isNewImage = true})
      error('boom', 0)
    end)
    local kept = store:doInSessionWithTransaction('outer', function(s, a, b)
      reset(s:getEntityByID('KxLibraryImage', 1), {isNewImage = true})
      local inner = pcall(store.doInSessionWithTransaction, store, 'inner', function(t)
        reset(t:getEntityByID('KxLibraryImage', 2), {isNewImage = true})
        error('inner fails')
      end)
      store:doInSessionWithTransaction('released', function(t)
        reset(t:getEntityByID('KxLibraryImage', 3), {isNewImage = true})
      end)
      return a + b, inner
    end, 40, 2)
    store:close()
    store:close()
    return tostring(ok) .. ' ' .. err .. ' ' .. kept)"),
            "false boom 42");
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_developSettings WHERE image IN ( 1, 3 )"), 2);
  EXPECT_EQ(rowsOf("Kavro_developSettings"), 2);
}

TEST_F(PerImageFaces, WhatASessionLentAndTheStoreRefuse) {
  catalog.addImages(1);
  const std::string answers = run(R"(
    local store = import('KxStoreProvider'){path = P}
    local kept, keptImage
    store:doInReadOnlySession(function(s) kept = s; keptImage = s:getEntityByID('KxLibraryImage', 1) end)
    local afterSession = pcall(kept.gatherArrayViaSQL, kept, 'SELECT 1')
    local afterImage = pcall(keptImage.rootFile, keptImage)
    local closeInside = store:doInReadOnlySession(function() return (pcall(store.close, store)) end)
    local nested = store:doInReadOnlySession(function() return (pcall(store.doInReadOnlySession, store, function() end)) end)
    local none = store:doInReadOnlySession(function(s) return s:getEntityByID('KxLibraryImage', 99) end)
    store:close()
    local afterClose = pcall(store.doInReadOnlySession, store, function() end)
    local missing = pcall(import('KxStoreProvider'), {path = F .. 'none/x.tncat'})
    local noPath = pcall(import('KxStoreProvider'), {})
    return table.concat({tostring(afterSession), tostring(afterImage), tostring(closeInside), tostring(nested),
                         tostring(none), tostring(afterClose), tostring(missing), tostring(noPath)}, ' '))");
  EXPECT_EQ(answers, "false false false false nil false false false");
}

TEST_F(PerImageFaces, AnImageGivesItsPathAndIsDeletedWithWhatHangsOffIt) {
  catalog.addImage(7, "pier.jpg");
  catalog.addImage(8, "dock.jpg", "2009/june");
  EXPECT_EQ(run(R"(
    local store = import('KxStoreProvider'){path = P}
    local paths = store:doInSessionWithTransaction('t', function(s)
      local seven, eight = s:getEntityByID('KxLibraryImage', 7), s:getEntityByID('KxLibraryImage', 8)
      import('KxLibraryCameraRawSettings').resetImageSettings(seven, {isNewImage = true})
      local path = eight:rootFile():representationForPath():toNativePath()
      seven:delete()
      return seven:id() .. ' ' .. path .. ' ' .. select('#', seven:lastFailure())
    end)
    store:close()
    return paths)"),
            "7 " + photos + "2009/june/dock.jpg 0");
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_images WHERE id_local = 7"), 0);
  EXPECT_EQ(rowsOf("Kavro_developSettings"), 0);
  EXPECT_EQ(catalog.count("SELECT 1 FROM Kavro_images WHERE id_local = 8"), 1);
}

TEST_F(PerImageFaces, AFileIsReadAndItsMetadataAppliedAsTheHostReadsIt) {
  test::writeFile(photos + "img1.jpg", test::makeJpeg(40, 24, 6));
  catalog.addImage(1, "img1.jpg");
  catalog.addImage(2, "img2.jpg");
  EXPECT_EQ(run(R"(
    local io, md = import('KxImageIO'), import('KxImageMetadata')
    local options = {needMetadata = true, needThumbnail = false, needDevelopSettings = false, allowCMYK = false}
    local info = io.getInitialImageInfo(F .. 'img1.jpg', options)
    local a = info.additionalInfo
    local missing, err = pcall(io.getInitialImageInfo, F .. 'img2.jpg', options)
    local store = import('KxStoreProvider'){path = P}
    store:doInSessionWithTransaction('t', function(s)
      md.initializeMetadataForImage(s:getEntityByID('KxLibraryImage', 1), info.metadata, info.additionalInfo)
      md.initializeMetadataForImage(s:getEntityByID('KxLibraryImage', 2), import('KxMetadata').new(''))
      import('KxHarvestedMetadata').harvestOneImage(s:getEntityByID('KxLibraryImage', 1))
    end)
    import('KxHarvestedMetadata').forgetWrittenPackets()
    store:close()
    return table.concat({a.width, a.height, a.orientation, a.fileFormat, info.metadata:property('Xmp.tiff.Orientation'),
                         tostring(missing), tostring(err:find('img2.jpg', 1, true) ~= nil)}, ' '))"),
            "40 24 DA JPG 6 false true");
  EXPECT_EQ(catalog.row("SELECT orientation FROM Kavro_images WHERE id_local = 1")->at(0), host::Value("DA"));
  EXPECT_EQ(catalog.row("SELECT orientation FROM Kavro_images WHERE id_local = 2")->at(0), host::Value("AB"));
  EXPECT_EQ(rowsOf("KxLibraryIPTC"), 2);
  EXPECT_EQ(catalog.row("SELECT fileWidth FROM Kavro_harvestedMetadata WHERE image = 1")->at(0), host::Value(40));
}

TEST_F(PerImageFaces, TheReadAheadGivesWhatAReadOnTheSpotGives) {
  test::writeFile(photos + "a.jpg", test::makeJpeg(16, 32, 3));
  test::writeFile(photos + "bad.jpg", "not a picture");
  EXPECT_EQ(run(R"(
    local ahead = import('KxImageReadAhead').new(2, {needMetadata = true})
    ahead:schedule(F .. 'a.jpg')
    ahead:schedule(F .. 'bad.jpg')
    local a = ahead:take(F .. 'a.jpg').additionalInfo
    local bad = pcall(ahead.take, ahead, F .. 'bad.jpg')
    local spot = ahead:take(F .. 'a.jpg').additionalInfo
    local taken = ahead:taken()
    ahead:close()
    local closed = pcall(ahead.take, ahead, F .. 'a.jpg')
    return table.concat({a.width, a.height, a.orientation, spot.height, tostring(bad), taken, tostring(closed),
                         import('KxImageReadAhead').configuredThreads()}, ' '))"),
            "16 32 CD 32 false 3 false " + std::to_string(host::KxImageReadAhead::configuredThreads()));

  client::KxImageReadAhead ahead(L, 1, {});
  ahead.schedule(photos + "a.jpg");
  EXPECT_NO_THROW(ahead.take(photos + "a.jpg"));
  EXPECT_THROW(ahead.take(photos + "bad.jpg"), client::ScriptError);
  EXPECT_EQ(ahead.taken(), 2u);
}

TEST_F(PerImageFaces, TheConfigurationGivesSettingsAndReadsSwitchesAsTheHostDoes) {
  host::HostSettings s = host::hostSettings();
  s.configuration["KxQuorvelUpgrade.raiseErrorOnBadXMP"] = false;
  s.configuration["KxQuorvelUpgrade.imageReadThreads"] = 3;
  test::ScopedHostSettings settings(s);
  EXPECT_EQ(run(R"(
    local c = import('KxConfiguration')
    return table.concat({c.KxQuorvelUpgrade.raiseErrorOnBadXMP, c.KxQuorvelUpgrade.imageReadThreads,
                         tostring(c.KxQuorvelUpgrade.absent), tostring(c.isOn('KxQuorvelUpgrade', 'raiseErrorOnBadXMP')),
                         tostring(c.isOn('KxQuorvelUpgrade', 'imageReadThreads'))}, ' '))"),
            "0 3 nil false true");
  EXPECT_FALSE(client::KxConfiguration::KxQuorvelUpgrade::raiseErrorOnBadXMP(L));
  s.configuration["KxQuorvelUpgrade.raiseErrorOnBadXMP"] = "yes";
  test::ScopedHostSettings on(s);
  EXPECT_TRUE(client::KxConfiguration::KxQuorvelUpgrade::raiseErrorOnBadXMP(L));
  EXPECT_EQ(run("return import('KxCatalogUpgrade').holdIfAsked('nowhere')"), "true");
  EXPECT_NO_THROW(client::KxCatalogUpgrade::holdIfAsked(L, "nowhere"));
}

// A host that offers only the services every host offers: no read-ahead, no hold for
// tests, and its configuration only as KxConfiguration.<section>.<key>.
TEST(PerImageClientOnAPlainerHost, DoesWithoutTheServicesAHostMayLeaveOut) {
  host::HostSettings s = host::hostSettings();
  s.configuration["KxQuorvelUpgrade.raiseErrorOnBadXMP"] = "Yes";
  test::ScopedHostSettings settings(s);
  host::ScriptState state;
  lua_State* L = state.L();
  lua::runChunk(L, R"(
    local hostImport = import
    function import(name)
      if name == 'KxImageReadAhead' then return nil end
      local m = hostImport(name)
      if name == 'KxCatalogUpgrade' then return {upgradeErrs = m.upgradeErrs} end
      if name == 'KxConfiguration' then return {KxQuorvelUpgrade = m.KxQuorvelUpgrade} end
      return m
    end)", "=plainer");
  EXPECT_EQ(client::KxImageReadAhead::configuredThreads(L), 0u);
  EXPECT_NO_THROW(client::KxCatalogUpgrade::holdIfAsked(L, "images-1"));
  EXPECT_TRUE(client::KxConfiguration::KxQuorvelUpgrade::raiseErrorOnBadXMP(L));
  EXPECT_FALSE(client::KxConfiguration::isOn(L, "KxQuorvelUpgrade", "absent"));
  EXPECT_FALSE(client::KxConfiguration::isOn(L, "NoSuchSection", "absent"));
}

// The client tells a fault of the catalog (which fails a run) from one of the image.
TEST_F(PerImageFaces, TheClientTellsAFaultOfTheCatalogFromOneOfTheImage) {
  catalog.addImages(2);
  host::KxCatalogFile::runWithCatalogTransactionAtPath("fault", catalog.path(), [](host::KxSQLiteDatabase& db) {
    db.execScript("CREATE TRIGGER fault AFTER INSERT ON Kavro_developSettings WHEN NEW.image = 2 "
                  "BEGIN SELECT json( 'not json' ); END;");
  });
  client::KxStoreProvider store(L, catalog.path());
  store.doInSessionWithTransaction("t", [&](client::KxStoreSession& s) {
    auto one = s.getImageByID(1), two = s.getImageByID(2);
    ASSERT_TRUE(one && two);
    EXPECT_FALSE(s.getImageByID(3));
    EXPECT_EQ(one->nativePath(), photos + "img1.jpg");
    EXPECT_NO_THROW(client::KxLibraryCameraRawSettings::resetImageSettings(*one));
    EXPECT_THROW(client::KxLibraryCameraRawSettings::resetImageSettings(*two), client::DatabaseError);
    try {
      // Metadata the host cannot apply is the image's fault, not the catalog's.
      lua::StackGuard guard(L);
      lua::runChunk(L, "return {metadata = import('KxMetadata').new(''), additionalInfo = 'no table'}", "=t", 1);
      client::KxImageMetadata::initializeMetadataForImage(*one, client::KxImageIO::InitialImageInfo(client::Ref(L, -1)));
      ADD_FAILURE() << "a bad additional info raises";
    } catch (const client::ScriptError& e) {
      EXPECT_EQ(dynamic_cast<const client::DatabaseError*>(&e), nullptr) << e.what();
    }
  });
  EXPECT_EQ(lua_gettop(L), 0) << "the client leaves the stack as it found it";
}

// A function of the toolkit that the host kept raises when called after its work.
TEST(HostCallbackFace, RaisesWhenCalledAfterItsTimeAndKeepsTheExceptionItRaised) {
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  {
    client::HostCallback callback(L, [](lua_State*) -> int { throw client::DatabaseError(13, "disk full"); });
    callback.push();
    lua_setglobal(L, "kept");
    callback.push();
    EXPECT_THROW(callback.protectedCall(0, 0), client::DatabaseError);
  }
  lua::runChunk(L, "return select(2, pcall(kept))", "=t", 1);
  EXPECT_NE(lua::toText(L, -1).find("after its work was over"), std::string::npos) << lua::toText(L, -1);
  lua_pushnil(L);
  lua_setglobal(L, "kept");
}

}  // namespace
}  // namespace varnholt
