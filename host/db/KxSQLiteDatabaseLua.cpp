// The script face of the host's database service, module KxSQLiteDatabase:
//   KxSQLiteDatabase(path [, mode]) -> database      mode "readWriteCreate" (default),
//                                                    "readWrite" or "readOnly"; raises
//   database: exec(sql, ...), prepare(sql) -> statement | nil, message, gatherArray,
//     gatherArrayOfArray, gatherMap, mapSQLQuery(fn, sql), reduceSQLQuery(initial, fn, sql),
//     firstRow(sql, ...), lastError(), lastFailure() -> code, message | nil,
//     forgetLastFailure(), inTransaction(), changes(), readsPrivateCopy(), path(), close()
//   statement: bindByPosition(...) (nil binds NULL), bindInteger(position, n), step() -> row
//     keyed by column alias | nil, next() -> true, column values... | false,
//     run(...) (binds, steps to the end, resets), columnNames(), reset() (clears the values), rewind() (keeps them), finalize(),
//     gatherArrayOfArray(), gatherMap(), lastFailure()
// next() and columnNames() let a caller in C++ read a row in one crossing, without a table.
#include <memory>
#include <string>
#include <vector>

#include "host/db/KxSQLiteDatabaseLua.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

using host::KxSQLiteDatabase;
using host::Statement;
using host::Value;

constexpr const char* kDatabaseMeta = "KxSQLiteDatabase.database";
constexpr const char* kStatementMeta = "KxSQLiteDatabase.statement";

struct DatabaseBox {
  std::shared_ptr<KxSQLiteDatabase> db;
};
struct StatementBox {
  Statement statement;
  std::shared_ptr<KxSQLiteDatabase> db;  // for its last failure; closing the database empties the statement
};

// The text argument with its embedded NULs kept.
std::string checkText(lua_State* L, int index) {
  size_t size = 0;
  const char* text = luaL_checklstring(L, index, &size);
  return std::string(text, size);
}

std::vector<Value> valuesFrom(lua_State* L, int first) {
  std::vector<Value> values;
  const int top = lua_gettop(L);
  for (int i = first; i <= top; ++i) values.push_back(toValue(L, i));
  return values;
}

KxSQLiteDatabase& checkDatabase(lua_State* L) { return lua::checkDatabase(L, 1); }

void pushRow(lua_State* L, const host::Row& row) {
  lua_createtable(L, 0, static_cast<int>(row.size()));
  const auto& names = row.names();
  for (size_t i = 0; i < row.size(); ++i) {
    pushValue(L, row.at(i));
    lua_setfield(L, -2, names.at(i).c_str());
  }
}

void pushArrayOfArray(lua_State* L, const std::vector<std::vector<Value>>& rows) {
  lua_createtable(L, static_cast<int>(rows.size()), 0);
  int i = 1;
  for (const auto& row : rows) {
    lua_createtable(L, static_cast<int>(row.size()), 0);
    int j = 1;
    for (const auto& v : row) {
      pushValue(L, v);
      lua_rawseti(L, -2, j++);
    }
    lua_rawseti(L, -2, i++);
  }
}

void pushMap(lua_State* L, const host::ValueMap& map) {
  lua_createtable(L, 0, static_cast<int>(map.size()));
  for (const auto& [k, v] : map) {
    if (k.isNull()) continue;  // nil is no key
    pushValue(L, k);
    pushValue(L, v);
    lua_rawset(L, -3);
  }
}

int pushFailure(lua_State* L, const std::optional<host::DatabaseError>& failure) {
  if (!failure) return 0;
  lua_pushinteger(L, failure->code());
  pushText(L, failure->what());
  return 2;
}

void pushStatement(lua_State* L, Statement statement, std::shared_ptr<KxSQLiteDatabase> db);

// database:exec(sql, ...)                                                    [-0, +0]
// Without values the text may hold several statements.
int db_exec(lua_State* L) {
  auto& db = checkDatabase(L);
  std::string sql = checkText(L, 2);
  return guarded(L, [&] {
    if (lua_gettop(L) < 3) db.execScript(sql);
    else db.execValues(sql, valuesFrom(L, 3));
    return 0;
  });
}

// database:prepare(sql) -> statement | nil, message                         [-0, +1|2]
int db_prepare(lua_State* L) {
  auto& box = checkUserdata<DatabaseBox>(L, 1, kDatabaseMeta);
  std::string sql = checkText(L, 2);
  return guarded(L, [&] {
    Statement statement = box.db->prepare(sql);
    if (!statement) {
      lua_pushnil(L);
      pushText(L, box.db->lastError());
      return 2;
    }
    pushStatement(L, std::move(statement), box.db);
    return 1;
  });
}

// database:gatherArray(sql) -> {first column of every row}                 [-0, +1]
int db_gatherArray(lua_State* L) {
  auto& db = checkDatabase(L);
  std::string sql = checkText(L, 2);
  return guarded(L, [&] {
    auto values = db.gatherArray(sql);
    lua_createtable(L, static_cast<int>(values.size()), 0);
    int i = 1;
    for (const auto& v : values) {
      pushValue(L, v);
      lua_rawseti(L, -2, i++);
    }
    return 1;
  });
}

// database:gatherArrayOfArray(sql) -> {{column values}...}                 [-0, +1]
int db_gatherArrayOfArray(lua_State* L) {
  auto& db = checkDatabase(L);
  std::string sql = checkText(L, 2);
  return guarded(L, [&] {
    pushArrayOfArray(L, db.gatherArrayOfArray(sql));
    return 1;
  });
}

// database:gatherMap(sql) -> {[first column] = second column}             [-0, +1]
int db_gatherMap(lua_State* L) {
  auto& db = checkDatabase(L);
  std::string sql = checkText(L, 2);
  return guarded(L, [&] {
    pushMap(L, db.gatherMap(sql));
    return 1;
  });
}

// database:firstRow(sql, ...) -> row | nil                                   [-0, +1]
int db_firstRow(lua_State* L) {
  auto& db = checkDatabase(L);
  std::string sql = checkText(L, 2);
  return guarded(L, [&] {
    auto row = db.firstRow(sql, valuesFrom(L, 3));
    if (row) pushRow(L, *row);
    else lua_pushnil(L);
    return 1;
  });
}

// database:mapSQLQuery(fn, sql): fn(row) for every row                      [-0, +0]
int db_mapSQLQuery(lua_State* L) {
  auto& box = checkUserdata<DatabaseBox>(L, 1, kDatabaseMeta);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  std::string sql = checkText(L, 3);
  return guarded(L, [&] {
    Statement statement = box.db->prepareOrRaise(sql);
    host::Row row;
    while (statement.step(row)) {
      lua_pushvalue(L, 2);
      pushRow(L, row);
      protectedCall(L, 1, 0);
    }
    return 0;
  });
}

// database:reduceSQLQuery(initial, fn, sql) -> fn(...fn(initial, row1)..., rowN)  [-0, +1]
int db_reduceSQLQuery(lua_State* L) {
  auto& box = checkUserdata<DatabaseBox>(L, 1, kDatabaseMeta);
  luaL_checkany(L, 2);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  std::string sql = checkText(L, 4);
  lua_settop(L, 4);
  return guarded(L, [&] {
    Statement statement = box.db->prepareOrRaise(sql);
    lua_pushvalue(L, 2);  // the accumulator, at 5
    host::Row row;
    while (statement.step(row)) {
      lua_pushvalue(L, 3);
      lua_insert(L, 5);
      pushRow(L, row);
      protectedCall(L, 2, 1);
    }
    return 1;
  });
}

// database:lastError() -> text                                               [-0, +1]
int db_lastError(lua_State* L) {
  auto& db = checkDatabase(L);
  return guarded(L, [&] {
    pushText(L, db.lastError());
    return 1;
  });
}

// database:lastFailure() -> code, message | nothing                        [-0, +0|2]
int db_lastFailure(lua_State* L) {
  auto& db = checkDatabase(L);
  return guarded(L, [&] { return pushFailure(L, db.lastFailure()); });
}

// database:forgetLastFailure()                                              [-0, +0]
int db_forgetLastFailure(lua_State* L) {
  checkDatabase(L).forgetLastFailure();
  return 0;
}

// database:inTransaction() -> boolean                                       [-0, +1]
int db_inTransaction(lua_State* L) {
  auto& db = checkDatabase(L);
  lua_pushboolean(L, db.handle() && !sqlite3_get_autocommit(db.handle()));
  return 1;
}

// database:changes() -> rows changed by the last statement                  [-0, +1]
int db_changes(lua_State* L) {
  auto& db = checkDatabase(L);
  lua_pushinteger(L, db.handle() ? sqlite3_changes(db.handle()) : 0);
  return 1;
}

// database:readsPrivateCopy() -> boolean                                    [-0, +1]
int db_readsPrivateCopy(lua_State* L) {
  lua_pushboolean(L, checkDatabase(L).readsPrivateCopy());
  return 1;
}

// database:path() -> text                                                    [-0, +1]
int db_path(lua_State* L) {
  auto& db = checkDatabase(L);
  return guarded(L, [&] {
    pushText(L, db.path());
    return 1;
  });
}

// database:close(): finalises its statements; safe to call twice            [-0, +0]
int db_close(lua_State* L) {
  auto& db = checkDatabase(L);
  return guarded(L, [&] {
    db.close();
    return 0;
  });
}

const luaL_Reg kDatabaseMethods[] = {
    {"exec", db_exec},
    {"prepare", db_prepare},
    {"gatherArray", db_gatherArray},
    {"gatherArrayOfArray", db_gatherArrayOfArray},
    {"gatherMap", db_gatherMap},
    {"firstRow", db_firstRow},
    {"mapSQLQuery", db_mapSQLQuery},
    {"reduceSQLQuery", db_reduceSQLQuery},
    {"lastError", db_lastError},
    {"lastFailure", db_lastFailure},
    {"forgetLastFailure", db_forgetLastFailure},
    {"inTransaction", db_inTransaction},
    {"changes", db_changes},
    {"readsPrivateCopy", db_readsPrivateCopy},
    {"path", db_path},
    {"close", db_close},
    {nullptr, nullptr},
};

Statement& checkStatement(lua_State* L) { return checkUserdata<StatementBox>(L, 1, kStatementMeta).statement; }

// statement:bindByPosition(...): the values to parameters 1, 2, ...         [-0, +0]
int st_bindByPosition(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    statement.bindByPosition(valuesFrom(L, 2));
    return 0;
  });
}

// statement:bindInteger(position, n): one parameter, the others kept         [-0, +0]
int st_bindInteger(lua_State* L) {
  auto& statement = checkStatement(L);
  const int position = static_cast<int>(luaL_checkinteger(L, 2));
  const lua_Number n = luaL_checknumber(L, 3);
  return guarded(L, [&] {
    statement.bindInteger(position, static_cast<std::int64_t>(n));
    return 0;
  });
}

// statement:run(...): binds the values, steps to the end and resets, keeping no lock  [-0, +0]
int st_run(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    statement.reset();
    statement.bindByPosition(valuesFrom(L, 2));
    while (statement.next()) {
    }
    statement.reset();
    return 0;
  });
}

// statement:step() -> row keyed by column alias | nil                        [-0, +1]
int st_step(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    auto row = statement.step();
    if (row) pushRow(L, *row);
    else lua_pushnil(L);
    return 1;
  });
}

// statement:next() -> true, column values... | false                        [-0, +1|n+1]
int st_next(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    if (!statement.next()) {
      lua_pushboolean(L, 0);
      return 1;
    }
    const int n = statement.columnCount();
    luaL_checkstack(L, n + 1, "too many columns");
    lua_pushboolean(L, 1);
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(statement.handle(), i)) {
        case SQLITE_NULL: lua_pushnil(L); break;
        case SQLITE_INTEGER:
          lua_pushnumber(L, static_cast<lua_Number>(sqlite3_column_int64(statement.handle(), i)));
          break;
        case SQLITE_FLOAT: lua_pushnumber(L, sqlite3_column_double(statement.handle(), i)); break;
        default: {
          auto text = statement.columnText(i);
          lua_pushlstring(L, text.data(), text.size());
        }
      }
    }
    return n + 1;
  });
}

// statement:columnNames() -> {alias...}                                      [-0, +1]
int st_columnNames(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    sqlite3_stmt* handle = statement.handle();
    const int n = handle ? sqlite3_column_count(handle) : 0;
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
      lua_pushstring(L, sqlite3_column_name(handle, i));
      lua_rawseti(L, -2, i + 1);
    }
    return 1;
  });
}

// statement:reset(): ready to run again, its values cleared                   [-0, +0]
int st_reset(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    statement.reset();
    return 0;
  });
}

// statement:rewind(): ready to run again with the same values                 [-0, +0]
int st_rewind(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    statement.rewind();
    return 0;
  });
}

// statement:finalize(); safe to call twice                                   [-0, +0]
int st_finalize(lua_State* L) {
  checkStatement(L).finalize();
  return 0;
}

// statement:gatherArrayOfArray() -> {{column values}...}                     [-0, +1]
int st_gatherArrayOfArray(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    pushArrayOfArray(L, statement.gatherArrayOfArray());
    return 1;
  });
}

// statement:gatherMap() -> {[first column] = second column}                 [-0, +1]
int st_gatherMap(lua_State* L) {
  auto& statement = checkStatement(L);
  return guarded(L, [&] {
    pushMap(L, statement.gatherMap());
    return 1;
  });
}

// statement:lastFailure() -> code, message | nothing (its database's)      [-0, +0|2]
int st_lastFailure(lua_State* L) {
  auto& box = checkUserdata<StatementBox>(L, 1, kStatementMeta);
  return guarded(L, [&] { return box.db ? pushFailure(L, box.db->lastFailure()) : 0; });
}

const luaL_Reg kStatementMethods[] = {
    {"bindByPosition", st_bindByPosition},
    {"bindInteger", st_bindInteger},
    {"step", st_step},
    {"run", st_run},
    {"next", st_next},
    {"columnNames", st_columnNames},
    {"reset", st_reset},
    {"rewind", st_rewind},
    {"finalize", st_finalize},
    {"gatherArrayOfArray", st_gatherArrayOfArray},
    {"gatherMap", st_gatherMap},
    {"lastFailure", st_lastFailure},
    {nullptr, nullptr},
};

void pushStatement(lua_State* L, Statement statement, std::shared_ptr<KxSQLiteDatabase> db) {
  pushUserdata(L, StatementBox{std::move(statement), std::move(db)}, kStatementMeta, kStatementMethods);
}

host::OpenMode checkMode(lua_State* L, int index) {
  static const char* const kModes[] = {"readWriteCreate", "readWrite", "readOnly", nullptr};
  switch (luaL_checkoption(L, index, "readWriteCreate", kModes)) {
    case 1: return host::OpenMode::readWrite;
    case 2: return host::OpenMode::readOnly;
    default: return host::OpenMode::readWriteCreate;
  }
}

// KxSQLiteDatabase(path [, mode]) -> database; raises when it cannot open      [-0, +1]
// (called as the module itself, or as its field `open`)
int lua_openDatabase(lua_State* L) {
  // Called through __call the module table comes first.
  const int base = lua_istable(L, 1) ? 2 : 1;
  std::string path = checkText(L, base);
  const host::OpenMode mode = checkMode(L, base + 1);
  return guarded(L, [&] {
    auto db = std::make_shared<KxSQLiteDatabase>(path, mode);
    pushUserdata(L, DatabaseBox{std::move(db)}, kDatabaseMeta, kDatabaseMethods);
    return 1;
  });
}

int openDatabaseModule(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_openDatabase);
  lua_setfield(L, -2, "open");
  lua_newtable(L);
  lua_pushcfunction(L, lua_openDatabase);
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, -2);
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxSQLiteDatabase", openDatabaseModule), true);

}  // namespace

void pushDatabase(lua_State* L, host::KxSQLiteDatabase db) {
  pushUserdata(L, DatabaseBox{std::make_shared<KxSQLiteDatabase>(std::move(db))}, kDatabaseMeta, kDatabaseMethods);
}

host::KxSQLiteDatabase& checkDatabase(lua_State* L, int index) {
  return *checkUserdata<DatabaseBox>(L, index, kDatabaseMeta).db;
}
}  // namespace varnholt::lua
