/*
 * Checks text localization and runs small Lua scripts in fresh ScriptState objects. Many
 * expectations are Lua asserts: a failed one leaves run() as an exception and so fails the test.
 */
#include <gtest/gtest.h>

#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"
#include "tests/TestSupport.h"

namespace varnholt::test {
namespace {

// The text after = is the default. ^1 and ^2 choose arguments by number, not by position; a number
// without an argument gives nothing, and a $$$ key without = comes back whole.
TEST(Localize, ReplacesArgumentsAndEscapes) {
  struct Case { const char* key; std::vector<std::string> args; const char* want; };
  const Case cases[] = {
      {"$$$/QVLUpgrade/UnknownVolume=Unknown Volume", {}, "Unknown Volume"},
      {"$$$/QVLUpgradeCatalogUI/QVL8CatalogLabel=^1 (QVL8)", {"Family"}, "Family (QVL8)"},
      {"$$$/X=^2 before ^1", {"a", "b"}, "b before a"},
      {"$$$/QVLImportCatalogUI/TurnOffTips/Title=Don^}t show again", {}, "Don't show again"},
      {"$$$/X=100^^ sure", {}, "100^ sure"},
      {"$$$/X=missing ^3", {"a"}, "missing "},
      {"plain text", {}, "plain text"},
      {"$$$/no/equals", {}, "$$$/no/equals"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::localize(c.key, c.args), c.want) << c.key;
}

TEST(ScriptState, ExportImportAndMembers) {
  host::ScriptState s;
  s.run("export('Sample')({ answer = 42, name = 'x' })");
  // import returns the module first, then the named members in the order asked for.
  s.run("local m, a, n = import('Sample', {'answer', 'name'}) "
        "assert(m.answer == 42 and a == 42 and n == 'x')");
  EXPECT_THROW(s.run("import('NoSuchModule')"), host::ScriptError);
}

TEST(ScriptState, PlatformFlagsFollowSettings) {
  auto settings = host::hostSettings();
  settings.winEnv = false;
  settings.macEnv = true;
  ScopedHostSettings scoped(settings);
  host::ScriptState s;
  s.run("assert(MAC_ENV == true and WIN_ENV == false)");
}

TEST(ScriptState, LoggerJoinsValuesWithBlanks) {
  LogCapture logs;
  host::ScriptState s;
  // The colon call passes log itself as a first argument and the dot call does not. The message
  // must leave it out, yet keep the nil in the middle.
  s.run("local log = TnLogger('Chan') log:warn('a', 1, nil, true) log.error('b')");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].channel, "Chan");
  EXPECT_EQ(records[0].message, "a 1 nil true");
  EXPECT_EQ(records[1].level, host::LogLevel::error);
}

TEST(ScriptState, ErrorsCrossTheBoundaryAsText) {
  host::ScriptState s;
  try {
    // Level 0 stops Lua from putting a position before the text, so the exact comparison holds.
    s.run("error('boom', 0)");
    FAIL();
  } catch (const host::ScriptError& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  s.run("assert(KxCallWithAutoreleasePool(function(a, b) return a + b end, 2, 3) == 5)");
}

}  // namespace
}  // namespace varnholt::test
