// The catalog locator of the other desktop platform (KxQuorvel from KxQuorvelMac.lua) and
// its private native namespace KxQuorvelPrivate, through the script state with MAC_ENV.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "host/script/LuaSupport.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace varnholt::test {
namespace {

host::HostSettings macSettings(const std::string& preferencesFolder, const std::string& kavroAppData) {
  host::HostSettings s = host::hostSettings();
  s.winEnv = false;
  s.macEnv = true;
  s.preferencesFolder = preferencesFolder;
  s.kavroAppDataFolder = kavroAppData;
  return s;
}

// A preference file with CurrentCatalogFolder = folder, binary or XML, made by libplist.
enum class PListForm { binary, xml };
std::string preferences(PListForm form, const char* key, plist_t value) {
  plist_t dict = plist_new_dict();
  // libplist hands `value` over to the dictionary here, so the plist_free below releases both. A
  // caller must not free or reuse the value it passed in.
  plist_dict_set_item(dict, key, value);
  char* bytes = nullptr;
  uint32_t size = 0;
  if (form == PListForm::binary) plist_to_bin(dict, &bytes, &size);
  else plist_to_xml(dict, &bytes, &size);
  // The copy takes its length from `size` because binary output holds NUL bytes, and it must be
  // made before the buffer is freed. Memory from each writer goes back through that writer's own
  // free function.
  std::string out(bytes, size);
  if (form == PListForm::binary) plist_to_bin_free(bytes);
  else plist_to_xml_free(bytes);
  plist_free(dict);
  return out;
}
std::string preferences(PListForm form, const std::string& folder) {
  return preferences(form, "CurrentCatalogFolder", plist_new_string(folder.c_str()));
}

std::string bigEndian(uint64_t v, int bytes) {
  // Takes the highest byte first: bigEndian(14, 4) gives 00 00 00 0E. `bytes` must not exceed 8,
  // since a larger count would shift a 64-bit value by its full width or more.
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A binary property list of `levels` arrays, object i holding `refsPerLevel` references
// to object i + 1: one reference nests deeply, two make a chain of shared objects.
std::string nestedBinaryPList(uint64_t levels, int refsPerLevel) {
  // The layout is header, objects, offset table and a 32-byte trailer. With levels = 2 and
  // refsPerLevel = 1, object 0 is A1 00 00 00 01 at offset 8, object 1 is A0 at offset 13, and the
  // table starts at 14 and holds 8 and 13.
  std::string body = "bplist00", offsets;
  for (uint64_t i = 0; i < levels; ++i) {
    offsets += bigEndian(body.size(), 4);
    // The last object is an empty array, which ends the chain; a reference from it would point
    // past the last object. `levels` must be at least 1, or the root index 0 names no object.
    if (i + 1 == levels) {
      body.push_back(static_cast<char>(0xA0));
      continue;
    }
    body.push_back(static_cast<char>(0xA0 | refsPerLevel));
    for (int r = 0; r < refsPerLevel; ++r) body += bigEndian(i + 1, 4);
  }
  uint64_t tableAt = body.size();
  // The trailer is six zero bytes, then the width of a table entry and of a reference, both 4 to
  // match the bigEndian calls above, then the object count, the root object 0 and the start of the
  // table.
  return body + offsets + std::string(6, '\0') + "\x04\x04" + bigEndian(levels, 8) + bigEndian(0, 8) +
         bigEndian(tableAt, 8);
}

// A script state whose KxQuorvelPrivate is a stand-in that answers from `answers` (Lua
// table text, name -> folder) and records every file name it is asked for in `calls`.
struct FakePrivateState {
  explicit FakePrivateState(const std::string& answers) {
    // `calls` is a global so that calls() can fetch it later, while `answers` lives on as an
    // upvalue of the function. A name missing from `answers` gives nil, which the locator treats
    // differently from ''.
    state.state().run("calls = {} local answers = " + answers +
                      " export('KxQuorvelPrivate')({ getCurrentCatalogFolderFromPListNamed = function(name)"
                      "   calls[#calls + 1] = name return answers[name] end })");
  }
  std::vector<std::string> calls() {
    lua::StackGuard guard(state.L());
    lua_getglobal(state.L(), "calls");
    return lua::toStringArray(state.L(), -1);
  }
  // Declared before `state` so that the script state is created under these settings and destroyed
  // before they are restored. Swapping the two members would build it with whatever settings were
  // in force before.
  ScopedHostSettings scoped{macSettings("/nonexistent", "/nonexistent")};
  ToolkitState state;
};

struct VersionCase {
  const char* version;
  const char* catalogName;
  const char* firstFile;
  const char* secondFile;
};
// The first name spells out the version, as in 14.0, while the second uses the bare major number
// from 10.0 on. For 9.0 the two differ only in the case of one letter.
const VersionCase kVersions[] = {
    {"9.0", "catalog.qvl9db", "com.Kavro.Quorvel Organizer.9.0.plist", "com.kavro.Quorvel Organizer.9.0.plist"},
    {"10.0", "catalog.qvl10db", "com.Kavro.Quorvel Organizer.10.0.plist", "com.kavro.QuorvelOrganizer10.plist"},
    {"11.0", "catalog.qvl11db", "com.Kavro.Quorvel Organizer.11.0.plist", "com.kavro.QuorvelOrganizer11.plist"},
    {"12.0", "catalog.qvl12db", "com.Kavro.Quorvel Organizer.12.0.plist", "com.kavro.QuorvelOrganizer12.plist"},
    {"13.0", "catalog.qvl13db", "com.Kavro.Quorvel Organizer.13.0.plist", "com.kavro.QuorvelOrganizer13.plist"},
    {"14.0", "catalog.qvl14db", "com.Kavro.Quorvel Organizer.14.0.plist", "com.kavro.QuorvelOrganizer14.plist"},
};

class MacLocatorVersion : public testing::TestWithParam<VersionCase> {};

// The first file answers "", so the second is asked and its folder is used.
TEST_P(MacLocatorVersion, NamesItsCatalogAndTriesBothPreferenceFilesInOrder) {
  const auto& c = GetParam();
  FakePrivateState fake(std::string("{ ['") + c.firstFile + "'] = '', ['" + c.secondFile + "'] = '/Volumes/Fotos' }");
  // Asking for the name reads no preference file: the list checked at the end holds just the two
  // names that the path lookup asked for.
  EXPECT_EQ(fake.state.eval(std::string("import('KxQuorvel').defaultCatalogNameForVersion('") + c.version + "')"),
            c.catalogName);
  EXPECT_EQ(fake.state.eval(std::string("import('KxQuorvel').defaultCatalogPathForVersion('") + c.version + "')"),
            std::string("/Volumes/Fotos/") + c.catalogName);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{c.firstFile, c.secondFile}));
}

INSTANTIATE_TEST_SUITE_P(Listed, MacLocatorVersion, testing::ValuesIn(kVersions), [](const auto& info) {
  // GoogleTest allows only letters, digits and underscores in these names, so the part from the
  // dot on is cut: "14.0" becomes "V14".
  std::string name = info.param.version;
  return "V" + name.substr(0, name.find('.'));
});

TEST(MacLocator, UnlistedVersionsAskNoPreferenceFile) {
  FakePrivateState fake("setmetatable({}, { __index = function() return '/anywhere' end })");
  // These are pieces of Lua source, not version texts: 14 passes a number, '14.0\0' a string with
  // a trailing NUL, and the last entry calls the function with no argument.
  for (const char* version : {"'8.0'", "'6.0'", "''", "'14'", "' 14.0'", "'14.0\\0'", "14", "nil", ""}) {
    EXPECT_EQ(fake.state.eval(std::string("import('KxQuorvel').defaultCatalogNameForVersion(") + version + ")"), "")
        << version;
    EXPECT_EQ(fake.state.eval(std::string("import('KxQuorvel').defaultCatalogPathForVersion(") + version + ")"), "")
        << version;
  }
  EXPECT_TRUE(fake.calls().empty());
}

TEST(MacLocator, FirstAnswerOtherThanEmptyTextIsUsedUnchanged) {
  // A folder with a trailing slash gets no second one; nil (no answer) is not "", so the
  // second file is not asked either.
  FakePrivateState fake(
      "{ ['com.Kavro.Quorvel Organizer.14.0.plist'] = '/Users/zoë/Pictures/', "
      "  ['com.kavro.QuorvelOrganizer14.plist'] = '/wrong', ['com.kavro.QuorvelOrganizer12.plist'] = '/wrong' }");
  EXPECT_EQ(fake.state.eval("import('KxQuorvel').defaultCatalogPathForVersion('14.0')"),
            "/Users/zoë/Pictures/catalog.qvl14db");
  EXPECT_EQ(fake.state.eval("import('KxQuorvel').defaultCatalogPathForVersion('12.0')"), "");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"com.Kavro.Quorvel Organizer.14.0.plist",
                                                    "com.Kavro.Quorvel Organizer.12.0.plist"}));
}

TEST(MacLocator, CatalogFolderOnlyWhenItIsADirectory) {
  TempDir dir;
  const std::string appData = dir.file("Kavro");
  const std::string catalogs = appData + "/Quorvel Organizer/Catalogs";
  ScopedHostSettings scoped(macSettings(dir.file("Preferences"), appData));
  ToolkitState state;
  const std::vector<std::string> versions = {"'14.0'", "'9.0'", "'8.0'", "'6.0'", "''", "nil"};
  auto folders = [&](const std::string& version) {
    lua::StackGuard guard(state.L());
    lua::runChunk(state.L(), "return import('KxQuorvel').catalogFoldersForVersion(" + version + ")", "=test", 1);
    EXPECT_TRUE(lua_istable(state.L(), -1));
    return lua::toStringArray(state.L(), -1);
  };

  // One script state serves all three rounds, so the folder has to be looked up again on each
  // call; a result kept from the first round would fail the last. Versions without a catalog name
  // get the same answer as 14.0.
  for (const auto& v : versions) EXPECT_TRUE(folders(v).empty()) << "missing, " << v;
  fs::create_directories(appData + "/Quorvel Organizer");
  writeFile(catalogs, "a file, not a folder");
  for (const auto& v : versions) EXPECT_TRUE(folders(v).empty()) << "a file, " << v;
  fs::remove(catalogs);
  fs::create_directories(catalogs);
  for (const auto& v : versions) EXPECT_EQ(folders(v), std::vector<std::string>{catalogs}) << v;
}

// The real KxQuorvelPrivate reading files that libplist wrote.
class MacPreferenceFiles : public testing::Test {
 protected:
  TempDir dir;
  std::string prefs = dir.file("Preferences");
  // `prefs` needs `dir`, the settings need both, and the script state needs the settings, so the
  // declaration order of these four members has to stay.
  ScopedHostSettings scoped{macSettings(prefs, dir.file("Kavro"))};
  ToolkitState state;

  void SetUp() override { fs::create_directories(prefs); }
  std::string path(const std::string& version) {
    return state.eval("import('KxQuorvel').defaultCatalogPathForVersion('" + version + "')");
  }
  std::string folderFrom(const std::string& nameExpression) {
    return state.eval("import('KxQuorvelPrivate').getCurrentCatalogFolderFromPListNamed(" + nameExpression + ")");
  }
};

TEST_F(MacPreferenceFiles, ReadsBinaryAndXmlPropertyLists) {
  writeFile(prefs + "/com.Kavro.Quorvel Organizer.14.0.plist", preferences(PListForm::binary, "/Users/zoë/Fotos"));
  // Only the second name exists for 13.0, so a missing first file has to answer "" rather than nil
  // for the search to go on. The ampersand is stored escaped in XML and must come back as one
  // character.
  writeFile(prefs + "/com.kavro.QuorvelOrganizer13.plist", preferences(PListForm::xml, "/Volumes/Archiv & Co"));
  // 12.0: the first file records no folder, the second does.
  writeFile(prefs + "/com.Kavro.Quorvel Organizer.12.0.plist",
            preferences(PListForm::xml, "SomethingElse", plist_new_string("/wrong")));
  writeFile(prefs + "/com.kavro.QuorvelOrganizer12.plist", preferences(PListForm::binary, "/Volumes/Q12"));
  EXPECT_EQ(path("14.0"), "/Users/zoë/Fotos/catalog.qvl14db");
  EXPECT_EQ(path("13.0"), "/Volumes/Archiv & Co/catalog.qvl13db");
  LogCapture log;
  EXPECT_EQ(path("12.0"), "/Volumes/Q12/catalog.qvl12db");
  // The file without the key says so at trace level, the one clue to a key spelled otherwise.
  EXPECT_EQ(log.count(host::LogLevel::trace, "Quorvel Organizer.12.0.plist holds no CurrentCatalogFolder"), 1u);
  EXPECT_EQ(path("11.0"), "");  // no file at all
}

struct DamagedCase {
  const char* name;
  std::string bytes;
  const char* problem;  // in the one warning; null: the answer is quietly empty
};

TEST_F(MacPreferenceFiles, DamagedOrHostileFilesGiveEmptyAnswersAndAWarning) {
  const std::string good = preferences(PListForm::binary, "/Volumes/Q");
  // `name` also serves as the file name. TruncatedBinary loses 9 bytes, which cuts into the
  // 32-byte trailer. NotAPList needs its explicit length of 30, because the constructor would
  // otherwise stop at the NUL. SharedObjectChain is about 550 bytes long, yet following both
  // references at each level would reach the last of its 40 arrays 2^39 times.
  const DamagedCase cases[] = {
      {"Empty", "", "not an XML property list"},
      {"NotAPList", std::string("SQLite format 3\0 and then some", 30), "not an XML property list"},
      {"TruncatedBinary", good.substr(0, good.size() - 9), "damaged"},
      {"TruncatedXml", preferences(PListForm::xml, "/Volumes/Q").substr(0, 80), "not an XML property list"},
      {"TopLevelArray", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>/x</string></array></plist>",
       "not a dictionary"},
      {"ValueNotAString", preferences(PListForm::binary, "CurrentCatalogFolder", plist_new_uint(14)), "not a string"},
      {"EmptyValue", preferences(PListForm::xml, ""), nullptr},
      // Each of these crashes or exhausts the memory of a parser that recurses or copies shared objects.
      {"DeeplyNestedBinary", nestedBinaryPList(200000, 1), "nested too deeply"},
      {"SharedObjectChain", nestedBinaryPList(40, 2), "too many values"},
      {"DeeplyNestedXml",
       "<plist version=\"1.0\">" + [] {
         // This makes 1.4 MB of opening tags with none closed. The expected problem is the depth,
         // so the limit has to be checked while parsing and not once the document is complete.
         std::string s;
         for (int i = 0; i < 200000; ++i) s += "<array>";
         return s;
       }() + "</plist>",
       "nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(prefs + "/" + c.name + ".plist", c.bytes);
    LogCapture log(host::LogLevel::warn);
    EXPECT_EQ(folderFrom(std::string("'") + c.name + ".plist'"), "");
    if (!c.problem) {
      EXPECT_TRUE(log.records().empty());
    } else {
      EXPECT_EQ(log.count(host::LogLevel::warn, "cannot read the preference file"), 1u);
      EXPECT_EQ(log.count(host::LogLevel::warn, c.problem), 1u) << (log.records().empty() ? "" : log.records()[0].message);
    }
  }
}

TEST_F(MacPreferenceFiles, WhatIsNoRegularFileIsNotRead) {
  // A FIFO must not block the locator; a folder is no preference file.
  ASSERT_EQ(mkfifo((prefs + "/fifo.plist").c_str(), 0600), 0);
  fs::create_directories(prefs + "/folder.plist");
  LogCapture log(host::LogLevel::warn);
  EXPECT_EQ(folderFrom("'fifo.plist'"), "");
  EXPECT_EQ(folderFrom("'folder.plist'"), "");
  EXPECT_EQ(folderFrom("'missing.plist'"), "");
  EXPECT_EQ(log.count(host::LogLevel::warn, "not a regular file"), 2u);
  EXPECT_EQ(log.records().size(), 2u);  // a missing file is ordinary
}

TEST_F(MacPreferenceFiles, NamesThatReachOutsideThePreferencesFolderAreRefused) {
  // Readable preference files lie outside the folder, so an accepted name would answer.
  writeFile(dir.file("outside.plist"), preferences(PListForm::xml, "/outside"));
  fs::create_directories(prefs + "/sub");
  writeFile(prefs + "/sub/inside.plist", preferences(PListForm::xml, "/inside"));
  // Gives the name with the NUL below something to hit: cut at the NUL, 'a\0/../x' would open this
  // file and answer "/a".
  writeFile(prefs + "/a", preferences(PListForm::xml, "/a"));
  LogCapture log(host::LogLevel::warn);
  for (const char* name : {"'../outside.plist'", "'sub/inside.plist'", "'..'", "'/etc/passwd'", "'a\\0/../x'"})
    EXPECT_EQ(folderFrom(name), "") << name;
  EXPECT_EQ(log.count(host::LogLevel::warn, "refused the preference file name"), 5u);
  EXPECT_EQ(log.count(host::LogLevel::warn, "a\\x00/../x"), 1u);  // logged without its NUL
  for (const char* arg : {"''", "nil", "", "14", "{}"}) EXPECT_EQ(folderFrom(arg), "") << arg;
  // The counterpart: a plain name in the same folder is accepted, so the refusals come from the
  // names and not from unreadable files.
  EXPECT_EQ(folderFrom("'a'"), "/a");
}

TEST(MacLocateCommand, ListsWhatThePreferencesAndTheCatalogFolderSay) {
  TempDir dir;
  const std::string prefs = dir.file("Preferences"), appData = dir.file("Kavro");
  fs::create_directories(prefs);
  fs::create_directories(appData + "/Quorvel Organizer/Catalogs");
  writeFile(prefs + "/com.Kavro.Quorvel Organizer.14.0.plist", preferences(PListForm::binary, "/Users/zoë/Q14"));
  writeFile(prefs + "/com.kavro.Quorvel Organizer.9.0.plist", preferences(PListForm::xml, "/Users/zoë/Q9"));
  CommandResult r = runCommand({"--platform", "mac", "--preferences-folder", prefs, "locate", "--json"},
                               "VARNHOLT_KAVRO_APPDATA='" + appData + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto out = nlohmann::json::parse(r.out);
  ASSERT_EQ(out.size(), 9u);
  const std::string folder = appData + "/Quorvel Organizer/Catalogs";
  EXPECT_EQ(out[0], nlohmann::json({{"version", "14.0"},
                                    {"catalogName", "catalog.qvl14db"},
                                    {"currentCatalogPath", "/Users/zoë/Q14/catalog.qvl14db"},
                                    {"catalogFolders", nlohmann::json::array({folder})}}));
  EXPECT_EQ(out[1].at("currentCatalogPath"), "");
  EXPECT_EQ(out[5].at("currentCatalogPath"), "/Users/zoë/Q9/catalog.qvl9db");
  // A version the locator has no catalog name for still gets an entry: name and path are empty,
  // but the catalog folder is reported because it does not depend on the version.
  EXPECT_EQ(out[6], nlohmann::json({{"version", "8.0"},
                                    {"catalogName", ""},
                                    {"currentCatalogPath", ""},
                                    {"catalogFolders", nlohmann::json::array({folder})}}));
}

}  // namespace
}  // namespace varnholt::test
