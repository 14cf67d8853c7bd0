/*
 * Drives the Lua module KxQuorvel through small script chunks and compares its three answers, the
 * catalog file name, the recorded catalog path and the catalog folders, with tables of expected
 * text. A test usually writes a registry export into a temporary folder, installs host settings
 * that point to it, and only then makes a script state and calls the module. ask() is used where
 * the number of results or the shape of a table matters, state.eval() where plain text is enough.
 * The last tests leave the lookups aside: they evaluate the toolkit's manifest for each platform
 * and call the namespace's load function directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "host/script/KxToolkitLoader.h"
#include "host/script/LuaSupport.h"
#include "kernel/tamsil/RegistryFile.h"
#include "tests/RegistryFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt::test {
namespace {

// The non-ASCII letter puts a multi-byte UTF-8 character into every roaming folder the version
// cases expect.
const std::string kAppData = "C:\\Users\\Zoë\\AppData\\Roaming";
const std::string kCommonAppData = "C:\\ProgramData";

// Starts from the settings in force and forces the Windows side, so the Windows locator is tested
// whatever platform the tests run on. The result has no effect until a ScopedHostSettings installs
// it.
host::HostSettings settings(const std::string& registryFile, const std::string& appData = kAppData,
                            const std::string& commonAppData = kCommonAppData) {
  host::HostSettings s = host::hostSettings();
  s.winEnv = true;
  s.macEnv = false;
  s.registryFile = registryFile;
  s.appDataFolder = appData;
  s.commonAppDataFolder = commonAppData;
  return s;
}

// Calls KxQuorvel.<fn>(<args>) with the arguments as Lua text ("" for none) and gives
// the one result: a string as it is, a table as its array (keys must be exactly 1..n).
struct Answer {
  // Counted separately from the value, because a function that returns nothing and one that
  // returns nil would both leave text empty.
  int results = 0;
  std::string text;
  std::vector<std::string> list;
  bool isTable = false;
};

Answer ask(ToolkitState& state, const char* fn, const std::string& args) {
  lua_State* L = state.L();
  lua::StackGuard guard(L);
  // The height before the call; with LUA_MULTRET the chunk leaves as many values as the function
  // returned, so the difference is the true number of results.
  int top = lua_gettop(L);
  lua::runChunk(L, std::string("return import('KxQuorvel').") + fn + "(" + args + ")", "=test", LUA_MULTRET);
  Answer a;
  a.results = lua_gettop(L) - top;
  // lua_isstring also accepts numbers. A nil or a table leaves text empty.
  if (lua_isstring(L, -1)) a.text = lua::toText(L, -1);
  if (lua_istable(L, -1)) {
    a.isTable = true;
    int t = lua_gettop(L);
    size_t n = lua_objlen(L, t);
    // Counting the keys finds holes that the length alone can hide. A list with only slot 2 filled
    // has one key, while lua_objlen may report 2 or 0, so the two numbers disagree.
    size_t keys = 0;
    // A nil key asks lua_next for the first entry.
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
      ++keys;
      // Only the value is popped; the key must stay on top because lua_next continues from it.
      lua_pop(L, 1);
    }
    EXPECT_EQ(keys, n) << fn << "(" << args << ") has keys other than 1.." << n;
    a.list = lua::toStringArray(L, t);
  }
  return a;
}

// One row gives the expected answers of all three functions for one argument. The argument is Lua
// source rather than a string, so a row can also pass nil, a table, a number or nothing.
struct VersionCase {
  const char* name;
  const char* version;  // Lua text of the argument
  const char* catalogName;
  const char* currentCatalog;
  const char* productFolder;  // "" for an unlisted version
};

// The registry knows every listed version and decoys for the unlisted ones, so an
// answer for an unlisted version can only come from a loose comparison.
const char* kAllVersionsRegistry =
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel\\6.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q6\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel\\7.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q7\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\6.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\wrong\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel\\8.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\wrong\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\8.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q8\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\9.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q9\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\10.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q10\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\11.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q11\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\12.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q12\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\13.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q13\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\Q14\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14]\r\n\"CurrentCatalogPath\"=\"D:\\\\wrong\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\ 14.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\wrong\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\5.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\wrong\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\]\r\n\"CurrentCatalogPath\"=\"D:\\\\wrong\"\r\n";

const VersionCase kVersions[] = {
    {"V6", "'6.0'", "catalog.qvldb", "D:\\Q6\\catalog.qvldb", "Quorvel"},
    {"V7", "'7.0'", "catalog.qvl7db", "D:\\Q7\\catalog.qvl7db", "Quorvel"},
    {"V8", "'8.0'", "catalog.qvl8db", "D:\\Q8\\catalog.qvl8db", "Quorvel Organizer"},
    {"V9", "'9.0'", "catalog.qvl9db", "D:\\Q9\\catalog.qvl9db", "Quorvel Organizer"},
    {"V10", "'10.0'", "catalog.qvl10db", "D:\\Q10\\catalog.qvl10db", "Quorvel Organizer"},
    {"V11", "'11.0'", "catalog.qvl11db", "D:\\Q11\\catalog.qvl11db", "Quorvel Organizer"},
    {"V12", "'12.0'", "catalog.qvl12db", "D:\\Q12\\catalog.qvl12db", "Quorvel Organizer"},
    {"V13", "'13.0'", "catalog.qvl13db", "D:\\Q13\\catalog.qvl13db", "Quorvel Organizer"},
    {"V14", "'14.0'", "catalog.qvl14db", "D:\\Q14\\catalog.qvl14db", "Quorvel Organizer"},
    {"NoDecimal", "'14'", "", "", ""},
    {"LeadingBlank", "' 14.0'", "", "", ""},
    {"TrailingBlank", "'14.0 '", "", "", ""},
    {"TooOld", "'5.0'", "", "", ""},
    {"Empty", "''", "", "", ""},
    {"NoArgument", "", "", "", ""},
    {"Nil", "nil", "", "", ""},
    {"Table", "{'14.0'}", "", "", ""},
    {"NumberFourteen", "14.0", "", "", ""},
    {"InvalidUtf8", "'\\255'", "", "", ""},
    {"EmbeddedNul", "'14.0\\0'", "", "", ""},
};

// gtest finds this overload by the argument's type and prints the case name instead of the bytes
// of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class LocatorVersions : public testing::TestWithParam<VersionCase> {};

TEST_P(LocatorVersions, AnswerFromTheTables) {
  const VersionCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("user.reg"), regFile(RegForm::unicode, kAllVersionsRegistry));
  ScopedHostSettings scoped(settings(dir.file("user.reg")));
  ToolkitState state;
  // Made after the state, so the count below covers the three calls and not the setup.
  LogCapture logs;

  Answer name = ask(state, "defaultCatalogNameForVersion", c.version);
  EXPECT_EQ(name.results, 1);
  EXPECT_EQ(name.text, c.catalogName);
  Answer path = ask(state, "defaultCatalogPathForVersion", c.version);
  EXPECT_EQ(path.results, 1);
  EXPECT_EQ(path.text, c.currentCatalog);
  Answer folders = ask(state, "catalogFoldersForVersion", c.version);
  EXPECT_EQ(folders.results, 1);
  // An unlisted version must still give a table, an empty one, so a script can loop over the
  // answer without testing for nil.
  EXPECT_TRUE(folders.isTable);
  std::vector<std::string> want;
  // An empty product folder marks an unlisted version and leaves the expected list empty.
  if (*c.productFolder) {
    // Roaming comes before all users, and both end with a backslash. For 7.0 the first is
    // C:\Users\Zoë\AppData\Roaming\Kavro\Quorvel\Catalogs\.
    want = {kAppData + "\\Kavro\\" + c.productFolder + "\\Catalogs\\",
            kCommonAppData + "\\Kavro\\" + c.productFolder + "\\Catalogs\\"};
  }
  EXPECT_EQ(folders.list, want);
  // Not finding a version is an ordinary answer, so even the malformed arguments must not log a
  // warning.
  EXPECT_EQ(logs.count(host::LogLevel::warn), 0u);
}

// The case name becomes part of the test name, so it must be unique in its table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LocatorVersions, testing::ValuesIn(kVersions),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Describes one registry export and the path it must lead to. An empty want means that no path is
// recorded.
struct StoredCase {
  const char* name;
  const char* lines;  // below the header: the registry's keys and values
  const char* want;   // defaultCatalogPathForVersion('14.0')
};

// A macro rather than a constant, because the rows rely on adjacent string literals being joined.
#define KEY14 "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n"
const StoredCase kStored[] = {
    {"NoTrailingBackslash", KEY14 "\"CurrentCatalogPath\"=\"D:\\\\Fotos\"\r\n", "D:\\Fotos\\catalog.qvl14db"},
    {"TrailingBackslash", KEY14 "\"CurrentCatalogPath\"=\"D:\\\\Fotos\\\\\"\r\n", "D:\\Fotos\\catalog.qvl14db"},
    {"DriveRoot", KEY14 "\"CurrentCatalogPath\"=\"D:\\\\\"\r\n", "D:\\catalog.qvl14db"},
    {"EmptyValue", KEY14 "\"CurrentCatalogPath\"=\"\"\r\n", "catalog.qvl14db"},
    {"KeptAsStored", KEY14 "\"CurrentCatalogPath\"=\"%APPDATA%/x/\"\r\n", "%APPDATA%/x/\\catalog.qvl14db"},
    {"NonAscii", KEY14 "\"CurrentCatalogPath\"=\"E:\\\\Bilder\\\\Zoë 写真 😀\"\r\n",
     "E:\\Bilder\\Zoë 写真 😀\\catalog.qvl14db"},
    {"NamesIgnoreCase",
     "[HKEY_CURRENT_USER\\SOFTWARE\\KAVRO\\QUORVEL ORGANIZER\\14.0]\r\n\"currentcatalogpath\"=\"D:\\\\C\"\r\n",
     "D:\\C\\catalog.qvl14db"},
    {"LastValueWins", KEY14 "\"CurrentCatalogPath\"=\"D:\\\\Old\"\r\n" KEY14 "\"CurrentCatalogPath\"=\"D:\\\\New\"\r\n",
     "D:\\New\\catalog.qvl14db"},
    {"MissingKey", "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\13.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\C\"\r\n", ""},
    {"MissingValue", KEY14 "\"CurrentCatalog\"=\"D:\\\\C\"\r\n", ""},
    {"OnlyTheDefaultValue", KEY14 "@=\"D:\\\\C\"\r\n", ""},
    {"NotAString", KEY14 "\"CurrentCatalogPath\"=hex(2):44,00,3a,00,00,00\r\n", ""},
    {"DeletedValue", KEY14 "\"CurrentCatalogPath\"=\"D:\\\\C\"\r\n\"CurrentCatalogPath\"=-\r\n", ""},
    {"DeletedKey", KEY14 "\"CurrentCatalogPath\"=\"D:\\\\C\"\r\n[-HKEY_CURRENT_USER\\Software\\Kavro]\r\n", ""},
    {"OtherHive", "[HKEY_LOCAL_MACHINE\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\C\"\r\n", ""},
    {"ThirtyTwoBitViewIsTheOnlyView",
     "[HKEY_CURRENT_USER\\Software\\WOW6432Node\\Kavro\\Quorvel Organizer\\14.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\C\"\r\n", ""},
};
#undef KEY14

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

// Each stored case is paired with a file form, so the same keys and values are read from both
// kinds of export.
class LocatorStoredPath : public testing::TestWithParam<std::pair<StoredCase, RegForm>> {};

TEST_P(LocatorStoredPath, FollowsTheRegistry) {
  const auto& [c, form] = GetParam();
  TempDir dir;
  writeFile(dir.file("user.reg"), regFile(form, c.lines));
  ScopedHostSettings scoped(settings(dir.file("user.reg")));
  ToolkitState state;
  LogCapture logs;
  // The version stays 14.0 throughout; only the registry content varies, which is why the expected
  // file name is catalog.qvl14db wherever there is an answer.
  EXPECT_EQ(state.eval("import('KxQuorvel').defaultCatalogPathForVersion('14.0')"), c.want);
  EXPECT_EQ(logs.count(host::LogLevel::warn), 0u);
}

// Builds the product of forms and cases: 16 rows in two forms make 32 tests.
std::vector<std::pair<StoredCase, RegForm>> storedCases() {
  std::vector<std::pair<StoredCase, RegForm>> out;
  for (RegForm form : {RegForm::unicode, RegForm::regedit4})
    for (const auto& c : kStored) out.emplace_back(c, form);
  return out;
}

// The form's name has to be in front, since each case name occurs once per form and gtest rejects
// duplicate test names.
INSTANTIATE_TEST_SUITE_P(Cases, LocatorStoredPath, testing::ValuesIn(storedCases()), [](const auto& tp) {
  return std::string(regFormName(tp.param.second)) + "_" + tp.param.first.name;
});

// An empty registry path means that there is no registry, which is not an error: the answer is ""
// without a warning. A file that is there but can't be read does warn, as a later test shows.
TEST(Locator, WithoutARegistryFileNothingIsRecorded) {
  ScopedHostSettings scoped(settings(""));
  ToolkitState state;
  LogCapture logs;
  EXPECT_EQ(state.eval("import('KxQuorvel').defaultCatalogPathForVersion('14.0')"), "");
  EXPECT_EQ(logs.count(host::LogLevel::warn), 0u);
}

// The byte FC is ü in Windows-1252 but can't occur in UTF-8. The text is written by hand, without
// regFile, so that exactly this byte reaches the file.
TEST(Locator, NonUtf8RegistryValueIsReadAsWindows1252) {
  TempDir dir;
  writeFile(dir.file("user.reg"),
            "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n"
            "\"CurrentCatalogPath\"=\"D:\\\\M\xFCller\"\r\n");
  ScopedHostSettings scoped(settings(dir.file("user.reg")));
  ToolkitState state;
  EXPECT_EQ(state.eval("import('KxQuorvel').defaultCatalogPathForVersion('14.0')"), "D:\\Müller\\catalog.qvl14db");
}

TEST(Locator, ValueThatIsNotValidUtf16GivesEmptyText) {
  TempDir dir;
  // A lone high surrogate (D800) in the stored folder cannot become UTF-8.
  std::string bytes = regFile(RegForm::unicode,
                              "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n"
                              "\"CurrentCatalogPath\"=\"D:\\\\X\"\r\n");
  // In UTF-16LE the letter X is the byte 58 followed by a zero. The length 2 is needed because a
  // plain literal would end at the NUL. X occurs nowhere else in the text, so the first match is
  // the stored folder.
  auto x = bytes.find(std::string("X\0", 2));
  // Stops the test here, as replace() would throw for npos.
  ASSERT_NE(x, std::string::npos);
  // Two bytes replace two bytes, so the following characters stay aligned. The next character is
  // the closing quote, not a low surrogate, which leaves D800 without its partner.
  bytes.replace(x, 2, std::string("\x00\xD8", 2));
  writeFile(dir.file("user.reg"), bytes);
  ScopedHostSettings scoped(settings(dir.file("user.reg")));
  ToolkitState state;
  // The whole answer is empty. The bare file name would mean that the folder had been taken for an
  // empty value.
  EXPECT_EQ(state.eval("import('KxQuorvel').defaultCatalogPathForVersion('14.0')"), "");
}

// Sets the two base folders directly and lists the catalog folders expected from them, in order.
struct FolderCase {
  const char* name;
  std::string appData, commonAppData;
  const char* version;
  std::vector<std::string> want;
};

const FolderCase kFolders[] = {
    {"Organizer12", "C:\\R", "C:\\P", "12.0",
     {"C:\\R\\Kavro\\Quorvel Organizer\\Catalogs\\", "C:\\P\\Kavro\\Quorvel Organizer\\Catalogs\\"}},
    {"Product7", "C:\\R", "C:\\P", "7.0", {"C:\\R\\Kavro\\Quorvel\\Catalogs\\", "C:\\P\\Kavro\\Quorvel\\Catalogs\\"}},
    {"RoamingIsADriveRoot", "D:\\", "C:\\P", "12.0", {"C:\\P\\Kavro\\Quorvel Organizer\\Catalogs\\"}},
    {"RoamingMissing", "", "C:\\P", "12.0", {"C:\\P\\Kavro\\Quorvel Organizer\\Catalogs\\"}},
    {"RoamingNotUtf8", "C:\\\xFF", "C:\\P", "12.0", {"C:\\P\\Kavro\\Quorvel Organizer\\Catalogs\\"}},
    {"AllUsersIsADriveRoot", "C:\\R", "C:\\", "6.0", {"C:\\R\\Kavro\\Quorvel\\Catalogs\\"}},
    {"BothMissing", "", "", "14.0", {}},
    {"NonAscii", "C:\\Users\\Zoë\\漢字", "C:\\P", "14.0",
     {"C:\\Users\\Zoë\\漢字\\Kavro\\Quorvel Organizer\\Catalogs\\", "C:\\P\\Kavro\\Quorvel Organizer\\Catalogs\\"}},
    {"Unlisted", "C:\\R", "C:\\P", "15.0", {}},
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class LocatorFolders : public testing::TestWithParam<FolderCase> {};

// Runs without a registry file, since the folders depend only on the settings and the version.
// Calling through ask() adds its check for holes.
TEST_P(LocatorFolders, RoamingFirstWithoutHoles) {
  const FolderCase& c = GetParam();
  ScopedHostSettings scoped(settings("", c.appData, c.commonAppData));
  ToolkitState state;
  Answer a = ask(state, "catalogFoldersForVersion", std::string("'") + c.version + "'");
  EXPECT_TRUE(a.isTable);
  EXPECT_EQ(a.list, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocatorFolders, testing::ValuesIn(kFolders),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(Locator, UnreadableRegistryFileGivesEmptyAnswersAndOneWarningPerLookup) {
  TempDir dir;
  // A sound entry for 14.0, so any lookup that used the part before the damage would answer
  // D:\C\catalog.qvl14db.
  const std::string good = "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n"
                           "\"CurrentCatalogPath\"=\"D:\\\\C\"\r\n";
  struct Case { const char* name; std::string bytes; };
  // The first case has no header line to tell the encoding. The second adds one byte to UTF-16
  // text, which leaves half a character at the end. The last two break off inside a string and
  // inside a key, after the sound entry.
  const Case cases[] = {
      {"unknown encoding", good},
      {"truncated UTF-16", regFile(RegForm::unicode, good) + "x"},
      {"unterminated string", regFile(RegForm::regedit4, good + "\"a\"=\"b\r\n")},
      {"unterminated key", regFile(RegForm::unicode, good + "[HKEY_CURRENT_USER\\x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("user.reg"), c.bytes);
    ScopedHostSettings scoped(settings(dir.file("user.reg")));
    ToolkitState state;
    LogCapture logs;
    // One damaged spot spoils the whole file: the sound entry in front of it must not be used.
    EXPECT_EQ(state.eval("import('KxQuorvel').defaultCatalogPathForVersion('14.0')"), "");
    EXPECT_EQ(logs.count(host::LogLevel::warn), 1u);
    // A second lookup warns again, so the failure is not remembered between calls, and the version
    // asked for makes no difference.
    EXPECT_EQ(state.eval("import('KxQuorvel').defaultCatalogPathForVersion('13.0')"), "");
    EXPECT_EQ(logs.count(host::LogLevel::warn, "cannot read the registry file " + dir.file("user.reg")), 2u);
    // The other two functions do not read the registry.
    EXPECT_EQ(state.eval("import('KxQuorvel').defaultCatalogNameForVersion('14.0')"), "catalog.qvl14db");
    // The # takes the length of the returned table, which eval gives as text: one roaming and one
    // all-users folder.
    EXPECT_EQ(state.eval("#import('KxQuorvel').catalogFoldersForVersion('14.0')"), "2");
    EXPECT_EQ(logs.count(host::LogLevel::warn), 2u);
  }

  // Extends the file left by the last case to one byte more than the limit. The message must now
  // speak of the size and not of the content.
  std::filesystem::resize_file(dir.file("user.reg"), tamsil::kMaxRegistryFileSize + 1);
  ScopedHostSettings scoped(settings(dir.file("user.reg")));
  ToolkitState state;
  LogCapture logs;
  EXPECT_EQ(state.eval("import('KxQuorvel').defaultCatalogPathForVersion('14.0')"), "");
  EXPECT_EQ(logs.count(host::LogLevel::warn, "larger than"), 1u);
}

// The manifest's table as "key=value" lines (nested tables flattened with '.').
std::vector<std::string> evaluateManifest(const char* macEnv) {
  auto toolkit = host::Toolkit::openLibrary(toolkitLibrary());
  auto manifest = toolkit->resource("Info.lua");
  // An ASSERT can't be used in a function that returns a value, so the code goes on, with an empty
  // chunk if the resource is absent.
  EXPECT_TRUE(manifest);
  host::ScriptState s;
  // Must run before the manifest, which looks at this global to choose its exports. The value is
  // Lua text, so "nil" can stand for a host that doesn't set it.
  s.run(std::string("MAC_ENV = ") + macEnv);
  lua_State* L = s.L();
  lua::StackGuard guard(L);
  lua::runChunk(L, std::string(manifest.value_or("")), "=Info.lua", 1);
  // Takes the manifest's table off the stack and makes it reachable by name for the chunk that
  // walks it.
  lua_setglobal(L, "manifest");
  // Writes a nested entry with its path, as in VERSION.major=6. The sort is needed because pairs()
  // promises no order.
  lua::runChunk(L,
                "local out = {} "
                "local function walk(prefix, t) "
                "  for k, v in pairs(t) do "
                "    if type(v) == 'table' then walk(prefix .. k .. '.', v) "
                "    else out[#out + 1] = prefix .. k .. '=' .. tostring(v) end "
                "  end "
                "end "
                "walk('', manifest) table.sort(out) return out",
                "=walk", 1);
  return lua::toStringArray(L, -1);
}

TEST(Manifest, ChoosesTheLocatorByPlatform) {
  const std::vector<std::string> common = {
      "KxExports.KxQVLCatalogFile=C:KxQVLCatalogFile_load",
      "KxExports.KxQVLCatalogFileUpgrade=C:KxQVLCatalogFileUpgrade_load",
      "KxExports.KxQuorvelUpgrade=C:KxQuorvelUpgrade_load",
  };
  // Adds the platform's own exports to the lines both platforms share and sorts the result, to
  // match the sorted output of the walk.
  auto with = [&](std::vector<std::string> exports) {
    std::vector<std::string> all = common;
    all.insert(all.end(), exports.begin(), exports.end());
    all.insert(all.end(), {"KxToolkitIdentifier=com.kavro.kx.varnholt", "VERSION.build=1067055", "VERSION.major=6",
                           "VERSION.minor=5", "VERSION.revision=0"});
    std::sort(all.begin(), all.end());
    return all;
  };
  const auto windows = with({"KxExports.KxQuorvel=C:KxQuorvelNamespace_load"});
  EXPECT_EQ(evaluateManifest("false"), windows);
  // An unset MAC_ENV counts as Windows, just like false.
  EXPECT_EQ(evaluateManifest("nil"), windows);
  // On the Mac the same module name leads to a Lua file instead of a C function, and a private
  // namespace is exported besides.
  EXPECT_EQ(evaluateManifest("true"), with({"KxExports.KxQuorvel=KxQuorvelMac.lua",
                                            "KxExports.KxQuorvelPrivate=C:KxQuorvelPrivateNamespace_load"}));
}

// Checks the same choice through the loader, which takes the platform from the host settings
// instead of a hand-set global.
TEST(Manifest, LoaderReadsExportsForThePlatform) {
  for (bool mac : {false, true}) {
    auto s = settings("");
    s.macEnv = mac;
    s.winEnv = !mac;
    ScopedHostSettings scoped(s);
    ToolkitState state;
    const auto& toolkit = *host::scriptContext(state.L()).toolkits().at(0);
    EXPECT_EQ(toolkit.identifier(), "com.kavro.kx.varnholt");
    // Three exports are common to both platforms. KxQuorvel makes four, and KxQuorvelPrivate makes
    // five on the Mac.
    EXPECT_EQ(toolkit.exports().size(), mac ? 5u : 4u);
    EXPECT_EQ(toolkit.exports().at("KxQuorvel"), mac ? "KxQuorvelMac.lua" : "C:KxQuorvelNamespace_load");
    EXPECT_EQ(toolkit.version().build, 1067055);
  }
}

TEST(NamespaceLoad, ReturnsZeroLeavesTheStackAndMayRunTwice) {
  auto toolkit = host::Toolkit::openLibrary(toolkitLibrary());
  auto load = reinterpret_cast<lua_CFunction>(toolkit->symbol("KxQuorvelNamespace_load"));
  // Ends the test before a null pointer could be called.
  ASSERT_NE(load, nullptr) << "the export must carry its unmangled name";
  ScopedHostSettings scoped(settings(""));
  host::ScriptState s;
  lua_State* L = s.L();
  // Two values already on the stack show whether the function disturbs what it finds there; the
  // height must still be 2 after each round.
  lua_pushinteger(L, 7);
  lua_pushstring(L, "whatever the state holds");
  // The second round loads into a state that already has the module.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(load(L), 0);
    EXPECT_EQ(lua_gettop(L), 2);
  }
  lua_settop(L, 0);
  // After two loads the module must still work and hold exactly its three functions; the loop over
  // pairs() would notice a leftover extra key.
  s.run("local q = import('KxQuorvel') "
        "assert(type(q.defaultCatalogNameForVersion) == 'function') "
        "assert(type(q.defaultCatalogPathForVersion) == 'function') "
        "assert(type(q.catalogFoldersForVersion) == 'function') "
        "assert(q.defaultCatalogNameForVersion('6.0') == 'catalog.qvldb') "
        "local n = 0 for _ in pairs(q) do n = n + 1 end assert(n == 3, n)");
}

}  // namespace
}  // namespace varnholt::test
