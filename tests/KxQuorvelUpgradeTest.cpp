/*
 * Builds a small Windows-like user environment in a temporary folder, with real sample catalogs, a
 * registry export and a preferences file, and checks how KxQuorvelUpgrade finds catalogs to
 * upgrade. OrganizerMachine installs the host settings, so it has to exist before the script state
 * that is to see them. The tests then follow the candidate search and its cache, the choice of the
 * current catalog, the stored upgrade destination, the extension check, the worker thread entry
 * and finally the candidates command. Files are made under local paths while answers are compared
 * in Windows spelling, which is why two sets of path helpers run side by side.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "host/app/KxPreferences.h"
#include "host/script/LuaSupport.h"
#include "modules/flows/KxQuorvelUpgrade.h"
#include "tests/RegistryFixtures.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace fs = std::filesystem;

namespace varnholt::test {
namespace {

// The product name for 8.0 and later; 6.0 and 7.0 are filed under "Quorvel".
const char* kProduct = "Quorvel Organizer";

// A user's machine as the Windows locator sees it on this one: a registry export, the
// roaming and all-users folders under a temporary folder, and the user preferences file.
class OrganizerMachine {
 public:
  // settings() already asks dir_ for its paths here, so dir_ must have been constructed by then.
  OrganizerMachine() : scoped_(settings()) {}

  std::string appData() const { return dir_.file("ad"); }
  std::string commonAppData() const { return dir_.file("cad"); }
  std::string preferencesFile() const { return dir_.file("prefs/preferences.json"); }
  std::string registryFile() const { return dir_.file("user.reg"); }

  // The catalog folder as the locator spells it: "<appdata>\Kavro\<product>\Catalogs\".
  static std::string catalogFolder(const std::string& base, const std::string& product = kProduct) {
    // Only the part after the base is spelled with backslashes. A local base such as /tmp/t/ad
    // therefore gives the mixed text /tmp/t/ad\Kavro\Quorvel Organizer\Catalogs\, and the tests
    // expect exactly that from the search.
    return base + "\\Kavro\\" + product + "\\Catalogs\\";
  }
  // The local folder behind it.
  static fs::path localFolder(const std::string& base, const std::string& product = kProduct) {
    // Must name the same folder as catalogFolder(), or catalogs would be created where the search
    // doesn't look.
    return fs::path(base) / "Kavro" / product / "Catalogs";
  }

  // An upgradeable catalog at `file`, its folders made.
  static void catalogAt(const fs::path& file) {
    fs::create_directories(file.parent_path());
    tools::SampleOptions options;
    // The number that the photo count checks further down expect to read back.
    options.media = 12;
    tools::makeSampleCatalog(file.string(), options);
  }

  // Records the current catalog folder of each version: {version, folder}.
  void recordCurrentCatalogs(const std::map<std::string, std::string>& folders) {
    std::string body;
    for (const auto& [version, folder] : folders) {
      // The product has to match the version, since the locator looks for 6.0 and 7.0 under
      // another key than the later versions.
      std::string product = version == "6.0" || version == "7.0" ? "Quorvel" : kProduct;
      std::string escaped;
      // Registry exports write a backslash inside a string as two, so C:\Q becomes C:\\Q. A '/'
      // passes unchanged.
      for (char c : folder) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
      body += "[HKEY_CURRENT_USER\\Software\\Kavro\\" + product + "\\" + version + "]\r\n\"CurrentCatalogPath\"=\"" +
              escaped + "\"\r\n\r\n";
    }
    writeFile(registryFile(), regFile(RegForm::unicode, body));
  }

 private:
  // Points the preferences into the temporary folder as well, so a stored destination doesn't end
  // up in the real user's file.
  host::HostSettings settings() const {
    host::HostSettings s = host::hostSettings();
    s.winEnv = true;
    s.macEnv = false;
    s.registryFile = registryFile();
    s.appDataFolder = appData();
    s.commonAppDataFolder = commonAppData();
    s.userPreferencesFile = preferencesFile();
    return s;
  }

  // The order of these two members matters. dir_ is constructed first because the settings are
  // built from its paths, and destroyed last, so the settings go away before the folder they refer
  // to.
  TempDir dir_;
  ScopedHostSettings scoped_;
};

using Candidates = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Calls KxQuorvelUpgrade.<expression> and reads the candidate list it returns.
Candidates candidatesOf(ToolkitState& state, const std::string& expression) {
  // Each entry of the returned list is itself a table: the version at 1 and the array of its paths
  // at 2. Both orders are kept, so a comparison also checks the sorting.
  lua_State* L = state.L();
  lua::StackGuard guard(L);
  lua::runChunk(L, "return import('KxQuorvelUpgrade')." + expression, "=test", 1);
  Candidates out;
  int list = lua_gettop(L);
  for (int i = 1; i <= static_cast<int>(lua_objlen(L, list)); ++i) {
    lua_rawgeti(L, list, i);
    // The entry is on top here. Once its version is pushed the entry is at -2, which is why the
    // next line uses another index.
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    out.emplace_back(lua::toText(L, -2), lua::toStringArray(L, -1));
    // Drops the entry, its version and its paths, so every round starts at the same height.
    lua_settop(L, list);
  }
  return out;
}

// The result comes back as text, so callers compare with "true", "false" or "nil".
std::string evalUpgrade(ToolkitState& state, const std::string& expression) {
  return state.eval("import('KxQuorvelUpgrade')." + expression);
}

// The Windows spelling of a catalog file below a catalog folder, as the search gives it.
std::string found(const std::string& base, const std::string& sub, const std::string& file,
                  const std::string& product = kProduct) {
  // catalogFolder() already ends with a backslash, so only one separator is added, between the
  // subfolder and the file.
  return OrganizerMachine::catalogFolder(base, product) + sub + "\\" + file;
}

// Lays out matches and near misses together. Only a readable catalog with the exact file name of
// its version, exactly one folder below a catalog folder, may be listed.
TEST(KxQuorvelUpgradeSearch, FindsCatalogsOneFolderDownOnEveryVersionNewestFirst) {
  OrganizerMachine machine;
  fs::path roaming = OrganizerMachine::localFolder(machine.appData());
  OrganizerMachine::catalogAt(roaming / "catalog.qvl14db");                 // directly in the folder
  OrganizerMachine::catalogAt(roaming / "Mine" / "catalog.qvl14db");        // one folder down
  OrganizerMachine::catalogAt(roaming / "A" / "B" / "catalog.qvl14db");     // two folders down
  OrganizerMachine::catalogAt(roaming / "Mine" / "catalog.qvl10db");
  // Differs only in the capital C, so 12.0 must be absent from the result.
  OrganizerMachine::catalogAt(roaming / "Mine" / "Catalog.qvl12db");        // not the file name exactly
  OrganizerMachine::catalogAt(OrganizerMachine::localFolder(machine.commonAppData()) / "Shared" / "catalog.qvl14db");
  OrganizerMachine::catalogAt(OrganizerMachine::localFolder(machine.appData(), "Quorvel") / "Old" / "catalog.qvldb");
  // The name and depth are right but the content is no catalog, so 13.0 must be absent too.
  writeFile(roaming / "Broken" / "catalog.qvl13db", "not a database");
  fs::create_directories(roaming / "Folder" / "catalog.qvl11db");         // a folder of that name
  // Records no current catalog, so nothing but the folder search can supply a path.
  machine.recordCurrentCatalogs({});

  ToolkitState state;
  // Versions are ordered by number: as text "6.0" would come before "14.0". Within a version the
  // roaming folder precedes the all-users one, and a version without a hit has no entry at all.
  Candidates want = {
      {"14.0",
       {found(machine.appData(), "Mine", "catalog.qvl14db"), found(machine.commonAppData(), "Shared", "catalog.qvl14db")}},
      {"10.0", {found(machine.appData(), "Mine", "catalog.qvl10db")}},
      {"6.0", {found(machine.appData(), "Old", "catalog.qvldb", "Quorvel")}},
  };
  EXPECT_EQ(candidatesOf(state, "privateExports.cachedUpgradeables()"), want);
  // The search in this state gives what the worker thread's copy gave.
  EXPECT_EQ(candidatesOf(state, "privateExports.getUpgradeables()"), want);
}

TEST(KxQuorvelUpgradeSearch, DefaultPathComesFirstAndIsNeverListedTwice) {
  OrganizerMachine machine;
  fs::path roaming = OrganizerMachine::localFolder(machine.appData());
  // A sorts before Z, so Z can only come first because the registry names it.
  OrganizerMachine::catalogAt(roaming / "A" / "catalog.qvl14db");
  OrganizerMachine::catalogAt(roaming / "Z" / "catalog.qvl14db");
  // The registry records the folder of Z, spelled with '/' as a user might write it.
  machine.recordCurrentCatalogs({{"14.0", (roaming / "Z").string()}});

  ToolkitState state;
  std::string recorded = (roaming / "Z" / "catalog.qvl14db").string();
  // The recorded path comes back with backslashes throughout, while the search keeps the '/' of
  // the base folder. The same file thus has two spellings, and a plain text comparison would list
  // Z twice.
  std::replace(recorded.begin(), recorded.end(), '/', '\\');
  Candidates want = {{"14.0", {recorded, found(machine.appData(), "A", "catalog.qvl14db")}}};
  EXPECT_EQ(candidatesOf(state, "privateExports.cachedUpgradeables()"), want);
}

// The default path is looked at only for a version that has catalog folders. A good catalog
// recorded elsewhere is therefore no candidate here, although it does count as the current
// catalog.
TEST(KxQuorvelUpgradeSearch, VersionWithoutCatalogFoldersContributesNothingNotEvenItsDefaultPath) {
  OrganizerMachine machine;
  fs::path elsewhere = fs::path(machine.appData()).parent_path() / "elsewhere";
  OrganizerMachine::catalogAt(elsewhere / "catalog.qvl14db");
  machine.recordCurrentCatalogs({{"14.0", elsewhere.string()}});
  // A drive root ends with a backslash: the locator then gives no catalog folders.
  host::HostSettings s = host::hostSettings();
  // These settings are copied after the machine installed its own, so the registry file stays in
  // force and only the two base folders change.
  s.appDataFolder = "C:\\";
  s.commonAppDataFolder = "D:\\";
  ScopedHostSettings noFolders(s);

  ToolkitState state;
  EXPECT_TRUE(candidatesOf(state, "privateExports.getUpgradeables()").empty());
  // The default path alone still makes a current catalog.
  EXPECT_EQ(evalUpgrade(state, "haveUpgradeableQVLCatalog()"), "true");
}

// The first answer is kept for the life of the script state, even when it is empty. A catalog that
// appears later is seen by a new state only.
TEST(KxQuorvelUpgradeSearch, CandidatesAreSearchedOncePerScriptState) {
  OrganizerMachine machine;
  fs::path roaming = OrganizerMachine::localFolder(machine.appData());
  machine.recordCurrentCatalogs({});
  ToolkitState first;
  EXPECT_TRUE(candidatesOf(first, "privateExports.cachedUpgradeables()").empty());

  // Created after the first search, so the old state can't know it unless it searches again.
  OrganizerMachine::catalogAt(roaming / "Later" / "catalog.qvl14db");
  EXPECT_TRUE(candidatesOf(first, "privateExports.cachedUpgradeables()").empty()) << "an empty list is cached too";
  ToolkitState second;
  EXPECT_EQ(candidatesOf(second, "privateExports.cachedUpgradeables()").size(), 1u);
}

// The cached search must run on a worker thread of its own, never on the caller's.
TEST(KxQuorvelUpgradeSearch, CachedSearchRunsOnAWorkerThread) {
  OrganizerMachine machine;
  machine.recordCurrentCatalogs({});
  ToolkitState state;
  {
    // This capture ends with the block, so the threads of the cached search don't mix with those
    // of the direct call below.
    LogCapture log;
    candidatesOf(state, "privateExports.cachedUpgradeables()");
    auto threads = log.threadsWriting("getUpgradeables looks for catalogs of version");
    // Without a single matching log line the next check would pass and prove nothing.
    ASSERT_FALSE(threads.empty());
    EXPECT_FALSE(threads.count(std::this_thread::get_id())) << "the search ran on the caller's thread";
  }
  LogCapture log;  // the direct call is the contrast: it runs here
  candidatesOf(state, "privateExports.getUpgradeables()");
  EXPECT_TRUE(log.threadsWriting("getUpgradeables looks for catalogs of version").count(std::this_thread::get_id()));
}

// Calls the C++ function directly with its own cache and a search that throws. The caller must get
// an empty list instead of the exception.
TEST(KxQuorvelUpgradeSearch, FailedWorkerSearchIsLoggedAndCachedAsEmpty) {
  KxQuorvelUpgrade::CandidateCache cache;
  int searches = 0;
  // The return type has to be written out, since a body that only throws would be deduced as void.
  auto failing = [&]() -> KxQuorvelUpgrade::CandidateList {
    ++searches;
    throw host::ScriptError("worker state could not be made");
  };
  LogCapture log;
  EXPECT_TRUE(KxQuorvelUpgrade::cachedUpgradeables(hostState(), cache, failing).empty());
  EXPECT_TRUE(KxQuorvelUpgrade::cachedUpgradeables(hostState(), cache, failing).empty());
  // Two calls but one search: the failure was stored as an empty list, and the error was therefore
  // logged once.
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(log.count(host::LogLevel::error, "worker state could not be made"), 1u);
}

// Goes through the recorded paths from the newest version down and takes the first that can be
// upgraded, then removes catalogs one by one to make the choice fall back.
TEST(KxQuorvelUpgradeCurrentCatalog, NewestUpgradeableDefaultPathWinsAndSkipsAreLogged) {
  OrganizerMachine machine;
  // The temporary folder itself, outside both catalog folders, so these catalogs are reachable
  // only through the registry.
  fs::path base = fs::path(machine.appData()).parent_path();
  OrganizerMachine::catalogAt(base / "q14" / "catalog.qvl14db");
  OrganizerMachine::catalogAt(base / "q10" / "catalog.qvl10db");
  writeFile(base / "q12" / "catalog.qvl12db", "not a database");
  machine.recordCurrentCatalogs(
      {{"14.0", (base / "q14").string()}, {"12.0", (base / "q12").string()}, {"10.0", (base / "q10").string()}});
  // Gives the spelling in which a recorded path comes back, with every '/' turned into a
  // backslash.
  auto windows = [](fs::path p) {
    std::string s = p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  };

  ToolkitState state;
  // Both 14.0 and 10.0 are upgradeable at this point, and the newer one wins.
  EXPECT_EQ(evalUpgrade(state, "currentCatalogPath()"), windows(base / "q14" / "catalog.qvl14db"));

  // Without 14.0's catalog the search passes the unreadable 12.0 one (logged) and takes 10.0;
  // versions without a recorded path ("") pass silently.
  fs::remove(base / "q14" / "catalog.qvl14db");
  // Starts after the first lookup, so only the skips of the second one are counted.
  LogCapture log;
  EXPECT_EQ(evalUpgrade(state, "currentCatalogPath()"), windows(base / "q10" / "catalog.qvl10db"));
  // Taken before haveUpgradeableQVLCatalog() is called below, because that call looks for a
  // catalog again and may log skips of its own.
  auto infos = log.count(host::LogLevel::info);
  EXPECT_EQ(infos, 2u);  // 14.0's missing file and 12.0's unreadable one
  // The two blanks after "path is" belong to the expected text.
  EXPECT_EQ(log.count(host::LogLevel::info, "firstUpgradeableDefaultPath found a path for version 12.0 but can't "
                                            "upgrade it. path is  " + windows(base / "q12" / "catalog.qvl12db")),
            1u);
  EXPECT_EQ(log.count(host::LogLevel::debug, "couldn't find a path"), 0u);
  EXPECT_EQ(evalUpgrade(state, "haveUpgradeableQVLCatalog()"), "true");
  EXPECT_EQ(log.count(host::LogLevel::trace, "haveUpgradeableQVLCatalog returned  true"), 1u);

  // Now only the unreadable 12.0 file is left, so there is no current catalog: the path is nil
  // rather than an empty string.
  fs::remove(base / "q10" / "catalog.qvl10db");
  EXPECT_EQ(evalUpgrade(state, "currentCatalogPath()"), "nil");
  EXPECT_EQ(evalUpgrade(state, "haveUpgradeableQVLCatalog()"), "false");
}

// Storing writes the destination to the preferences under the source's path, and reading it takes
// it out again, so one upgrade can't use the destination of an earlier one.
TEST(KxQuorvelUpgradeDestination, StoredDestinationIsHandedOutOnce) {
  OrganizerMachine machine;
  ToolkitState state;
  const std::string source = "C:\\Users\\Zoë\\Pictures\\Quorvel\\catalog.qvl14db";
  // The long brackets keep Lua from reading the backslashes of the path as escapes.
  state.state().run("import('KxQuorvelUpgrade').storeDestPathForCatalogUpgrade([[" + source + "]], '/tmp/new.tncat')");

  // The destination outlives the script state: it is in the user's preferences file.
  auto stored = nlohmann::json::parse(readFile(machine.preferencesFile()));
  // The key ends with the full source path, so different source catalogs don't overwrite each
  // other's destination.
  EXPECT_EQ(stored.value("QVLUpgrade_dest" + source, ""), "/tmp/new.tncat");

  // A new state over the same preferences file behaves like the next start of the program.
  ToolkitState relaunched;
  EXPECT_EQ(evalUpgrade(relaunched, "getStoredDestPathForCatalogUpgrade([[" + source + "]])"), "/tmp/new.tncat");
  // The first read removed the entry.
  EXPECT_EQ(evalUpgrade(relaunched, "getStoredDestPathForCatalogUpgrade([[" + source + "]])"), "nil");

  // Storing nil withdraws a destination that has not been read yet.
  state.state().run("local m = import('KxQuorvelUpgrade') m.storeDestPathForCatalogUpgrade('a', 'b') "
                    "m.storeDestPathForCatalogUpgrade('a', nil)");
  EXPECT_EQ(evalUpgrade(state, "getStoredDestPathForCatalogUpgrade('a')"), "nil");
}

// Pairs a path with the verdict on its extension; the paths need not exist.
struct ExtensionCase {
  const char* name;
  const char* path;
  bool matches;
};
// Only the extension counts, so "My Catalog.qvldb" and "x.qvl9db" match although no version uses
// those file names. "/q/qvl14db" has the right letters but no dot and therefore no extension, and
// 15 is not a listed version.
const ExtensionCase kExtensions[] = {
    {"Version14", "D:\\Q\\catalog.qvl14db", true},
    {"Version6WithoutNumber", "/q/My Catalog.qvldb", true},
    {"Version9", "x.qvl9db", true},
    {"HostCatalog", "/c/Tolvane Catalog.tncat", false},
    {"NoExtension", "/q/qvl14db", false},
    {"ExtensionIsCaseSensitive", "/q/catalog.QVL14DB", false},
    {"UnknownVersion", "/q/catalog.qvl15db", false},
};
class PathMatchesQVLCatalogExt : public testing::TestWithParam<ExtensionCase> {};
TEST_P(PathMatchesQVLCatalogExt, ComparesWithEveryVersionsCatalogName) {
  ToolkitState state;
  // Long brackets again, so that D:\Q\catalog.qvl14db reaches the function unchanged.
  EXPECT_EQ(evalUpgrade(state, "pathMatchesQVLCatalogExt([[" + std::string(GetParam().path) + "]])"),
            GetParam().matches ? "true" : "false");
}
INSTANTIATE_TEST_SUITE_P(Cases, PathMatchesQVLCatalogExt, testing::ValuesIn(kExtensions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KxQuorvelUpgradeModule, PathWithoutExtensionIsNoCatalogWhenTheLocatorLacksVersions) {
  // The other platform's locator names no catalog file for 6.0 to 8.0.
  KxQuorvelUpgrade::Locator locator;
  // Knows 14.0 only and answers "" for every other version. The extension of that empty name is
  // empty too, and so is that of a path without one.
  locator.defaultCatalogNameForVersion = [](const std::string& version) {
    return version == "14.0" ? std::string("catalog.qvl14db") : std::string();
  };
  // Two empty extensions must not count as a match, or every path without an extension would pass
  // for a catalog.
  EXPECT_FALSE(KxQuorvelUpgrade::pathMatchesQVLCatalogExt(hostState(), locator, "/Users/z/Pictures/Tolvane Catalog"));
  EXPECT_TRUE(KxQuorvelUpgrade::pathMatchesQVLCatalogExt(hostState(), locator, "/Users/z/catalog.qvl14db"));
  // The extension of 6.0 is unknown to this locator, so the path that another locator would accept
  // is refused.
  EXPECT_FALSE(KxQuorvelUpgrade::pathMatchesQVLCatalogExt(hostState(), locator, "/Users/z/catalog.qvldb"));
}

// The worker entry takes a function by name and accepts getUpgradeables. Other names raise an
// error, even if the module has such a function.
TEST(KxQuorvelUpgradeModule, WorkerThreadMayCallOnlyTheSearch) {
  OrganizerMachine machine;
  ToolkitState state;
  // pcall returns false and then the message, and select(2, ...) picks the message. The name and
  // the text are joined without a blank.
  EXPECT_EQ(state.eval("select(2, pcall(import('KxQuorvelUpgrade').callFuncFromWorkerThread, 'photoCountAtPath'))"),
            "photoCountAtPathnot available from worker thread");
  EXPECT_EQ(state.eval("select(2, pcall(import('KxQuorvelUpgrade').callFuncFromWorkerThread))"),
            "nilnot available from worker thread");
  // The argument table is accepted but has no influence on the call.
  EXPECT_EQ(state.eval("type(import('KxQuorvelUpgrade').callFuncFromWorkerThread('getUpgradeables', {'ignored'}))"),
            "table");
}

TEST(KxQuorvelUpgradeModule, OffersTheProbesCountNamesAndTheImportFlows) {
  OrganizerMachine machine;
  TempDir dir;
  OrganizerMachine::catalogAt(dir.path() / "My Photos" / "catalog.qvl14db");
  ToolkitState state;
  std::string path = (dir.path() / "My Photos" / "catalog.qvl14db").string();
  // Compares the function values themselves: both modules must hand out the same function, not two
  // that behave alike.
  EXPECT_EQ(evalUpgrade(state, "photoCountAtPath == import('KxQVLCatalogFile').photoCountAtPath"), "true");
  EXPECT_EQ(evalUpgrade(state, "photoCountAtPath([[" + path + "]])"), "12");
  // The name is that of the folder holding the catalog, taken from the path text with its Windows
  // separators; no such file exists here.
  EXPECT_EQ(evalUpgrade(state, "nameAtPath([[C:\\Users\\Zoë\\Catalogs\\Mine\\catalog.qvl14db]])"), "Mine");
  for (const char* flow : {"upgradeQVLCatalog", "shouldImport"})
    EXPECT_EQ(state.eval("type(import('KxQuorvelUpgrade')." + std::string(flow) + ")"), "function");
}

// Runs the command once with JSON and once with plain output over the same two catalogs, passing
// the machine's paths as options.
TEST(CandidatesCommand, ListsCandidatesWithPhotoCountsAndTheCurrentCatalog) {
  OrganizerMachine machine;
  fs::path roaming = OrganizerMachine::localFolder(machine.appData());
  OrganizerMachine::catalogAt(roaming / "Mine" / "catalog.qvl14db");
  OrganizerMachine::catalogAt(roaming / "Old" / "catalog.qvl8db");
  // Records the folder of a catalog that the search finds as well, so 14.0 tests the current
  // catalog and the removal of the duplicate together.
  machine.recordCurrentCatalogs({{"14.0", OrganizerMachine::catalogFolder(machine.appData()) + "Mine"}});
  std::vector<std::string> global = {"--platform",     "windows",       "--registry-file", machine.registryFile(),
                                     "--appdata",      machine.appData(), "--common-appdata", machine.commonAppData(),
                                     "--user-preferences", machine.preferencesFile()};

  auto args = global;
  args.insert(args.end(), {"candidates", "--json"});
  CommandResult json = runCommand(args);
  // Stops before parsing, since a failed command need not have printed JSON.
  ASSERT_EQ(json.status, 0) << json.err;
  auto out = nlohmann::json::parse(json.out);
  // The recorded path is spelled for Windows throughout: every '/' becomes '\'.
  std::string mine = found(machine.appData(), "Mine", "catalog.qvl14db");
  std::replace(mine.begin(), mine.end(), '/', '\\');
  EXPECT_EQ(out["currentCatalogPath"], mine);
  ASSERT_EQ(out["candidates"].size(), 2u);
  EXPECT_EQ(out["candidates"][0]["version"], "14.0");
  // One entry although the file is known from the registry and from the search. The next check
  // shows that the recorded spelling is the one kept.
  ASSERT_EQ(out["candidates"][0]["catalogs"].size(), 1u);
  EXPECT_EQ(out["candidates"][0]["catalogs"][0]["path"], mine);
  EXPECT_EQ(out["candidates"][0]["catalogs"][0]["title"], "Mine (QVL14)");
  EXPECT_EQ(out["candidates"][0]["catalogs"][0]["photoCount"], 12);
  EXPECT_EQ(out["candidates"][1]["version"], "8.0");
  // Only the search found this catalog, so its path keeps the '/' of the base folder, unlike the
  // one for 14.0.
  EXPECT_EQ(out["candidates"][1]["catalogs"][0]["path"], found(machine.appData(), "Old", "catalog.qvl8db"));

  // Starts again from the global options, because args still holds the subcommand and --json.
  args = global;
  args.push_back("candidates");
  CommandResult text = runCommand(args);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Current catalog: " + mine), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Old (QVL8)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("photos: 12"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace varnholt::test
