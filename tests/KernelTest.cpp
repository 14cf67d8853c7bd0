// The host's two native libraries as a plug-in meets them: KxKernel's helpers and
// tamsil's namespace export in bare Lua states (no host module system unless the test
// writes one), and tamsil's special folders as the host sets them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/KxKernel.h"
#include "kernel/tamsil/KxNamespace.h"
#include "kernel/tamsil/ShellFolders.h"
#include "tests/TestSupport.h"

namespace varnholt::test {
namespace {

using State = std::unique_ptr<lua_State, void (*)(lua_State*)>;

State bareState() {
  State L(luaL_newstate(), lua_close);
  luaL_openlibs(L.get());
  return L;
}

// Runs `code` and gives its one result as text ("<error: ...>" on a Lua error).
std::string eval(lua_State* L, const std::string& code) {
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    std::string message = std::string("<error: ") + lua_tostring(L, -1) + ">";
    lua_pop(L, 1);
    return message;
  }
  std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : luaL_typename(L, -1);
  lua_pop(L, 1);
  return out;
}

int answerOne(lua_State* L) {
  lua_pushstring(L, "one");
  return 1;
}
int answerTwo(lua_State* L) {
  lua_pushstring(L, "two");
  return 1;
}

TEST(TamsilNamespace, PublishesThroughTheHostsExportAndASecondCallAddsToTheSameTable) {
  State state = bareState();
  lua_State* L = state.get();
  // The smallest module system: export(name) gives the function that publishes a table.
  ASSERT_EQ(eval(L, "modules, published = {}, 0 "
                    "function export(name) return function(t) modules[name] = t; published = published + 1 end end "
                    "return 'ok'"),
            "ok");
  lua_pushinteger(L, 7);
  lua_pushstring(L, "whatever the stack holds");

  const luaL_Reg first[] = {{"a", answerOne}, {nullptr, nullptr}};
  KxNamespace_exportFunctions(L, "KxSample", first);
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(eval(L, "first = modules.KxSample return modules.KxSample.a()"), "one");

  const luaL_Reg second[] = {{"a", answerTwo}, {"b", answerOne}, {nullptr, nullptr}};
  KxNamespace_exportFunctions(L, "KxSample", second);
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(eval(L, "local m = modules.KxSample "
                    "return tostring(m == first) .. ' ' .. m.a() .. ' ' .. m.b() .. ' ' .. published"),
            "true two one 2");
}

TEST(TamsilNamespace, AStateWithoutExportGetsAGlobalAndAPackageEntry) {
  State state = bareState();
  lua_State* L = state.get();
  const luaL_Reg regs[] = {{"a", answerOne}, {nullptr, nullptr}};
  KxNamespace_exportFunctions(L, "KxSample", regs);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(eval(L, "return tostring(package.loaded.KxSample == KxSample) .. ' ' .. KxSample.a()"), "true one");
}

TEST(TamsilNamespace, AnExportThatRaisesIsLoggedAndNotRaised) {
  host::hostSettings();  // the host's loggers receive tamsil's messages from here on
  LogCapture logs;
  State state = bareState();
  lua_State* L = state.get();
  ASSERT_EQ(eval(L, "function export(name) error('no module system today', 0) end return 'ok'"), "ok");
  const luaL_Reg regs[] = {{"a", answerOne}, {nullptr, nullptr}};
  KxNamespace_exportFunctions(L, "KxSample", regs);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(logs.count(host::LogLevel::error, "cannot publish the namespace KxSample: no module system today"), 1u);
}

TEST(KxKernelHelpers, OptStringAndSetStringAtIndex) {
  State state = bareState();
  lua_State* L = state.get();
  lua_pushstring(L, "text");
  lua_pushnumber(L, 7);
  lua_pushnil(L);
  lua_newtable(L);
  EXPECT_STREQ(KxLua_optString(L, 1, "d"), "text");
  EXPECT_STREQ(KxLua_optString(L, 2, "d"), "7");
  EXPECT_STREQ(KxLua_optString(L, 3, "d"), "d");
  EXPECT_STREQ(KxLua_optString(L, 4, "d"), "d");
  EXPECT_STREQ(KxLua_optString(L, 9, "d"), "d");  // absent

  // Relative, absolute and pseudo-indices name the table before the text is pushed.
  KxLuaTable_setStringAtIndex(L, -1, 1, "first");
  KxLuaTable_setStringAtIndex(L, 4, 2, "second");
  KxLuaTable_setStringAtIndex(L, LUA_GLOBALSINDEX, 1, "global");
  EXPECT_EQ(lua_gettop(L), 4);
  lua_setglobal(L, "t");
  EXPECT_EQ(eval(L, "return #t .. ' ' .. t[1] .. ' ' .. t[2] .. ' ' .. rawget(_G, 1)"), "2 first second global");
}

TEST(TamsilSpecialFolders, AnswerWhatTheHostSet) {
  ScopedHostSettings restore(host::hostSettings());  // gives tamsil the host's folders back afterwards
  std::u16string path;
  KxTamsil_setSpecialFolder(tamsil::kCsidlAppData, "C:\\Users\\Zo\xc3\xab\\AppData\\Roaming");
  ASSERT_TRUE(tamsil::getSpecialFolderPath(tamsil::kCsidlAppData, path));
  EXPECT_EQ(path, u"C:\\Users\\Zo\u00eb\\AppData\\Roaming");
  KxTamsil_setSpecialFolder(tamsil::kCsidlCommonAppData, "C:\\\xff");  // not UTF-8
  EXPECT_FALSE(tamsil::getSpecialFolderPath(tamsil::kCsidlCommonAppData, path));
  KxTamsil_setSpecialFolder(tamsil::kCsidlAppData, "");
  EXPECT_FALSE(tamsil::getSpecialFolderPath(tamsil::kCsidlAppData, path));
  KxTamsil_setSpecialFolder(5, "C:\\Documents");  // only the two application-data folders
  EXPECT_FALSE(tamsil::getSpecialFolderPath(5, path));
}

}  // namespace
}  // namespace varnholt::test
