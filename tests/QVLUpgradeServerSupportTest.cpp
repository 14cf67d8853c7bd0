/*
 * Calls Lua functions on a server and checks what crosses between the two sides: arguments,
 * results, progress values, cancellation and errors. The functions live in a host module that
 * static initialization registers. The throttle and the progress function are tried first without
 * a server, against times the test sets itself. The fixture then makes whole calls inside a server
 * lifetime and compares the results as text, and the last test looks at what remains once the
 * lifetime has ended with an error.
 */
#include "modules/pipeline/QVLUpgradeServerSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"
#include "modules/client/KxServer.h"
#include "modules/lua/QVLUpgradeServerSupportLua.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace SS = QVLUpgradeServerSupport;

// Server functions for these tests, reachable by name in every state (the server's too).
constexpr const char* kTestModule = "ServerSupportTestExports";

// Blocks the calling thread in real time. The argument is in seconds: 0.1 outlasts the status
// interval of 1/12 s (about 0.083 s), 0.01 does not.
int lua_sleep(lua_State* L) {
  std::this_thread::sleep_for(std::chrono::duration<double>(luaL_checknumber(L, 1)));
  return 0;
}

int openTestExports(lua_State* L) {
  return lua::guarded(L, [&] {
    lua_pushcfunction(L, lua_sleep);
    lua_setglobal(L, "testSleep");
    lua::runChunk(L, R"lua(
      local exports = {}
      function exports.returnsTrueNil5(progress) return true, nil, 5 end
      function exports.echo(progress, ...) return select('#', ...), ... end
      function exports.nested(progress, t) return t.b[1], { t.a } end
      function exports.raises(progress) error("step broke", 0) end
      -- Three reports more than 1/12 s apart, then reports until the cancel is seen.
      function exports.reportsUntilCanceled(progress)
        local answers = {}
        for i = 1, 3 do answers[i] = progress(i); testSleep(0.1) end
        local calls = 0
        while progress(100 + calls) do
          calls = calls + 1
          if calls > 500 then return "never canceled" end
          testSleep(0.01)
        end
        return answers[1], answers[2], answers[3], progress(999)
      end
      return { serverExports = exports }
    )lua", "=ServerSupportTestExports", 1);
    // The broker lands on top of the module table, so -2 below names that table. Setting the field
    // pops the broker and leaves the table as the single result.
    lua::pushServerBroker(L, kTestModule);
    lua_setfield(L, -2, "serverBroker");
    return 1;
  });
}

// The comma expression yields true whatever the registration returns, which lets a constant's
// initializer carry it out before a test body runs.
const bool kRegistered = (host::registerHostModule(kTestModule, openTestExports), true);

TEST(StatusThrottle, PassesFirstThenOnlyAfterMoreThanTheInterval) {
  SS::Throttle throttle(SS::kStatusInterval);
  EXPECT_TRUE(throttle.pass(0));
  EXPECT_FALSE(throttle.pass(0.05)) << "50 ms after the first call";
  EXPECT_FALSE(throttle.pass(SS::kStatusInterval)) << "exactly the interval is not more than it";
  EXPECT_TRUE(throttle.pass(0.09)) << "more than 1/12 s after the first";
  // 0.10 is more than 1/12 s after the first call at 0, but only 0.01 s after 0.09. A throttle
  // that kept measuring from the first call would pass here.
  EXPECT_FALSE(throttle.pass(0.10)) << "measured from the last call that passed";
}

TEST(ServerProgress, SendsThrottledStatusAndChecksCancelOnEveryCall) {
  host::ScriptState state;  // of its own: the stand-in connection's send is cached as the connection's method
  lua_State* L = state.L();
  double now = 0;
  SS::stateOf(L).clock = [&](lua_State*) { return now; };
  state.run("sent = {} connection = { send = function(self, kind, v) sent[#sent + 1] = kind .. ' ' .. tostring(v) end }");
  lua_getglobal(L, "connection");
  client::pushNewTaskStatusLink(L);
  lua_pushvalue(L, -1);
  lua_setglobal(L, "link");
  // The copy of the link went into the global, so the stack holds the connection at -2 and the
  // link at -1.
  lua::pushServerProgress(L, -2, -1);
  lua_setglobal(L, "progress");
  lua_settop(L, 0);

  auto eval = [&](const std::string& expression) {
    lua::StackGuard guard(L);
    lua::runChunk(L, "return tostring(" + expression + ")", "=test", 1);
    return lua::toText(L, -1);
  };
  EXPECT_EQ(eval("progress(0.1)"), "true");
  now = 0.05;
  EXPECT_EQ(eval("progress(0.2)"), "true");
  EXPECT_EQ(eval("table.concat(sent, ',')"), "status 0.1") << "the second is within 1/12 s";
  now = 0.2;
  EXPECT_EQ(eval("progress({})") , "true");
  EXPECT_EQ(eval("#sent"), "2") << "a value of any kind is sent";
  state.run("link.cancelFlag = true");
  now = 1;
  // The last status went out at 0.2, so at 1 the throttle would let this one through. The false
  // answer and the unchanged count come from the cancel flag alone.
  EXPECT_EQ(eval("progress(0.3)"), "false") << "the cancel is seen at once";
  EXPECT_EQ(eval("#sent"), "2") << "nothing is sent once canceled";
}

class ServerSupportOnServer : public testing::Test {
 protected:
  test::ToolkitState state;
  lua_State* L() { return state.L(); }

  // Calls funcName on a server within a lifetime, with the values of the Lua expression
  // list `args`; gives each result as tostring and checks the stack is left balanced.
  std::vector<std::string> call(const SS::CallerProgress& progress, const std::string& funcName,
                                const std::string& args = "", const std::string& moduleName = kTestModule) {
    lua::StackGuard guard(L());
    const int base = lua_gettop(L());
    // LUA_MULTRET keeps trailing nils: "nil, 'x', nil, nil" gives nargs 4, and an empty list gives
    // 0.
    lua::runChunk(L(), "return " + args, "=args", LUA_MULTRET);
    const int nargs = lua_gettop(L()) - base;
    const int n = SS::wrapInServerLifetime(L(), [&] { return SS::callOnServer(L(), progress, funcName, nargs, moduleName); });
    EXPECT_EQ(lua_gettop(L()), base + n) << "the arguments are replaced by the results";
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(lua::toText(L(), base + i));
    return out;
  }
};

TEST_F(ServerSupportOnServer, ArgumentsAndResultsCrossWithTheirNilHoles) {
  EXPECT_EQ(call({}, "returnsTrueNil5"), (std::vector<std::string>{"true", "nil", "5"}));
  EXPECT_EQ(call({}, "echo", "nil, 'x', nil, nil"), (std::vector<std::string>{"4", "nil", "x", "nil", "nil"}));
  EXPECT_EQ(call({}, "echo"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(call({}, "nested", "{ a = 'x', b = { 'c' } }")[0], "c") << "tables go as copies, nested ones too";
  // call() would flatten the returned table to text, so this part calls callOnServer directly and
  // reads the second result from the stack.
  lua::StackGuard guard(L());
  lua::runChunk(L(), "return { a = 'x', b = { 'c' } }", "=args", 1);
  ASSERT_EQ(SS::callOnServer(L(), {}, "nested", 1, kTestModule), 2);
  lua_rawgeti(L(), -1, 1);
  EXPECT_EQ(lua::toText(L(), -1), "x") << "and come back as tables";
}

TEST_F(ServerSupportOnServer, MissingOrRaisingFunctionGivesFalseAndTheMessage) {
  struct Case {
    const char* moduleName;
    const char* funcName;
    const char* message;
  };
  const Case cases[] = {
      {SS::kServerNamespace, "noSuchFunction", "couldn't load noSuchFunction on server"},
      {kTestModule, "raises", "step broke"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call({}, c.funcName, "", c.moduleName), (std::vector<std::string>{"false", c.message})) << c.funcName;
}

TEST_F(ServerSupportOnServer, ProgressThatSaysStopOrRaisesAtTheThirdStatusStopsTheRun) {
  for (bool raises : {false, true}) {
    std::vector<double> seen;
    auto progress = [&](lua_State* S, int index) {
      seen.push_back(lua_isnumber(S, index) ? lua_tonumber(S, index) : -1);
      // The value is recorded before the throw, so both runs see three entries. The raised error
      // must be logged and then act like an answer of false.
      if (seen.size() == 3 && raises) throw kx::ScriptError("progress broke");
      return seen.size() < 3;
    };
    test::LogCapture log;
    std::vector<std::string> r = call(progress, "reportsUntilCanceled");
    EXPECT_EQ(seen, (std::vector<double>{1, 2, 3})) << "no fourth value reaches the caller";
    // The third true belongs to the call that sent 3, which returns before the caller's refusal
    // takes effect. The loop then ends on false, and progress(999) shows that it stays false.
    EXPECT_EQ(r, (std::vector<std::string>{"true", "true", "true", "false"})) << "every later call answers false";
    EXPECT_EQ(log.count(host::LogLevel::error, "progress broke"), raises ? 1u : 0u);
  }
}

TEST_F(ServerSupportOnServer, WrappedFunctionThatRaisesStopsTheServerAndRaisesAgain) {
  lua::Ref server;
  try {
    SS::wrapInServerLifetime(L(), [&]() -> int {
      SS::pushServerSlot(L());
      // This reference outlives the lifetime, so the server can still be addressed after its slot
      // has been emptied.
      server = lua::Ref(L(), -1);
      lua_pop(L(), 1);
      throw kx::ScriptError("wrapped broke");
    });
    FAIL() << "the error must reach the caller";
  } catch (const kx::ScriptError& e) {
    EXPECT_STREQ(e.what(), "wrapped broke");
  }
  ASSERT_TRUE(server);
  lua::StackGuard guard(L());
  SS::pushServerSlot(L());
  EXPECT_TRUE(lua_isnil(L(), -1)) << "the slot is empty";
  server.push();
  lua_newtable(L());
  EXPECT_THROW(client::pushServerRequest(L(), -2, -1), kx::ScriptError) << "the server was stopped";
}

}  // namespace
}  // namespace varnholt
