// varnholt.dll as a Windows host sees it: loaded with LoadLibraryW, its loader called
// through GetProcAddress, the locator read against the real registry (32-bit view) and
// the shell's special folders. Runs under Wine in CI.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <optional>
#include <string>
#include <vector>

#include "KxVersion.h"
#include "host/script/KxScriptState.h"
#include "tests/windows/WinTestSupport.h"

namespace {

using LoadFn = int (*)(lua_State*);
using FindResourceFn = const char* (*)(const char*, size_t*);

using varnholt::test::exeFolder;
using varnholt::test::utf8;

// The static handle is set by the first call, and a failed load stays null on later calls. Nothing
// here frees the module, so function pointers taken from it stay valid until the process ends.
HMODULE library() {
  static HMODULE module = LoadLibraryW((exeFolder() + L"varnholt.dll").c_str());
  return module;
}

template <class Fn>
Fn exported(const char* name) {
  // Gives null both when the library did not load and when it has no export of that name, so
  // callers check before they call. The step through void* avoids the warning some compilers give
  // for a cast between unlike function types.
  return library() ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library(), name))) : nullptr;
}

// A fresh script state of the host library, where the namespace is loaded the way the
// host loads it.
class LuaState {
 public:
  LuaState() = default;
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;
  // The state belongs to state_, so the pointer must not be used after this object is gone.
  lua_State* get() const { return state_.L(); }

  // Runs `code`; its results are left on the stack. Fails the test on a Lua error.
  bool run(const std::string& code, int nresults) {
    lua_State* L = get();
    // A failed load and a failed call each leave one message on the stack, which is reported and
    // popped so that the stack is as it was before. The "=" makes Lua show the chunk name as plain
    // "test" in messages.
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, nresults, 0) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_pop(L, 1);
      return false;
    }
    return true;
  }

 private:
  varnholt::host::ScriptState state_;
};

// The namespace function `fn` called with `arg` (no argument when nullopt), through Lua.
struct Locator {
  LuaState state;
  Locator() {
    // A fixture builds its Locator before SetUp can check that the library loaded, so a missing
    // export must not crash here.
    auto load = exported<LoadFn>("KxQuorvelNamespace_load");
    if (load) load(state.get());
  }

  // The chunk run first leaves the function itself on the stack; the argument is pushed above it
  // and lua_pcall consumes both. With nullopt the argument count is 0, which is a call without
  // arguments and not a call with nil.
  std::string text(const char* fn, const std::optional<std::string>& arg) {
    lua_State* L = state.get();
    if (!state.run(std::string("return import('KxQuorvel').") + fn, 1)) return "<error>";
    int n = 0;
    if (arg) {
      // The explicit length carries a null byte inside the text through to the function; one of
      // the unlisted versions below has one.
      lua_pushlstring(L, arg->data(), arg->size());
      n = 1;
    }
    if (lua_pcall(L, n, 1, 0) != 0 || !lua_isstring(L, -1)) {
      ADD_FAILURE() << fn << " raised or gave no text";
      lua_pop(L, 1);
      // A failure is already recorded here; this text is returned so that the caller's comparison
      // has a value and does not match a wanted path.
      return "<error>";
    }
    // Reading by length keeps anything after an embedded null, so such a result would not compare
    // equal by accident.
    std::string out(lua_tostring(L, -1), lua_objlen(L, -1));
    lua_pop(L, 1);
    return out;
  }

  // catalogFoldersForVersion as a list; a table with holes or other kinds fails the test.
  std::vector<std::string> folders(const std::optional<std::string>& arg) {
    lua_State* L = state.get();
    std::vector<std::string> out;
    if (!state.run("return import('KxQuorvel').catalogFoldersForVersion", 1)) return out;
    int n = 0;
    if (arg) {
      lua_pushlstring(L, arg->data(), arg->size());
      n = 1;
    }
    if (lua_pcall(L, n, 1, 0) != 0 || !lua_istable(L, -1)) {
      ADD_FAILURE() << "catalogFoldersForVersion raised or gave no table";
      lua_pop(L, 1);
      return out;
    }
    size_t count = 0;
    // lua_next takes the previous key from the top of the stack, and nil asks for the first one.
    // The loop pops just the value and leaves the key for the next step.
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      ++count;
      lua_pop(L, 1);
    }
    // Reads the list part by index, from 1 as Lua counts. For a table with keys 1 and 3 the length
    // may be 1 or 3: with 1, one entry is read against two counted keys; with 3, entry 2 is nil
    // and fails the type check.
    for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
      lua_rawgeti(L, -1, i);
      EXPECT_EQ(lua_type(L, -1), LUA_TSTRING) << "entry " << i;
      if (lua_isstring(L, -1)) out.emplace_back(lua_tostring(L, -1), lua_objlen(L, -1));
      lua_pop(L, 1);
    }
    EXPECT_EQ(count, out.size()) << "the folder list has holes or extra keys";
    lua_pop(L, 1);
    return out;
  }
};

// Registry keys the tests write, in the 32-bit view of the current user's hive.
const wchar_t* const kOrganizerRoots[] = {L"Software\\Kavro"};

// A key that cannot be opened, as when no test has written it yet, is left without complaint.
// RegDeleteTreeW with no subkey name empties the key but keeps it, so the key itself is deleted
// afterwards, in the same 32-bit view it was opened in.
void deleteTree(const std::wstring& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return;
  RegDeleteTreeW(key, nullptr);
  RegCloseKey(key);
  RegDeleteKeyExW(HKEY_CURRENT_USER, subKey.c_str(), KEY_WOW64_32KEY, 0);
}

// Writes value `name` (REG_SZ unless `type` says otherwise) under `subKey`, creating the key.
void writeValue(const std::wstring& subKey, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ,
                bool terminated = true) {
  HKEY key = nullptr;
  // An ASSERT in a helper leaves just the helper; the test that called it goes on with the failure
  // recorded.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The registry stores the size it is given, terminator or not. "C:\Cats" has 7 characters, so it
  // is written as 16 bytes when terminated and as 14 when not.
  auto bytes = static_cast<DWORD>((text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), bytes), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Stores a number where text is looked for, to show how the locator treats a value of the wrong
// type.
void writeDword(const std::wstring& subKey, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class RegistryTest : public testing::Test {
 protected:
  // Clearing before the test removes what an aborted run left behind. GoogleTest calls TearDown
  // even when an ASSERT in SetUp fails, so the roots are cleared again in that case too.
  void SetUp() override {
    ASSERT_NE(library(), nullptr) << "LoadLibraryW(varnholt.dll) failed: " << GetLastError();
    for (auto root : kOrganizerRoots) deleteTree(root);
  }
  void TearDown() override {
    for (auto root : kOrganizerRoots) deleteTree(root);
  }
  Locator locator;
};

// Both prefixes end in a backslash because the version is appended directly: kNew with "12.0"
// gives Software\Kavro\Quorvel Organizer\12.0.
const wchar_t kOld[] = L"Software\\Kavro\\Quorvel\\";
const wchar_t kNew[] = L"Software\\Kavro\\Quorvel Organizer\\";

struct VersionCase {
  const char* version;
  const wchar_t* keyPrefix;
  const char* catalogName;
  const char* productFolder;
};
// Two things change along the list: 6.0 has no number in its file extension, and from 8.0 on both
// the registry key and the product folder use the longer name.
const VersionCase kVersions[] = {
    {"6.0", kOld, "catalog.qvldb", "Quorvel"},
    {"7.0", kOld, "catalog.qvl7db", "Quorvel"},
    {"8.0", kNew, "catalog.qvl8db", "Quorvel Organizer"},
    {"9.0", kNew, "catalog.qvl9db", "Quorvel Organizer"},
    {"10.0", kNew, "catalog.qvl10db", "Quorvel Organizer"},
    {"11.0", kNew, "catalog.qvl11db", "Quorvel Organizer"},
    {"12.0", kNew, "catalog.qvl12db", "Quorvel Organizer"},
    {"13.0", kNew, "catalog.qvl13db", "Quorvel Organizer"},
    {"14.0", kNew, "catalog.qvl14db", "Quorvel Organizer"},
};

// Each char is widened on its own, which is right for ASCII text such as the version strings here,
// but not for UTF-8.
std::wstring widen(const char* s) { return std::wstring(s, s + strlen(s)); }

TEST_F(RegistryTest, EveryVersionReadsItsOwnKeyAndNamesItsCatalog) {
  // Each version gets a different folder, so a version reading another's key shows.
  for (const auto& v : kVersions) {
    // All keys are written before the first one is read. For 7.0 the wanted path is
    // C:\Users\me\Pictures\Q7.0\catalog.qvl7db, and the key of any other version would give
    // another folder.
    writeValue(std::wstring(v.keyPrefix) + widen(v.version), L"CurrentCatalogPath",
               L"C:\\Users\\me\\Pictures\\Q" + widen(v.version));
  }
  for (const auto& v : kVersions) {
    SCOPED_TRACE(v.version);
    EXPECT_EQ(locator.text("defaultCatalogNameForVersion", v.version), v.catalogName);
    EXPECT_EQ(locator.text("defaultCatalogPathForVersion", v.version),
              std::string("C:\\Users\\me\\Pictures\\Q") + v.version + "\\" + v.catalogName);
  }
}

// One stored value and the path that must come of it. The type decides whether environment
// variables in the text are expanded, and terminated decides whether the null is counted in the
// stored size.
struct StoredCase {
  const char* name;
  std::optional<std::wstring> stored;  // nullopt: no value; the key exists
  DWORD type;
  std::string want;
  bool terminated = true;  // programs may store text without its null
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise it would
// print the bytes of the struct.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredValue : public RegistryTest, public testing::WithParamInterface<StoredCase> {};

TEST_P(StoredValue, BuildsTheCatalogPath) {
  const auto& c = GetParam();
  // Set for each case, so the plain REG_SZ case shows that the text is left alone even though the
  // variable exists. The library runs in this process and sees the same environment.
  SetEnvironmentVariableW(L"VARNHOLT_TEST_PICTURES", L"E:\\Bilder");
  std::wstring key = std::wstring(kNew) + L"12.0";
  // Without a stored text another value is written instead. That creates the key, so the case
  // tests a missing value and not a missing key.
  if (c.stored) writeValue(key, L"CurrentCatalogPath", *c.stored, c.type, c.terminated);
  else writeValue(key, L"SomethingElse", L"C:\\elsewhere");
  EXPECT_EQ(locator.text("defaultCatalogPathForVersion", "12.0"), c.want);
}

// An empty value and a missing one differ: the first gives the bare catalog name, the second an
// empty string. The long case has 603 characters in its folder, well over the 260 of MAX_PATH, so
// a fixed buffer of that size would cut it or fail.
const StoredCase kStored[] = {
    {"NoTrailingBackslashGetsOne", L"C:\\Cats", REG_SZ, "C:\\Cats\\catalog.qvl12db"},
    {"TrailingBackslashGetsNone", L"C:\\Cats\\", REG_SZ, "C:\\Cats\\catalog.qvl12db"},
    {"EmptyValueGivesTheBareName", L"", REG_SZ, "catalog.qvl12db"},
    {"SlashesStayAsStored", L"C:/Cats/sub", REG_SZ, "C:/Cats/sub\\catalog.qvl12db"},
    {"NonAsciiComesBackAsUtf8", L"C:\\Users\\J\u00fcrgen\\\u5199\u771f \U0001F4F7", REG_SZ,
     "C:\\Users\\J\xc3\xbcrgen\\\xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7\\catalog.qvl12db"},
    {"ExpandableStringIsExpanded", L"%VARNHOLT_TEST_PICTURES%\\Cats", REG_EXPAND_SZ,
     "E:\\Bilder\\Cats\\catalog.qvl12db"},
    {"PlainStringIsNotExpanded", L"%VARNHOLT_TEST_PICTURES%\\Cats", REG_SZ,
     "%VARNHOLT_TEST_PICTURES%\\Cats\\catalog.qvl12db"},
    {"UnterminatedTextIsReadWhole", L"C:\\Cats", REG_SZ, "C:\\Cats\\catalog.qvl12db", false},
    {"LongerThanMaxPathIsReadWhole", L"C:\\" + std::wstring(600, L'a'), REG_SZ,
     "C:\\" + std::string(600, 'a') + "\\catalog.qvl12db"},
    {"MissingValueGivesEmpty", std::nullopt, REG_SZ, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, StoredValue, testing::ValuesIn(kStored),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RegistryTest, MissingKeyOrValueOfAnotherKindGivesEmpty) {
  // SetUp has just cleared the roots, so at this point not even the key exists.
  EXPECT_EQ(locator.text("defaultCatalogPathForVersion", "14.0"), "");
  writeDword(std::wstring(kNew) + L"14.0", L"CurrentCatalogPath", 7);
  EXPECT_EQ(locator.text("defaultCatalogPathForVersion", "14.0"), "");
  // The version's key lies exactly at prefix + version: a parent's value is not it.
  writeValue(L"Software\\Kavro\\Quorvel Organizer", L"CurrentCatalogPath", L"C:\\Parent");
  EXPECT_EQ(locator.text("defaultCatalogPathForVersion", "13.0"), "");
}

TEST_F(RegistryTest, UnlistedVersionsGiveNothingEvenWhenTheRegistryHasThem) {
  // These keys really exist, so a locator that simply appended its argument to the prefix would
  // find C:\X and fail the test.
  for (const wchar_t* v : {L"14", L" 14.0", L"5.0", L"14.0 "}) writeValue(std::wstring(kNew) + v, L"CurrentCatalogPath", L"C:\\X");
  // The text with length 5 is "14.0" followed by a null byte; code that compared it as a C string
  // would take it for the listed version. The last entry stands for a call with no argument.
  const std::optional<std::string> unlisted[] = {"14", " 14.0", "14.0 ", "5.0", "", "catalog", std::string("14.0\0", 5),
                                                 "\xff\xfe", std::nullopt};
  for (const auto& v : unlisted) {
    SCOPED_TRACE(v ? "\"" + *v + "\"" : "no argument");
    EXPECT_EQ(locator.text("defaultCatalogNameForVersion", v), "");
    EXPECT_EQ(locator.text("defaultCatalogPathForVersion", v), "");
    EXPECT_TRUE(locator.folders(v).empty());
  }
}

TEST_F(RegistryTest, ValuesOfOtherKindsAreUnlistedVersions) {
  // The number 14 turns into the text "14" in Lua, not "14.0", so it matches no version even if
  // converted. The four results stay on the stack in order, the first at -4 and the last at -1.
  ASSERT_TRUE(locator.state.run("local q = import('KxQuorvel')\n"
                                "return q.defaultCatalogNameForVersion(14), q.defaultCatalogPathForVersion({}),\n"
                                "       #q.catalogFoldersForVersion(true), q.defaultCatalogNameForVersion(nil)",
                                4));
  lua_State* L = locator.state.get();
  EXPECT_STREQ(lua_tostring(L, -4), "");
  EXPECT_STREQ(lua_tostring(L, -3), "");
  EXPECT_EQ(lua_tointeger(L, -2), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "");
}

// Shell folders as Windows reports them.
std::optional<std::wstring> specialFolder(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  // The TRUE asks Windows to create the folder if it is missing, so a fresh profile gives a path
  // too. The function takes no buffer size and expects room for MAX_PATH characters.
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, TRUE)) return std::nullopt;
  return std::wstring(buffer);
}

std::vector<std::string> expectedFolders(const char* product) {
  std::vector<std::string> out;
  for (int csidl : {CSIDL_APPDATA, CSIDL_COMMON_APPDATA}) {
    auto folder = specialFolder(csidl);
    // A folder that ends in a backslash, such as the drive root C:\, adds no entry. MovedAppData
    // below brings this about on purpose.
    if (!folder || folder->empty() || folder->back() == L'\\') continue;
    out.push_back(utf8(*folder) + "\\Kavro\\" + product + "\\Catalogs\\");
  }
  return out;
}

TEST_F(RegistryTest, FoldersAreRoamingThenAllUsersUnderTheProductFolder) {
  // Both folders must be there, or expectedFolders would leave one out and the size check in the
  // loop would fail without saying why.
  ASSERT_TRUE(specialFolder(CSIDL_APPDATA) && specialFolder(CSIDL_COMMON_APPDATA));
  for (const auto& v : kVersions) {
    SCOPED_TRACE(v.version);
    auto want = expectedFolders(v.productFolder);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(locator.folders(v.version), want);
  }
  // These paths are spelled out here, so a mistake in expectedFolders does not hide an equal
  // mistake in the locator.
  auto folders = locator.folders("7.0");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], utf8(*specialFolder(CSIDL_APPDATA)) + "\\Kavro\\Quorvel\\Catalogs\\");
  EXPECT_EQ(folders[1], utf8(*specialFolder(CSIDL_COMMON_APPDATA)) + "\\Kavro\\Quorvel\\Catalogs\\");
}

// Moves the current user's roaming folder for one test, as a user may in Explorer.
class MovedAppData : public RegistryTest {
 protected:
  static constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // The old value is read before a test changes it. If there was none, saved_ stays empty, and
  // TearDown deletes the value instead of writing one.
  void SetUp() override {
    RegistryTest::SetUp();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_READ, &key), ERROR_SUCCESS);
    wchar_t buffer[2048] = {};
    // One character of the zeroed buffer is held back, so text stored without its null still ends:
    // 4094 of the 4096 bytes are offered.
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    // The value is read unexpanded and its type kept with it. Writing it back under another type
    // would change how variables in the text are treated.
    if (RegQueryValueExW(key, L"AppData", nullptr, &type_, reinterpret_cast<BYTE*>(buffer), &bytes) == ERROR_SUCCESS)
      saved_ = buffer;
    RegCloseKey(key);
  }
  void TearDown() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
      if (saved_)
        RegSetValueExW(key, L"AppData", 0, type_, reinterpret_cast<const BYTE*>(saved_->c_str()),
                       static_cast<DWORD>((saved_->size() + 1) * sizeof(wchar_t)));
      else
        RegDeleteValueW(key, L"AppData");
      RegCloseKey(key);
    }
    // The base class comes last, so the shell folder is restored before the test keys are cleared.
    RegistryTest::TearDown();
  }
  void moveTo(const std::wstring& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, L"AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    // Asks the shell at once whether it uses the new folder. Otherwise a test could go on with the
    // old folder and fail in a way that blames the locator.
    ASSERT_EQ(specialFolder(CSIDL_APPDATA), folder) << "the shell did not take the moved folder";
  }

 private:
  std::optional<std::wstring> saved_;
  DWORD type_ = REG_EXPAND_SZ;
};

// The first check has the UTF-8 bytes written out, and the second compares with what the shell
// reports, so the conversion is tested apart from the utf8 helper.
TEST_F(MovedAppData, NonAsciiFolderComesBackAsUtf8) {
  moveTo(L"C:\\users\\J\u00fcrgen \u5199\u771f\\AppData\\Roaming");
  auto folders = locator.folders("12.0");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], "C:\\users\\J\xc3\xbcrgen \xe5\x86\x99\xe7\x9c\x9f\\AppData\\Roaming\\Kavro\\Quorvel Organizer\\Catalogs\\");
  EXPECT_EQ(folders, expectedFolders("Quorvel Organizer"));
}

TEST_F(MovedAppData, DriveRootContributesNothingAndLeavesNoHole) {
  moveTo(L"C:\\");
  auto folders = locator.folders("12.0");
  // With the roaming folder at C:\, the all-users folder moves up to the first place. An empty
  // entry in front of it would make two.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0], utf8(*specialFolder(CSIDL_COMMON_APPDATA)) + "\\Kavro\\Quorvel Organizer\\Catalogs\\");
}

TEST(Library, LoaderRegistersTheNamespaceAndLeavesTheStackAlone) {
  auto load = exported<LoadFn>("KxQuorvelNamespace_load");
  ASSERT_NE(load, nullptr) << "KxQuorvelNamespace_load is not exported by that name";
  LuaState state;
  lua_State* L = state.get();
  // A value of the caller's lies on the stack before the loader runs. The loader is called
  // directly, not through Lua, so anything it left behind or popped would show in lua_gettop.
  lua_pushstring(L, "caller's value");
  // The second round shows that loading into a state that already has the namespace works the same
  // way.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(load(L), 0);
    EXPECT_EQ(lua_gettop(L), 1);
  }
  // pairs gives the keys in no fixed order, so the names are sorted before they are joined. The
  // comparison then fails on a missing function as well as on an extra one.
  ASSERT_TRUE(state.run("local q = import('KxQuorvel'); local names = {}\n"
                        "for k, v in pairs(q) do assert(type(v) == 'function'); names[#names + 1] = k end\n"
                        "table.sort(names); return table.concat(names, ' ')",
                        1));
  EXPECT_STREQ(lua_tostring(L, -1), "catalogFoldersForVersion defaultCatalogNameForVersion defaultCatalogPathForVersion");
}

// The runtime is Lua compiled as C++: a Lua error raised below a C++ frame of another
// module must run that frame's destructors on its way to the protected call.
bool gReleased = false;
struct Releases {
  ~Releases() { gReleased = true; }
};
// luaL_error does not return, so the guard is destroyed just if the error travels as a C++
// exception. A longjmp would pass over it and leave gReleased false.
int raiseWithCppFrame(lua_State* L) {
  Releases guard;
  return luaL_error(L, "raised past a C++ frame");
}

TEST(Library, LuaErrorsRunCppDestructorsAcrossLibraries) {
  LuaState state;
  lua_State* L = state.get();
  // The flag is global, so it is reset here and not left to what an earlier run of the test set.
  gReleased = false;
  lua_pushcfunction(L, raiseWithCppFrame);
  ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_TRUE(gReleased);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("raised past a C++ frame"), std::string::npos);
}

TEST(Library, VersionInformationMatchesTheManifest) {
  std::wstring path = exeFolder() + L"varnholt.dll";
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  // VerQueryValueW returns pointers into the info buffer, so nothing is freed here, and the buffer
  // must live as long as the pointers are read.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each 32-bit half of the version packs two numbers, the first in the high word: major and minor
  // in MS, revision and build in LS.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), VARNHOLT_VERSION_MAJOR);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), VARNHOLT_VERSION_MINOR);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), VARNHOLT_VERSION_REVISION);
  // A version word holds at most 65535; the whole build number is in the strings.
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), VARNHOLT_VERSION_BUILD > 0xFFFF ? 0xFFFF : VARNHOLT_VERSION_BUILD);
  // The string table is named by language and code page in hex; 040904B0 is US English in Unicode.
  // Both strings must hold the toolkit's identifier.
  for (const wchar_t* key : {L"FileDescription", L"InternalName"}) {
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), (std::wstring(L"\\StringFileInfo\\040904B0\\") + key).c_str(),
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), L"com.kavro.kx.varnholt") << utf8(key);
  }
  wchar_t* version = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\FileVersion",
                             reinterpret_cast<void**>(&version), &length));
  EXPECT_EQ(utf8(version), VARNHOLT_VERSION_STRING);
}

TEST(Library, ManifestIsAResourceAndChoosesTheNativeLocator) {
  auto find = exported<FindResourceFn>("KxToolkit_findResource");
  ASSERT_NE(find, nullptr);
  // A name that does not exist gives null, and the size pointer may be null as well.
  EXPECT_EQ(find("NO SUCH.LUA", nullptr), nullptr);
  size_t size = 0;
  const char* text = find("INFO.LUA", &size);
  ASSERT_NE(text, nullptr);
  struct Case { const char* macEnv; const char* want; };
  // The wanted text is the number of exports, the KxQuorvel entry and the KxQuorvelPrivate entry.
  // Without MAC_ENV there are 4 and no private one; with it there are 5, and a Lua file takes the
  // place of the native loader.
  for (auto c : {Case{"nil", "4 C:KxQuorvelNamespace_load nil"},
                 Case{"true", "5 KxQuorvelMac.lua C:KxQuorvelPrivateNamespace_load"}}) {
    SCOPED_TRACE(c.macEnv);
    // Each case has its own state, so the globals MAC_ENV and manifest do not carry over.
    LuaState state;
    lua_State* L = state.get();
    // MAC_ENV must be set before the manifest runs, because the manifest chooses its exports while
    // it runs.
    ASSERT_TRUE(state.run(std::string("MAC_ENV = ") + c.macEnv, 0));
    ASSERT_EQ(luaL_loadbuffer(L, text, size, "=INFO.LUA"), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    // Pops the returned table and names it, so that the next chunk can read it.
    lua_setglobal(L, "manifest");
    // Gives two results: the export summary at -2 and the version at -1, joined from its four
    // numbers in the form of VARNHOLT_VERSION_STRING.
    ASSERT_TRUE(state.run("local n = 0; for _ in pairs(manifest.KxExports) do n = n + 1 end\n"
                          "assert(manifest.KxToolkitIdentifier == 'com.kavro.kx.varnholt')\n"
                          "local v = manifest.VERSION\n"
                          "return n .. ' ' .. manifest.KxExports.KxQuorvel .. ' ' .. tostring(manifest.KxExports.KxQuorvelPrivate),\n"
                          "       string.format('%d.%d.%d.%d', v.major, v.minor, v.revision, v.build)",
                          2));
    EXPECT_STREQ(lua_tostring(L, -2), c.want);
    EXPECT_STREQ(lua_tostring(L, -1), VARNHOLT_VERSION_STRING);
  }
}

}  // namespace
