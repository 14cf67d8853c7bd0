// A second host: a bare Lua 5.1 state, made a host by the one public registration call
// and nothing of this project's own state class, loads the toolkit through its manifest
// and converts a sample to the same rows as the varnholt command.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <sstream>
#include <string>

#include "host/script/KxScriptState.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt {
namespace {

// Every table's rows in a stable order, without what differs between two runs by
// nature: identifiers made at random, times of the run.
std::string rowsOf(const std::string& path) {
  static const std::regex kUUID("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  static const std::string kIgnored =
      " id_global createdTime finishedTime errorTime externalModTime modTime copyCreationTime touchTime dateCreated "
      "importTime ";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + path;
  }
  auto query = [&](const std::string& sql, auto&& onRow) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(s) == SQLITE_ROW) onRow(s);
    sqlite3_finalize(s);
  };
  auto text = [](sqlite3_stmt* s, int i) {
    const auto* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("NULL");
  };
  std::ostringstream out;
  std::vector<std::string> tables;
  query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
        [&](sqlite3_stmt* s) { tables.push_back(text(s, 0)); });
  for (const auto& table : tables) {
    std::string columns;
    query("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid", [&](sqlite3_stmt* s) {
      const std::string column = text(s, 0);
      if (kIgnored.find(" " + column + " ") != std::string::npos) return;
      columns += (columns.empty() ? "" : ", ") + std::string("quote(\"") + column + "\")";
    });
    out << "== " << table << "\n";
    std::vector<std::string> rows;
    query("SELECT " + columns + " FROM \"" + table + "\"", [&](sqlite3_stmt* s) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) row += text(s, i) + "|";
      rows.push_back(std::regex_replace(row, kUUID, "<uuid>"));
    });
    std::sort(rows.begin(), rows.end());
    for (const auto& row : rows) out << row << "\n";
  }
  sqlite3_close(db);
  return out.str();
}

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
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  ASSERT_EQ(KxHost_registerServices(L), 0);
  lua_pushstring(L, test::toolkitLibrary().c_str());
  lua_setglobal(L, "TOOLKIT");
  lua_pushstring(L, source.c_str());
  lua_setglobal(L, "SOURCE");
  lua_pushstring(L, byBareHost.c_str());
  lua_setglobal(L, "DESTINATION");
  const char* code =
      "assert(import('KxToolkitLoader').loadToolkit(TOOLKIT))\n"
      "local ok, err = import('KxQVLCatalogFileUpgrade').upgradeAtPath(SOURCE, DESTINATION, function() return true end)\n"
      "return tostring(ok) .. ' ' .. tostring(err)";
  const int status = luaL_loadstring(L, code) || lua_pcall(L, 0, 1, 0);
  const std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_close(L);
  ASSERT_EQ(status, 0) << result;
  ASSERT_EQ(result.substr(0, 4), "true") << result;

  const std::string expected = rowsOf(byCommand);
  EXPECT_NE(expected.find("== Kavro_images\n"), std::string::npos);
  EXPECT_EQ(rowsOf(byBareHost), expected);
}

}  // namespace
}  // namespace varnholt
