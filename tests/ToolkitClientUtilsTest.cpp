// The toolkit's own plain work (text, identifiers, times, file kinds) and its reading of
// the host's settings from the script state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "host/files/KxDate.h"
#include "host/files/KxStringUtils.h"
#include "modules/client/FileSystem.h"
#include "modules/client/KxDate.h"
#include "modules/client/KxHostSettings.h"
#include "kernel/KxPlainWork.h"
#include "modules/client/ToolkitUUID.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

// Checks the toolkit's client helpers against fixed values and, for dates, against the host's own
// conversion. Apart from the text helpers, the cases hand the script state from test::hostState()
// to the client functions. Settings are swapped through ScopedHostSettings, which puts the earlier
// ones back at the end of its scope, so one case does not colour the next.
TEST(ToolkitText, LowersAsciiOnlyAndSplitsKeepingEmptyPieces) {
  EXPECT_EQ(kx::asciiLower("C:/Fotos/\xC3\x84PFEL@[Z].JPG"), "c:/fotos/\xC3\x84pfel@[z].jpg");
  // Cut at '#' only, so the comma stays inside "2,3", and the two trailing marks give two empty
  // pieces. An empty separator leaves the text whole, and empty text gives one empty piece, not
  // none.
  EXPECT_EQ(kx::split("1#2,3##", "#"), (std::vector<std::string>{"1", "2,3", "", ""}));
  EXPECT_EQ(kx::split("abc", ""), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(kx::split("", ","), (std::vector<std::string>{""}));
}

TEST(ToolkitUUID, VersionFourInTheHostsSpellingAndFreshEachTime) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  auto& uuids = client::uuidGenerator(test::hostState());
  for (int i = 0; i < 1000; ++i) {
    const std::string id = uuids.generate();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // Compares addresses: a second call for the same state has to return the same object, not merely
  // an equal one.
  EXPECT_EQ(&client::uuidGenerator(test::hostState()), &uuids) << "one generator per state";
}

struct TimeCase {
  int y, mo, d, h, mi, s;
};
TEST(ToolkitDate, CountsAsTheHostDoes) {
  // Some rows are no real times (29 February 2023, month 13, 31 April, hour 24). No expected value
  // is written down for them; the client only has to agree with the host.
  const TimeCase cases[] = {{2001, 1, 1, 0, 0, 0},    {2010, 3, 15, 14, 25, 30}, {1970, 1, 1, 0, 0, 0},
                            {2024, 2, 29, 23, 59, 60}, {2023, 2, 29, 0, 0, 0},    {2010, 13, 1, 0, 0, 0},
                            {2010, 4, 31, 0, 0, 0},    {2010, 1, 1, 24, 0, 0},    {1899, 12, 31, 0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(client::KxDate::timeFromComponents(c.y, c.mo, c.d, c.h, c.mi, c.s),
              host::KxDate::timeFromComponents(c.y, c.mo, c.d, c.h, c.mi, c.s, 0))
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
  EXPECT_EQ(client::KxDate::timeFromComponents(2001, 1, 1, 0, 0, 0), 0.0);
  EXPECT_EQ(client::KxDate::dateNotSet(test::hostState()), host::KxDate::kDateNotSet);
}

TEST(ToolkitHostSettings, ReadsTheStatesGlobalsAndLocalises) {
  lua_State* L = test::hostState();
  for (bool win : {true, false}) {
    host::HostSettings s = host::hostSettings();
    s.winEnv = win;
    s.macEnv = !win;
    // Built inside the loop so that it is undone before the next pass. L is older than both
    // settings, so the client has to see the change through an existing state.
    test::ScopedHostSettings settings(s);
    EXPECT_EQ(client::winEnv(L), win);
    EXPECT_EQ(client::macEnv(L), !win);
  }
  EXPECT_EQ(client::localize(L, "$$$/QVLUpgrade/UnknownVolume=Unknown Volume"), "Unknown Volume");
  // A state without ZSTR still gives the key's own text.
  host::ScriptState bare;
  // Setting a global to nil removes it. This is done in a state of its own because hostState() is
  // shared with the other tests.
  lua_pushnil(bare.L());
  lua_setglobal(bare.L(), "ZSTR");
  EXPECT_EQ(client::localize(bare.L(), "$$$/Some/Key=Default text"), "Default text");
}

TEST(ToolkitFileSystem, TellsFilesFromFoldersAndFindsBackslashPathsOfWindowsCatalogs) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  { std::ofstream(dir.file("sub/a.jpg")) << "x"; }
  lua_State* L = test::hostState();
  EXPECT_EQ(client::fileKind(L, dir.file("sub/a.jpg")), "file");
  EXPECT_EQ(client::fileKind(L, dir.file("sub")), "directory");
  EXPECT_EQ(client::fileKind(L, dir.file("missing")), std::nullopt);
  EXPECT_EQ(client::fileKind(L, ""), std::nullopt);
  // Outside Windows a backslash is an ordinary character in a file name, so this path finds the
  // file only if the client reads it as a separator.
  const std::string backslashed = dir.path().string() + "\\sub\\a.jpg";
  host::HostSettings s = host::hostSettings();
  s.winEnv = true;
  {
    test::ScopedHostSettings windows(s);
    EXPECT_EQ(client::fileKind(L, backslashed), "file");
  }
  s.winEnv = false;
  test::ScopedHostSettings other(s);
  EXPECT_EQ(client::fileKind(L, backslashed), std::nullopt) << "only Windows catalogs spell paths with '\\'";
}

}  // namespace
}  // namespace varnholt
