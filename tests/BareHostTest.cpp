// A second host: a bare Lua 5.1 state, made a host by the one public registration call
// and nothing of this project's own state class, loads the toolkit through its manifest
// and converts a sample to the same rows as the varnholt command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxImportFromCatalog.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"
#include "host/threads/KxEventLoop.h"
#include "host/threads/KxShutdown.h"
#include "tests/ScriptedDialogs.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using test::lq;

// Every table's rows in a stable order, without what differs between two runs by
// nature: identifiers made at random, times of the run.
std::string rowsOf(const std::string& path) {
  static const std::regex kUUID("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  static const std::string kIgnored =
      " id_global createdTime finishedTime errorTime externalModTime modTime copyCreationTime touchTime dateCreated "
      "importTime ";
  // Through the host's database: a query that fails raises instead of reading as no rows.
  host::KxSQLiteDatabase db(path, host::OpenMode::readOnly);
  std::ostringstream out;
  for (const auto& table : db.gatherArray(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    std::string columns;
    for (const auto& column : db.gatherArray("SELECT name FROM pragma_table_info('" + table.toString() + "') ORDER BY cid")) {
      if (kIgnored.find(" " + column.toString() + " ") != std::string::npos) continue;
      columns += (columns.empty() ? "" : ", ") + std::string("quote(\"") + column.toString() + "\")";
    }
    out << "== " << table.toString() << "\n";
    std::vector<std::string> rows;
    for (const auto& values : db.gatherArrayOfArray("SELECT " + columns + " FROM \"" + table.toString() + "\"")) {
      std::string row;
      for (const auto& value : values) row += value.toString() + "|";
      rows.push_back(std::regex_replace(row, kUUID, "<uuid>"));
    }
    std::sort(rows.begin(), rows.end());
    for (const auto& row : rows) out << row << "\n";
  }
  return out.str();
}

// A Lua 5.1 state as another program makes it: the standard libraries, then the one
// public registration call, then the toolkit through its manifest.
class BareHost {
 public:
  BareHost() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    EXPECT_EQ(KxHost_registerServices(L_), 0);
    EXPECT_EQ(run("return tostring(import('KxToolkitLoader').loadToolkit(" + lq(test::toolkitLibrary()) + "))"), "true");
  }
  ~BareHost() { lua_close(L_); }
  BareHost(const BareHost&) = delete;
  BareHost& operator=(const BareHost&) = delete;

  lua_State* L() const { return L_; }
  // Runs `code`; its one result as text, or the error.
  std::string run(const std::string& code) {
    const int status = luaL_loadstring(L_, code.c_str()) || lua_pcall(L_, 0, 1, 0);
    std::string out = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "nil";
    lua_pop(L_, 1);
    return status == 0 ? out : "error: " + out;
  }

 private:
  lua_State* L_;
};

TEST(BareHost, ConvertsASampleToTheSameRowsAsTheCommand) {
  test::TempDir dir;
  tools::SampleOptions options;
  options.media = 120;
  options.filesDir = dir.file("pictures");
  const std::string source = dir.file("Catalog.qvl14db");
  tools::makeSampleCatalog(source, options);

  const std::string byCommand = dir.file("command.tncat");
  auto command = test::runCommand({"upgrade", source, byCommand});
  ASSERT_EQ(command.status, 0) << command.out << command.err;

  const std::string byBareHost = dir.file("bare.tncat");
  BareHost host;
  EXPECT_EQ(host.run("local ok, err = import('KxQVLCatalogFileUpgrade').upgradeAtPath(" + lq(source) + ", " +
                     lq(byBareHost) + ", function() return true end) return tostring(ok) .. ' ' .. tostring(err)"),
            "true nil");

  const std::string expected = rowsOf(byCommand);
  const size_t images = expected.find("== Kavro_images\n");
  ASSERT_NE(images, std::string::npos);
  EXPECT_NE(expected.substr(images + 16, 2), "==") << "the catalog holds images";
  EXPECT_EQ(rowsOf(byBareHost), expected);
}

// TMPDIR pointing at `folder` for the scope: the import's temporary catalog goes there.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> saved_;
};

// The import into an open catalog, as the host application runs it: the flow's task,
// then the host's event loop until nothing is pending, then its shutdown listeners.
std::string importInto(lua_State* L, const std::string& active, const std::string& source) {
  host::scriptContext(L).moduleState<host::KxImportFromCatalog::ActiveCatalog>().path = active;
  lua::runChunk(L, "import('KxQuorvelUpgrade').upgradeQVLCatalog(" + lq(source) + ")", "=import");
  auto loop = host::eventLoopOf(L);
  while (loop->runPending(L) > 0) {
  }
  lua::runChunk(L,
                "local o = import('KxQuorvelUpgrade').privateExports.importOutcome() "
                "return o.lastImport and tostring(o.lastImport.images) or ('failed: ' .. tostring(o.lastImportError))",
                "=outcome", 1);
  std::string outcome = lua::toText(L, -1);
  lua_pop(L, 1);
  host::KxShutdown::runShutdownListeners(L);
  return outcome;
}

TEST(BareHost, ImportsASampleToTheSameRowsAsTheHostsOwnState) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "tmp");
  ScopedTmpdir tmp(dir.file("tmp"));
  tools::SampleOptions options;
  options.media = 60;
  options.filesDir = dir.file("pictures");
  const std::string source = dir.file("Catalog.qvl14db");
  tools::makeSampleCatalog(source, options);
  auto emptyCatalog = [](const std::string& path) {
    ASSERT_TRUE(host::KxCatalogFile::createAtPath(path));
    host::KxCatalogFile::markFinished(path);
  };
  const std::string byOwnState = dir.file("own.tncat"), byBareHost = dir.file("bare.tncat");
  emptyCatalog(byOwnState);
  emptyCatalog(byBareHost);

  test::ToolkitState own;
  const std::string ownImages = importInto(own.state().L(), byOwnState, source);
  ASSERT_NE(ownImages.rfind("failed", 0), 0u) << ownImages;
  EXPECT_GT(std::stoi(ownImages), 0);
  BareHost bare;
  EXPECT_EQ(importInto(bare.L(), byBareHost, source), ownImages);

  const std::string expected = rowsOf(byOwnState);
  EXPECT_EQ(rowsOf(byBareHost), expected);
}

}  // namespace
}  // namespace varnholt
