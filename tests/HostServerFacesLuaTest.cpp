// The host's faces of worker servers, the event loop, task status links, sparse arrays,
// folder listings and user preferences, called through Lua as the toolkit calls them,
// and the toolkit's clients of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/app/KxPreferences.h"
#include "host/script/LuaSupport.h"
#include "modules/client/KxFileUtils.h"
#include "modules/client/KxPathUtils.h"
#include "modules/client/KxPreferences.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace varnholt {
namespace {

// Runs one expression in the host's state and gives its first result as text. The returned string
// is built before the stack guard goes out of scope, so it doesn't depend on the Lua value staying
// on the stack.
std::string eval(const std::string& expression) {
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  lua::runChunk(L, "return tostring(" + expression + ")", "=test", 1);
  return lua::toText(L, -1);
}

// What a server of these tests runs, in its own state: the module is the host's in every state.
int openServerFaceExports(lua_State* L) {
  return lua::guarded(L, [&] {
    lua::runChunk(L, R"lua(
      local M = {}
      -- Reports the link's flag as the server sees it, then the arguments with their count.
      function M.echo(connection, link, ...)
        connection:send('status', link.cancelFlag)
        connection:send('finished', select('#', ...), ...)
      end
      function M.fails(connection) error({ code = 7 }) end
      return M
    )lua", "=ServerFaceTestExports", 1);
    // The chunk was asked for one result, the module table M, and this count hands it to the
    // caller.
    return 1;
  });
}
// Registration happens while the program's statics are initialized, before a test makes a request
// that names the module. The comma operator discards the call's result and yields true, which
// gives the constant something to hold.
const bool kRegistered = (host::registerHostModule("ServerFaceTestExports", openServerFaceExports), true);

// Follows two requests through the server: echo reports through the callback, and fails reports
// through the error handler. Each wait ends on a table that the matching handler signals, so the
// results are read only after they have arrived. The flag is set before the request is sent,
// because echo reads it as soon as it runs. The args table states n = 4 since its third entry is
// nil, and the plain length of a table with a hole is not dependable.
TEST(ServerFace, RequestsCrossWithTheirValuesErrorsAndTheSharedCancelFlag) {
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  lua::runChunk(L, R"lua(
    local server = import('KxServer').makeServer { name = 'FaceTest' }
    local loop = import('KxEventLoop')
    local link = import('KxWorkerThreads').makeTaskStatusLink()
    link.cancelFlag = true
    local seen, done = {}, {}
    local function note(_, kind, ...)
      local values = { kind, select('#', ...) }
      for i = 1, select('#', ...) do values[#values + 1] = tostring((select(i, ...))) end
      seen[#seen + 1] = table.concat(values, ' ')
      if kind == 'finished' then loop.signalOne(done) end
    end
    local handle = server:request { namespace = 'ServerFaceTestExports', message = 'echo',
                                    args = { link, 'a', nil, { 3 }, n = 4 }, callback = note }
    loop.wait(done)
    handle:close()
    local failed = {}
    server:request { namespace = 'ServerFaceTestExports', message = 'fails', args = {},
                     errorHandler = function(_, err) failed.code = err.code loop.signalOne(failed) end }
    loop.wait(failed)
    server:stop()
    local ok, afterStop = pcall(server.request, server, { namespace = 'ServerFaceTestExports', message = 'echo' })
    return seen[1], seen[2], failed.code, ok, afterStop
  )lua", "=test", 5);
  // The five results lie on the stack in return order, from -5 for the first message to -1 for the
  // error after the stop.
  EXPECT_EQ(lua::toText(L, -5), "status 1 true") << "the caller's flag, seen by the server";
  // Echo takes the link as a named parameter, so it counts 3 remaining arguments. It sends that
  // count plus the 3 values, and the callback counts 4: "finished 4 3 a nil table". That is 24
  // characters, and the cut drops the table's address, which differs between runs.
  EXPECT_EQ(lua::toText(L, -4).substr(0, 24), "finished 4 3 a nil table") << "nil holes and tables survive";
  EXPECT_EQ(lua::toText(L, -3), "7") << "an error value crosses as a table too";
  // A request made after stop must raise, so pcall gives false, and the error text has to mention
  // the stop.
  EXPECT_EQ(lua::toText(L, -2), "false");
  EXPECT_NE(lua::toText(L, -1).find("stopped"), std::string::npos) << lua::toText(L, -1);
}

TEST(TableUtilsFace, SparseArraysKeepTheirCountAndHoles) {
  // Trailing nils are the hard case: the values 1, nil, nil must unpack as three, although only
  // the first is visible in the table.
  EXPECT_EQ(eval("select('#', import('KxTableUtils').unpackSparseArray(import('KxTableUtils').packSparseArray(1, nil, nil)))"),
            "3");
  // An empty pack still carries a count of 0; a missing n would read "nil".
  EXPECT_EQ(eval("import('KxTableUtils').packSparseArray().n"), "0");
}

TEST(FileUtilsFace, ListsAFoldersEntriesSortedAndNothingForWhatCannotBeRead) {
  test::TempDir dir;
  // The folder is created before the file, yet the file is expected first, so the listing can't
  // pass by following creation order.
  fs::create_directories(dir.path() / "b folder");
  std::ofstream(dir.file("a.qvl14db")) << "x";
  const std::string folder = dir.path().string();
  // Long brackets keep Lua from treating characters of the path as escapes. The entries come back
  // as full paths, not bare names.
  EXPECT_EQ(eval("table.concat(import('KxFileUtils').directoryEntries([[" + folder + "]]), '|')"),
            dir.file("a.qvl14db") + "|" + dir.file("b folder"));
  // A plain file and a missing path both give an empty list; only leaving out the path is an
  // error.
  EXPECT_EQ(eval("#import('KxFileUtils').directoryEntries([[" + dir.file("a.qvl14db") + "]])"), "0");
  EXPECT_EQ(eval("#import('KxFileUtils').directoryEntries([[" + dir.file("missing") + "]])"), "0");
  EXPECT_NE(eval("pcall(import('KxFileUtils').directoryEntries)"), "true") << "a path is required";

  lua_State* L = test::hostState();
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(client::KxFileUtils::directoryEntries(L, folder),
            (std::vector<std::string>{dir.file("a.qvl14db"), dir.file("b folder")}));
  EXPECT_EQ(client::KxPathUtils::lastPathComponent(L, dir.file("b folder")), "b folder");
  EXPECT_EQ(client::KxPathUtils::stringByDeletingLastPathComponent(L, dir.file("a.qvl14db")), folder);
  EXPECT_EQ(client::KxPathUtils::pathExtension(L, dir.file("a.qvl14db")), "qvl14db");
  // A name without a dot has an empty extension.
  EXPECT_EQ(client::KxPathUtils::pathExtension(L, "/q/catalog"), "");
}

TEST(PreferencesClient, ReadsWritesAndRemovesTheUsersPreferences) {
  test::TempDir dir;
  // Starts from a copy of the current settings, so only the preferences file differs. The folder
  // is declared before the scope object and therefore outlives it; the settings never point into a
  // deleted folder while the scope lasts.
  host::HostSettings settings = host::hostSettings();
  settings.userPreferencesFile = dir.file("preferences.json");
  test::ScopedHostSettings scoped(settings);
  lua_State* L = test::hostState();
  namespace P = client::KxPreferences;
  EXPECT_FALSE(P::user(L, "k").present);
  P::setUser(L, "k", "/tmp/new.tncat");
  // Reads back through the host's own interface, so a client that kept the value to itself would
  // fail.
  EXPECT_EQ(*host::userPreferences().get("k").text(), "/tmp/new.tncat") << "written where the host keeps them";
  EXPECT_EQ(P::user(L, "k").text, "/tmp/new.tncat");
  // Stores a number to separate the two fields of the answer: present tells that the key exists,
  // while text stays empty because the value is not a string.
  host::userPreferences().set("n", host::PackedValue(3.0));
  EXPECT_TRUE(P::user(L, "n").present) << "a value of another kind is there";
  EXPECT_FALSE(P::user(L, "n").text);
  // Passing nullopt removes the key, so the host sees nil and the client reports it as not
  // present, as before the first write.
  P::setUser(L, "k", std::nullopt);
  EXPECT_TRUE(host::userPreferences().get("k").isNil());
  EXPECT_FALSE(P::user(L, "k").present);
}

}  // namespace
}  // namespace varnholt
