// The host's database face as a script and as the toolkit's client use it.
#include "modules/client/KxSQLiteDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/script/LuaSupport.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using client::DatabaseError;
using client::KxSQLiteDatabase;
using client::OpenMode;
using client::Value;

std::string runLua(const std::string& code) {
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  lua::runChunk(L, code, "=test", 1);
  return lua::toText(L, -1);
}

TEST(KxSQLiteDatabaseFace, ScriptsStepRowsKeyedByAliasAndBindNilAsNull) {
  EXPECT_EQ(runLua(R"(
    local db = import('KxSQLiteDatabase')(':memory:')
    db:exec('CREATE TABLE t (a, b)')
    local insert = db:prepare('INSERT INTO t VALUES (?, ?)')
    insert:bindByPosition(1, nil) ; insert:step() ; insert:reset()
    insert:bindByPosition(2, 'two') ; insert:step() ; insert:finalize()
    local out = {}
    local select = db:prepare('SELECT a AS first, b AS second FROM t ORDER BY a')
    local row = select:step()
    while row do
      out[#out + 1] = tostring(row.first) .. '=' .. tostring(row.second)
      row = select:step()
    end
    local missing, message = db:prepare('SELECT x FROM nowhere')
    out[#out + 1] = tostring(missing) .. ':' .. tostring(message ~= nil)
    db:close()
    return table.concat(out, ',')
  )"),
            "1=nil,2=two,nil:true");
}

TEST(KxSQLiteDatabaseClient, ReadsRowsValuesAndMaps) {
  KxSQLiteDatabase db(test::hostState(), ":memory:");
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size REAL)");
  db.exec("INSERT INTO t VALUES (?, ?, ?)", 7, "seven", 1.5);
  db.exec("INSERT INTO t VALUES (?, ?, ?)", 9, Value(), 2.0);
  auto insert = db.prepareOrRaise("INSERT INTO t (id, name) VALUES (?, ?)");
  insert.bind(std::int64_t{1} << 52, std::string("a\0b", 3));
  EXPECT_FALSE(insert.next());

  auto row = db.firstRow("SELECT name AS n, size AS s FROM t WHERE id = ?", {7});
  ASSERT_TRUE(row);
  EXPECT_EQ(*(*row)["n"].text(), "seven");
  EXPECT_EQ((*row)["s"].real(), 1.5);
  EXPECT_TRUE((*row)["missing"].isNull());

  auto select = db.prepareOrRaise("SELECT id, name FROM t ORDER BY id");
  std::vector<std::string> seen;
  while (select.next())
    seen.push_back(std::to_string(select.columnInteger(0)) + ":" +
                   (select.columnIsNull(1) ? "null" : std::string(select.columnText(1))));
  EXPECT_EQ(seen, (std::vector<std::string>{"7:seven", "9:null", std::to_string(std::int64_t{1} << 52) + ":" +
                                                                      std::string("a\0b", 3)}));
  select.reset();
  EXPECT_EQ(select.columnIndex("name"), 1);
  EXPECT_EQ(db.gatherArray("SELECT id FROM t ORDER BY id").size(), 3u);
  auto map = db.gatherMap("SELECT id, name FROM t");
  EXPECT_EQ(*map.at(Value(7)).text(), "seven");
}

TEST(KxSQLiteDatabaseClient, TellsRowErrorsFromDatabaseFaults) {
  KxSQLiteDatabase db(test::hostState(), ":memory:");
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  db.exec("INSERT INTO t VALUES (?)", 1);
  try {
    db.exec("INSERT INTO t VALUES (?)", 1);
    FAIL() << "a duplicate key was taken";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.primaryCode(), client::sqliteCode::kConstraint);
    EXPECT_FALSE(client::isDatabaseFault(e));
  }
  EXPECT_FALSE(db.prepare("SELECT x FROM nowhere"));
  EXPECT_NE(db.lastError().find("nowhere"), std::string::npos) << db.lastError();
  EXPECT_THROW(db.prepareOrRaise("SELECT x FROM nowhere"), DatabaseError);
}

TEST(KxSQLiteDatabaseClient, TransactionsRollBackUnlessCommittedAndReadOnlyRefusesWrites) {
  test::TempDir dir;
  const std::string path = (dir.path() / "t.db").string();
  {
    KxSQLiteDatabase db(test::hostState(), path);
    db.exec("CREATE TABLE t (id)");
    {
      client::Transaction transaction(db);
      db.exec("INSERT INTO t VALUES (?)", 1);
    }
    {
      client::Transaction transaction(db);
      db.exec("INSERT INTO t VALUES (?)", 2);
      transaction.commit();
    }
    EXPECT_EQ(db.gatherArray("SELECT id FROM t"), std::vector<Value>{Value(2)});
  }
  KxSQLiteDatabase readOnly(test::hostState(), path, OpenMode::readOnly);
  try {
    readOnly.exec("INSERT INTO t VALUES (?)", 3);
    FAIL() << "a read-only database was written";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(client::isDatabaseFault(e));
  }
  EXPECT_THROW(KxSQLiteDatabase(test::hostState(), (dir.path() / "missing.db").string(), OpenMode::readWrite),
               client::ScriptError);
}

}  // namespace
}  // namespace varnholt
