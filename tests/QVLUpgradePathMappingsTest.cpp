/*
 * Checks how volume and folder mappings redirect the media paths of an organizer catalog, from
 * parsing the arguments to walking the media and starting an upgrade. Most tests build a source
 * catalog from kVolumes, fix the platform through scoped host settings and turn short argument
 * lists into mappings with parse. The mappings then take effect either through a
 * ScopedPathMappings around the walk or by being handed to mappingUses, whose result
 * problemWithMappings turns into a message. The last tests cover the script table form of the
 * mappings and their binding to one script state.
 */
#include "modules/source/QVLUpgradePathMappingsTable.h"

#include "modules/client/KxCatalogFile.h"
#include "tests/TestSupport.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host/app/KxHostSettings.h"
#include "host/script/ScriptError.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "tests/SourceCatalogFixture.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace PM = QVLUpgradePathMappings;
namespace su = QVLUpgradeCopyFromQVLSharedUtils;
namespace fs = std::filesystem;

// Builtin media in two letter cases and outside the moved folder, a network share, a
// removable volume, an optical one and a removable volume without any name.
constexpr const char* kVolumes = R"(
  INSERT INTO volume_table VALUES (1, 'builtin_drive', 'c:', NULL, 'Disk'), (2, 'network_drive', NULL, '//nas/photos', NULL),
    (3, 'removable_drive', 'D:', 'DVD-1', 'Holiday DVD'), (4, 'optical_drive', 'G:', 'CD-1999', 'Old CD'),
    (5, 'removable_drive', NULL, NULL, NULL), (6, 'builtin_drive', '/', NULL, 'Macintosh HD');
  INSERT INTO media_table VALUES (10, 1, '/Users/Anna/Pictures/2010/a.jpg', 'image/jpeg'),
    (11, 1, '/Users/anna/pictures/b.jpg', 'image/jpeg'), (12, 1, '/Users/Anna/Pictures2/c.jpg', 'image/jpeg'),
    (13, 2, '/x/d.jpg', 'image/jpeg'), (14, 3, '/DCIM/e.jpg', 'image/jpeg'), (15, 3, '/DCIM/song.mp3', 'audio/mpeg'),
    (16, 4, '/Pictures/f.jpg', 'image/jpeg'), (17, 5, '/g.jpg', 'image/jpeg'), (18, 6, '/Users/anna/Mac/h.jpg', 'image/jpeg');
)";

// One walk: the platform flag, the mappings to apply and the paths expected from it. The order of
// want does not matter, as both sides are sorted before they are compared.
struct MappingCase {
  const char* name;
  bool win;
  std::vector<std::pair<const char*, const char*>> mappings;  // ("volume" or "move", argument); @ is the test folder
  std::vector<const char*> want;                              // the paths walked
};

// Without mappings only media on builtin and network volumes are walked, five paths in all; a
// removable or optical volume joins once its label is mapped. In LongestPrefixWins a.jpg matches
// both moves and follows the longer one to @/photos, while c.jpg in Pictures2 matches only C:/ and
// lands in @/c with its remaining folders. The drive letter appears as C: with win set and as the
// stored c: without it.
const MappingCase kCases[] = {
    {"NoMappings", true, {},
     {"/Users/anna/Mac/h.jpg", "C:/Users/Anna/Pictures/2010/a.jpg", "C:/Users/Anna/Pictures2/c.jpg",
      "C:/Users/anna/pictures/b.jpg", "//nas/photos/x/d.jpg"}},
    {"RemovableMapped", true, {{"volume", "Holiday DVD=@/dvd/"}},
     {"/Users/anna/Mac/h.jpg", "C:/Users/Anna/Pictures/2010/a.jpg", "C:/Users/Anna/Pictures2/c.jpg",
      "C:/Users/anna/pictures/b.jpg", "//nas/photos/x/d.jpg", "@/dvd/DCIM/e.jpg"}},
    {"OpticalMappedRemovableStaysOut", true, {{"volume", "Old CD=@/cd"}},
     {"/Users/anna/Mac/h.jpg", "C:/Users/Anna/Pictures/2010/a.jpg", "C:/Users/Anna/Pictures2/c.jpg",
      "C:/Users/anna/pictures/b.jpg", "//nas/photos/x/d.jpg", "@/cd/Pictures/f.jpg"}},
    {"UnnamedVolumeByItsShownLabel", true, {{"volume", "Unknown Volume=@/cd"}, {"volume", "Holiday DVD=@/dvd"}},
     {"/Users/anna/Mac/h.jpg", "C:/Users/Anna/Pictures/2010/a.jpg", "C:/Users/Anna/Pictures2/c.jpg",
      "C:/Users/anna/pictures/b.jpg", "//nas/photos/x/d.jpg", "@/cd/g.jpg", "@/dvd/DCIM/e.jpg"}},
    // Backslashes, another letter case, whole components only (Pictures2 stays).
    {"WindowsPrefixToPosixFolder", true, {{"move", "c:\\users\\ANNA\\Pictures\\=@/photos"}},
     {"/Users/anna/Mac/h.jpg", "@/photos/2010/a.jpg", "@/photos/b.jpg", "C:/Users/Anna/Pictures2/c.jpg",
      "//nas/photos/x/d.jpg"}},
    {"LongestPrefixWins", true, {{"move", "C:/=@/c"}, {"move", "C:/Users/Anna/Pictures=@/photos"}},
     {"/Users/anna/Mac/h.jpg", "@/c/Users/Anna/Pictures2/c.jpg", "@/photos/2010/a.jpg", "@/photos/b.jpg",
      "//nas/photos/x/d.jpg"}},
    {"NetworkShareMoved", true, {{"move", "//NAS/photos=@/nas"}},
     {"/Users/anna/Mac/h.jpg", "C:/Users/Anna/Pictures/2010/a.jpg", "C:/Users/Anna/Pictures2/c.jpg",
      "C:/Users/anna/pictures/b.jpg", "@/nas/x/d.jpg"}},
    {"OtherPlatformBootVolume", false, {{"move", "/users/ANNA/mac=@/mac"}},
     {"@/mac/h.jpg", "c:/Users/Anna/Pictures/2010/a.jpg", "c:/Users/Anna/Pictures2/c.jpg",
      "c:/Users/anna/pictures/b.jpg", "//nas/photos/x/d.jpg"}},
};

// Copies the settings in force and switches only the two platform flags, which are always opposite
// to each other.
host::HostSettings platform(bool win) {
  host::HostSettings s = host::hostSettings();
  s.winEnv = win;
  s.macEnv = !win;
  return s;
}

// Replaces each @ with dir. The search resumes behind the inserted text; otherwise a dir that
// itself contains an @ would be expanded again without end. With dir /tmp/t, "Old CD=@/cd" becomes
// "Old CD=/tmp/t/cd".
std::string placed(const std::string& text, const std::string& dir) {
  std::string out = text;
  for (auto at = out.find('@'); at != std::string::npos; at = out.find('@', at + dir.size())) out.replace(at, 1, dir);
  return out;
}

// Builds the mappings through the same argument parsers the tests examine, in list order. Any kind
// other than "volume" is taken as a move.
PM::PathMappings parse(const std::vector<std::pair<const char*, const char*>>& list, const std::string& dir) {
  PM::PathMappings mappings;
  for (const auto& [kind, argument] : list) {
    const std::string text = placed(argument, dir);
    if (std::string_view(kind) == "volume") PM::addVolume(mappings, PM::parseVolumeArgument(text));
    else PM::addMove(mappings, PM::parseMoveArgument(text), true);
  }
  return mappings;
}

class WalkWithMappings : public testing::TestWithParam<MappingCase> {};

TEST_P(WalkWithMappings, MapsWhereThePathIsAssembled) {
  const MappingCase& c = GetParam();
  test::TempDir dir;
  // The generic form uses forward slashes, as the expected paths do.
  const std::string root = dir.path().generic_string();
  // The target folders have to exist, or problemWithMappings below would report them.
  for (const char* folder : {"dvd", "cd", "photos", "c", "nas", "mac"}) fs::create_directory(dir.path() / folder);
  test::makeCatalog(dir.file("c.qvl14db"), kVolumes);
  // Must be in place before the walk, because the platform flags affect how the drive letter is
  // written.
  test::ScopedHostSettings settings(platform(c.win));
  client::KxSQLiteDatabase db(test::hostState(), dir.file("c.qvl14db"), client::OpenMode::readOnly);
  const PM::PathMappings mappings = parse(c.mappings, root);

  std::vector<std::string> got, want;
  for (const char* w : c.want) want.push_back(placed(w, root));
  {
    // Through the thread's mappings, as the copy steps walk.
    PM::ScopedPathMappings inEffect(test::hostState(), mappings);
    su::iterateQVLImageAndVideos(db, [&](const su::MediaRow& m) { got.push_back(m.path); });
  }
  // The walk itself checks the order within each group.
  std::sort(got.begin(), got.end());
  // Sorted only now, after the placeholder was replaced: the real folder sorts differently from @.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  auto uses = PM::mappingUses(db, mappings, false);
  // The target folders are empty here, so absent photos alone are no problem; an existing folder
  // and at least one matching photo are enough.
  EXPECT_EQ(PM::problemWithMappings(test::hostState(), uses), std::nullopt);
  // Outside the scope nothing is mapped any more.
  got.clear();
  su::iterateQVLImageAndVideos(db, [&](const su::MediaRow& m) { got.push_back(m.path); });
  // Media 10, 11, 12, 13 and 18 again, whatever the case had mapped.
  EXPECT_EQ(got.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkWithMappings, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathMappings, UsesCountTheMediaEachMappingTakesAndTheFilesThere) {
  test::TempDir dir;
  const std::string root = dir.path().generic_string();
  fs::create_directories(dir.path() / "dvd/DCIM");
  fs::create_directories(dir.path() / "c");
  // The only photo that really exists at its mapped place, which makes present 1 for the volume
  // and 0 for the move.
  test::writeFile(dir.path() / "dvd/DCIM/e.jpg", "jpeg");
  test::makeCatalog(dir.file("c.qvl14db"), kVolumes);
  test::ScopedHostSettings settings(platform(true));
  client::KxSQLiteDatabase db(test::hostState(), dir.file("c.qvl14db"), client::OpenMode::readOnly);
  auto uses = PM::mappingUses(db, parse({{"volume", "Holiday DVD=@/dvd"}, {"move", "C:/=@/c"}}, root), true);
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].kind, "volume");
  EXPECT_EQ(uses[0].media, 1);  // the song is no photo
  EXPECT_EQ(uses[0].present, 1);
  EXPECT_EQ(uses[1].kind, "move");
  // Media 10, 11 and 12 lie on the c: volume; the photo on the volume mounted at / is not below
  // C:/.
  EXPECT_EQ(uses[1].media, 3);
  EXPECT_EQ(uses[1].present, 0);

  auto volumes = PM::mappableVolumes(db);
  // Volumes 3, 4 and 5, the removable and optical ones. The last has neither a label nor a name,
  // so it is listed under the replacement label that a mapping can also use.
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[0].label, "Holiday DVD");
  EXPECT_EQ(volumes[0].photos, 1);
  EXPECT_EQ(volumes[1].label, "Old CD");
  EXPECT_EQ(volumes[1].type, "optical_drive");
  EXPECT_EQ(volumes[2].label, "Unknown Volume");
}

TEST(PathMappings, MappingsThatCannotWorkAreProblems) {
  test::TempDir dir;
  const std::string root = dir.path().generic_string();
  fs::create_directory(dir.path() / "here");
  test::makeCatalog(dir.file("c.qvl14db"), kVolumes);
  test::ScopedHostSettings settings(platform(true));
  client::KxSQLiteDatabase db(test::hostState(), dir.file("c.qvl14db"), client::OpenMode::readOnly);
  struct Case {
    std::vector<std::pair<const char*, const char*>> mappings;
    const char* says;
  };
  // Each row breaks one rule: the volume must exist and be removable or optical, the move must
  // take at least one photo, and the folder must exist. "Pic" fails because prefixes match whole
  // folder names only. In the shadowed row C:/Users, being longer, takes all three photos and
  // leaves none for C:/, which the message names without its trailing slash.
  const Case cases[] = {
      {{{"volume", "No Such Disk=@/here"}}, "no removable or optical volume named \"No Such Disk\""},
      {{{"volume", "Macintosh HD=@/here"}}, "no removable or optical volume named"},  // a builtin volume's name
      {{{"move", "C:/Users/Anna/Pic=@/here"}}, "no photo of this catalog lies in \"C:/Users/Anna/Pic\""},
      {{{"move", "C:/=@/here"}, {"move", "C:/Users=@/here"}}, "no photo of this catalog lies in \"C:\""},  // shadowed
      {{{"volume", "Holiday DVD=@/gone"}}, "does not exist"},
      {{{"move", "C:/Users=@/gone"}}, "does not exist"},
  };
  for (const auto& c : cases) {
    auto problem = PM::problemWithMappings(test::hostState(), PM::mappingUses(db, parse(c.mappings, root), false));
    // Has to stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(problem) << c.says;
    EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
  }

  // No equals sign, an empty label and an empty folder.
  for (const char* bad : {"NoEquals", "=folder", "label="})
    EXPECT_THROW(PM::parseVolumeArgument(bad), host::ScriptError) << bad;
  PM::PathMappings twice;
  PM::addMove(twice, PM::parseMoveArgument("C:/Photos=/a"), true);
  // Prefixes are compared after slashes, letter case and the trailing separator are evened out, so
  // this is C:/Photos a second time and is refused although its target differs.
  EXPECT_THROW(PM::addMove(twice, PM::parseMoveArgument("c:\\photos\\=/b"), true), host::ScriptError);
}

TEST(PathMappings, BadMappingsStopTheRunBeforeADestinationExists) {
  test::TempDir dir;
  test::makeCatalog(dir.file("c.qvl14db"), kVolumes);
  test::ScopedHostSettings settings(platform(true));
  const std::string destination = dir.file("new.tncat");
  int runs = 0;
  client::KxCatalogUpgrade::CustomUpgrader step{
      [&](const std::string&, const std::string&, const client::KxCatalogUpgrade::StepProgress&) {
        // Counts how often the step is reached; it must stay at 0 in both refused runs.
        ++runs;
        return std::optional<bool>(true);
      },
      "step", "Testing", 1};
  PM::PathMappings mappings;
  // Adding the mapping does not look for the folder; that is found out only when the run starts.
  PM::addVolume(mappings, {"Holiday DVD", dir.path().generic_string() + "/missing"});
  auto r = KxQVLCatalogFileUpgrade::upgradeAtPathImp(test::hostState(), {}, dir.file("c.qvl14db"), destination, {step},
                                                     mappings);
  // A refused run gives two results, a false value and the message, and raises no error.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_FALSE(r[0].truthy());
  EXPECT_NE(r[1].toString().find("does not exist"), std::string::npos) << r[1].toString();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(fs::exists(destination));

  // A value that is no mapping table is refused the same way.
  lua_State* L = test::hostState();
  lua_pushliteral(L, "x");
  // The -1 is the stack index of the mappings value, here the string just pushed. The results are
  // taken off before lua_pop removes that string, as they lie above it.
  const int count = KxQVLCatalogFileUpgrade::pushUpgradeAtPathImp(L, 0, dir.file("c.qvl14db"), destination, {step}, -1);
  r = client::KxCatalogUpgrade::popResults(L, count);
  lua_pop(L, 1);
  EXPECT_FALSE(r[0].truthy());
  EXPECT_NE(r[1].toString().find("must be a table"), std::string::npos) << r[1].toString();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(fs::exists(destination));
}

TEST(PathMappings, TableFormRoundTrips) {
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  PM::PathMappings mappings;
  PM::addVolume(mappings, {"Holiday DVD", "/media/dvd"});
  PM::addMove(mappings, {"C:/Users", "/home"}, true);
  PM::pushTable(L, mappings);
  // Each value to be read is the latest one pushed, hence index -1 here and below; earlier values
  // stay underneath.
  auto back = PM::fromTable(L, -1, true);
  ASSERT_EQ(back.volumes.size(), 1u);
  EXPECT_EQ(back.volumes[0].label, "Holiday DVD");
  EXPECT_EQ(back.volumes[0].folder, "/media/dvd");
  ASSERT_EQ(back.moves.size(), 1u);
  EXPECT_EQ(back.moves[0].from, "C:/Users");
  EXPECT_EQ(back.moves[0].to, "/home");
  lua_pushnil(L);
  // Nil stands for no mappings and is not an error.
  EXPECT_TRUE(PM::fromTable(L, -1, true).empty());
  // A number where a folder belongs is refused, not read as its text.
  lua::runChunk(L, "return {volumes = {dvd = 3}}", "mappings", 1);
  EXPECT_THROW(PM::fromTable(L, -1, true), kx::ScriptError);
}

}  // namespace
}  // namespace varnholt

namespace varnholt {
namespace {

// A run's mappings belong to the script state that runs it: another state on the same
// thread (another server, a probe) walks without them, and a nested run's end brings
// back the outer run's.
TEST(RunPathMappings, BelongToTheStateOfTheRun) {
  namespace PM = QVLUpgradePathMappings;
  host::ScriptState other;
  PM::PathMappings outer, inner;
  // The two targets differ, /new and /y, so each lookup below tells which run's mappings are in
  // effect.
  PM::addMove(outer, PM::parseMoveArgument("C:/Old=/new"), true);
  PM::addMove(inner, PM::parseMoveArgument("D:/x=/y"), true);
  EXPECT_TRUE(PM::currentPathMappings(test::hostState()).empty());
  {
    PM::ScopedPathMappings run(test::hostState(), outer);
    EXPECT_EQ(PM::currentPathMappings(test::hostState()).moves.at(0).to, "/new");
    // Asked while the outer run is active, on the same thread, yet the second state has no
    // mappings.
    EXPECT_TRUE(PM::currentPathMappings(other.L()).empty());
    {
      PM::ScopedPathMappings nested(test::hostState(), inner);
      // The first move is now the inner one, so the nested mappings are not queued behind the
      // outer ones.
      EXPECT_EQ(PM::currentPathMappings(test::hostState()).moves.at(0).to, "/y");
    }
    EXPECT_EQ(PM::currentPathMappings(test::hostState()).moves.at(0).to, "/new");
  }
  EXPECT_TRUE(PM::currentPathMappings(test::hostState()).empty());
}

}  // namespace
}  // namespace varnholt
