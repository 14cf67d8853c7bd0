/*
 * Exercises the preference store through its C++ interface and through the table that scripts see.
 * The tests write with one object and look from another side: a second object on the same path,
 * the JSON text on disk, or a script expression. What these objects share is the file, or the
 * process when the path is empty, so each set has to come before the check that relies on it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "host/app/KxPreferences.h"
#include "host/script/ScriptError.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace varnholt::test {
namespace {

TEST(KxPreferences, ValuesOfEveryKindSurviveInTheFileAndNilRemoves) {
  TempDir dir;
  std::string file = dir.file("config/varnholt/preferences.json");  // folders made on first write
  host::KxPreferences prefs(file);
  EXPECT_TRUE(prefs.get("absent").isNil());
  prefs.set("flag", host::PackedValue(true));
  prefs.set("count", host::PackedValue(3.0));
  prefs.set("ratio", host::PackedValue(0.25));
  // A key may hold backslashes, a colon, dots and letters outside ASCII, and it has to come back
  // unchanged after JSON escaping.
  prefs.set("QVLUpgrade_destC:\\Zoë\\catalog.qvl14db", host::PackedValue("/tmp/new.tncat"));

  host::KxPreferences again(file);
  EXPECT_EQ(again.get("flag").toString(), "true");
  EXPECT_EQ(*again.get("count").number(), 3.0);
  EXPECT_EQ(*again.get("ratio").number(), 0.25);
  EXPECT_EQ(*again.get("QVLUpgrade_destC:\\Zoë\\catalog.qvl14db").text(), "/tmp/new.tncat");

  again.set("flag", host::PackedValue());
  // The removal was made through the other object, so a get has to notice changes that its own
  // object did not make.
  EXPECT_TRUE(prefs.get("flag").isNil());
  auto json = nlohmann::json::parse(readFile(file));
  EXPECT_FALSE(json.contains("flag"));
  // JSON numbers compare by value here, so this holds whether the file says 3 or 3.0.
  EXPECT_EQ(json["count"], 3);
  // Only the file itself is left: the write goes through a file renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()), fs::directory_iterator()), 1);
}

TEST(KxPreferences, RefusesValuesItCannotKeepAndLeavesTheFileAsItWas) {
  TempDir dir;
  host::KxPreferences prefs(dir.file("preferences.json"));
  // Gives the file real content first, so that the comparison after the refused calls has
  // something to lose.
  prefs.set("kept", host::PackedValue("yes"));
  std::string before = readFile(dir.file("preferences.json"));
  EXPECT_THROW(prefs.set("table", host::makePackedTable({})), host::ScriptError);
  // The byte FF occurs in no UTF-8 text, and in the next call C3 opens a two-byte character that a
  // space then breaks off. Key and value are both checked.
  EXPECT_THROW(prefs.set("bad\xff key", host::PackedValue("x")), host::ScriptError);
  EXPECT_THROW(prefs.set("k", host::PackedValue(std::string("bad \xc3 text"))), host::ScriptError);
  EXPECT_EQ(readFile(dir.file("preferences.json")), before);

  // A folder in the file's place cannot be replaced: an error, not a lost preference.
  host::KxPreferences blocked(dir.path().string());
  EXPECT_THROW(blocked.set("k", host::PackedValue("v")), host::ScriptError);
}

TEST(KxPreferences, DamagedFileReadsAsEmptyAndIsKeptAsideOnTheNextWrite) {
  TempDir dir;
  std::string file = dir.file("preferences.json");
  // The first text is cut off in the middle; the other two are valid JSON whose top level is not
  // an object and so cannot hold keys.
  for (const char* damaged : {"{\"a\": tru", "[1, 2]", "\"text\""}) {
    fs::remove(file + ".damaged");
    writeFile(file, damaged);
    host::KxPreferences prefs(file);
    LogCapture log;
    EXPECT_TRUE(prefs.get("a").isNil()) << damaged;
    EXPECT_EQ(log.count(host::LogLevel::warn, "damaged"), 1u);
    prefs.set("b", host::PackedValue("new"));
    EXPECT_EQ(readFile(file + ".damaged"), damaged);
    EXPECT_EQ(*prefs.get("b").text(), "new");
  }
}

TEST(KxPreferences, ConcurrentWritersLoseNoKey) {
  TempDir dir;
  std::string file = dir.file("preferences.json");
  std::vector<std::thread> writers;
  // Four threads write 25 keys each, k0_0 to k3_24, which makes the 100 expected below. Each
  // thread has its own object, so the read, change and rename of one set must exclude other
  // objects too, or a writer would put back a file without its neighbour's key.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      host::KxPreferences prefs(file);
      for (int i = 0; i < 25; ++i) prefs.set("k" + std::to_string(t) + "_" + std::to_string(i), host::PackedValue(i));
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(nlohmann::json::parse(readFile(file)).size(), 100u);
}

TEST(KxPreferences, WithoutAFileValuesLiveInTheProcess) {
  host::KxPreferences prefs("");
  prefs.set("KxPreferencesTest.inProcess", host::PackedValue(true));
  EXPECT_TRUE(host::KxPreferences("").get("KxPreferencesTest.inProcess").truthy());
  // Values without a file outlive the object that set them, so the key is removed again for the
  // sake of other tests in this process.
  prefs.set("KxPreferencesTest.inProcess", host::PackedValue());
  EXPECT_TRUE(prefs.get("KxPreferencesTest.inProcess").isNil());
}

TEST(KxPreferencesScript, UserTableReadsAndWritesTheUsersFile) {
  TempDir dir;
  host::HostSettings s = host::hostSettings();
  s.userPreferencesFile = dir.file("preferences.json");
  ScopedHostSettings scoped(s);
  ToolkitState state;
  state.state().run("local user = import('KxPreferences').user "
                    "user.KxImport_QVL_TurnOffDialog = true user.n = 7 user.gone = 'x' user.gone = nil");
  EXPECT_EQ(state.eval("import('KxPreferences').user.KxImport_QVL_TurnOffDialog"), "true");
  EXPECT_EQ(state.eval("import('KxPreferences').user.n"), "7");
  EXPECT_EQ(state.eval("import('KxPreferences').user.gone"), "nil");
  EXPECT_EQ(state.eval("import('KxPreferences').user.KxImport_QVL_ImportedAtleastOnce"), "nil");
  // rawget bypasses metamethods, so nil shows that the assignment left no copy in the Lua table
  // itself.
  EXPECT_EQ(state.eval("rawget(import('KxPreferences').user, 'n')"), "nil") << "values live in the file only";
  EXPECT_NE(state.eval("select(2, pcall(function() import('KxPreferences').user.t = {} end))").find("boolean, a number or a text"),
            std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(readFile(dir.file("preferences.json")))["KxImport_QVL_TurnOffDialog"], true);
}

}  // namespace
}  // namespace varnholt::test
