/*
 * Exercises the throttled status reports and the calls that run a named function on a server. The
 * throttle and progress tests use a clock variable they set themselves, so they need no waiting.
 * The other tests register a small Lua module under a fixed name, start a server through
 * wrapInServerLifetime and call the module's functions inside it, checking results, errors,
 * cancelling and shutdown. Status values flow from the server function to the caller's progress
 * function, and its answer flows back as the cancel.
 */
#include "modules/QVLUpgradeServerSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"
#include "modules/lua/QVLUpgradeServerSupportLua.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace SS = QVLUpgradeServerSupport;
using host::PackedList;
using host::PackedValue;

// Server functions for these tests, reachable by name in every state (the server's too).
constexpr const char* kTestModule = "ServerSupportTestExports";

// Takes seconds, fractions included; luaL_checknumber raises a Lua error when the argument is not
// a number.
int lua_sleep(lua_State* L) {
  std::this_thread::sleep_for(std::chrono::duration<double>(luaL_checknumber(L, 1)));
  return 0;
}

int openTestExports(lua_State* L) {
  return lua::guarded(L, [&] {
    lua_pushcfunction(L, lua_sleep);
    lua_setglobal(L, "testSleep");
    // Leaves the module table on the stack as the chunk's one result. The 0 passed to error()
    // keeps the source position out of the message, so a test can compare it exactly. The limit of
    // 500 calls ends reportsUntilCanceled even if no cancel arrives.
    lua::runChunk(L, R"lua(
      local exports = {}
      function exports.returnsTrueNil5(progress) return true, nil, 5 end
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
    // The broker is pushed above the module table, so the table is at -2 when the field is set,
    // and it is on top again for the return.
    lua::pushServerBroker(L, kTestModule);
    lua_setfield(L, -2, "serverBroker");
    return 1;
  });
}

// The comma expression exists for its side effect: the module is registered while globals are
// initialised, before a test creates a state that looks it up.
const bool kRegistered = (host::registerHostModule(kTestModule, openTestExports), true);

TEST(StatusThrottle, PassesFirstThenOnlyAfterMoreThanTheInterval) {
  double now = 0;
  SS::Throttle throttle(SS::kStatusInterval, [&] { return now; });
  EXPECT_TRUE(throttle.pass());
  now = 0.05;
  EXPECT_FALSE(throttle.pass()) << "50 ms after the first call";
  now = SS::kStatusInterval;
  EXPECT_FALSE(throttle.pass()) << "exactly the interval is not more than it";
  now = 0.09;
  EXPECT_TRUE(throttle.pass()) << "more than 1/12 s after the first";
  now = 0.10;
  EXPECT_FALSE(throttle.pass()) << "measured from the last call that passed";
}

TEST(ServerProgress, SendsThrottledStatusAndChecksCancelOnEveryCall) {
  double now = 0;
  SS::Throttle throttle(SS::kStatusInterval, [&] { return now; });
  auto link = host::makeTaskStatusLink();
  std::vector<PackedList> sent;
  auto progress = SS::makeServerProgress([&](PackedList v) { sent.push_back(std::move(v)); }, link, throttle);
  EXPECT_TRUE(progress(PackedValue(0.1)));
  now = 0.05;
  // Only 0.05 s after the first report, so the value 0.2 is dropped, yet the answer is still true
  // because nothing was cancelled.
  EXPECT_TRUE(progress(PackedValue(0.2)));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0][0].text(), "status");
  EXPECT_EQ(*sent[0][1].number(), 0.1);
  link->cancelFlag = true;
  // By now the interval has long passed, so it is the cancel and not the throttle that keeps the
  // third value back.
  now = 1;
  EXPECT_FALSE(progress(PackedValue(0.3))) << "a throttled call still sees the cancel";
  EXPECT_EQ(sent.size(), 1u) << "nothing is sent once canceled";
}

class ServerSupportOnServer : public testing::Test {
 protected:
  test::ToolkitState state;
  lua_State* L() { return state.L(); }
};

TEST_F(ServerSupportOnServer, ReturnsEveryResultWithNilHoles) {
  PackedList r = SS::wrapInServerLifetime(L(), [&] { return SS::callOnServer(L(), {}, "returnsTrueNil5", {}, kTestModule); });
  // The nil in the middle must keep its place: a list cut at the first nil would hold one entry
  // instead of three.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[0].truthy());
  EXPECT_TRUE(r[1].isNil());
  EXPECT_EQ(*r[2].number(), 5);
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
  // Both failures come back as ordinary results, false and a message, and are not thrown at the
  // caller.
  for (const auto& c : cases) {
    PackedList r = SS::wrapInServerLifetime(L(), [&] { return SS::callOnServer(L(), {}, c.funcName, {}, c.moduleName); });
    ASSERT_EQ(r.size(), 2u) << c.funcName;
    EXPECT_FALSE(r[0].truthy());
    EXPECT_EQ(r[1].toString(), c.message);
  }
}

TEST_F(ServerSupportOnServer, ProgressFalseAtThirdStatusStopsTheRun) {
  std::vector<double> seen;
  auto progress = [&](const PackedValue& v) {
    seen.push_back(v.number() ? *v.number() : -1);
    // Answers true for the first two values and false for the third, which is what cancels the
    // run.
    return seen.size() < 3;
  };
  PackedList r =
      SS::wrapInServerLifetime(L(), [&] { return SS::callOnServer(L(), progress, "reportsUntilCanceled", {}, kTestModule); });
  EXPECT_EQ(seen, (std::vector<double>{1, 2, 3})) << "no fourth value reaches the caller";
  // Four results mean the function left its loop by itself; the text "never canceled" would have
  // come back as a single one, which the message prints.
  ASSERT_EQ(r.size(), 4u) << (r.empty() ? "" : r[0].toString());
  EXPECT_TRUE(r[0].truthy());
  EXPECT_TRUE(r[1].truthy());
  EXPECT_FALSE(r[3].truthy()) << "every later call answers false";
}

TEST_F(ServerSupportOnServer, WrappedFunctionThatRaisesStopsTheServerAndRaisesAgain) {
  std::shared_ptr<host::KxServer> server;
  try {
    SS::wrapInServerLifetime(L(), [&]() -> int {
      // Keeps a second owner, so the server object can still be asked about its state after the
      // wrapper has let go of it.
      server = SS::stateOf(L()).server;
      throw host::ScriptError("wrapped broke");
    });
    FAIL() << "the error must reach the caller";
  } catch (const host::ScriptError& e) {
    EXPECT_STREQ(e.what(), "wrapped broke");
  }
  // Also shows that the wrapped function ran at all; without it the next line would go through a
  // null pointer.
  ASSERT_TRUE(server);
  EXPECT_FALSE(server->running());
  EXPECT_FALSE(SS::stateOf(L()).server);
}

}  // namespace
}  // namespace varnholt
