#include "modules/client/KxSQLiteDatabase.h"

#include <cmath>

namespace varnholt::client {
namespace {

constexpr const char* kDatabaseKind = "KxSQLiteDatabase.database";
constexpr const char* kStatementKind = "KxSQLiteDatabase.statement";

const char* modeName(OpenMode mode) {
  switch (mode) {
    case OpenMode::readWrite: return "readWrite";
    case OpenMode::readOnly: return "readOnly";
    default: return "readWriteCreate";
  }
}

void pushValues(lua_State* L, const std::vector<Value>& values) {
  luaL_checkstack(L, static_cast<int>(values.size()) + 4, "too many values to bind");
  for (const auto& v : values) lua::pushValue(L, v);
}

// A value the host returned: whole numbers are integers, as SQLite stored them.
Value valueAt(lua_State* L, int index) { return lua::toValue(L, index); }

}  // namespace

std::string sqliteErrorString(int code) {
  switch (code & 0xff) {
    case 0: return "not an error";
    case sqliteCode::kError: return "SQL logic error";
    case sqliteCode::kBusy: return "database is locked";
    case sqliteCode::kLocked: return "database table is locked";
    case sqliteCode::kNoMem: return "out of memory";
    case sqliteCode::kReadOnly: return "attempt to write a readonly database";
    case sqliteCode::kIOErr: return "disk I/O error";
    case sqliteCode::kCorrupt: return "database disk image is malformed";
    case sqliteCode::kFull: return "database or disk is full";
    case sqliteCode::kCantOpen: return "unable to open database file";
    case sqliteCode::kTooBig: return "string or blob too big";
    case sqliteCode::kConstraint: return "constraint failed";
    case sqliteCode::kMismatch: return "datatype mismatch";
    case sqliteCode::kAuth: return "authorization denied";
    case sqliteCode::kRange: return "column index out of range";
    case sqliteCode::kNotADB: return "file is not a database";
    default: return "unknown error";
  }
}

bool isDatabaseFault(const std::exception& e) {
  const auto* error = dynamic_cast<const DatabaseError*>(&e);
  if (!error) return false;
  switch (error->primaryCode()) {
    case sqliteCode::kConstraint:
    case sqliteCode::kMismatch:
    case sqliteCode::kTooBig:
    case sqliteCode::kRange: return false;
    default: return true;
  }
}

void HostObject::begin(std::string_view method) const {
  if (!ref_) throw ScriptError(std::string("the ") + kind_ + " is closed");
  ref_.push();
  pushMethod(L_, -1, kind_, method);
  lua_insert(L_, -2);  // method, self
}

void callNamingDatabaseFaults(const Ref& object, std::string_view kind, int nargs, int nresults, FailureMatch match) {
  lua_State* L = object.state();
  try {
    lua::protectedCall(L, nargs, nresults);
  } catch (const ScriptError& e) {
    // The host says which SQLite error it was through the object's last failure.
    std::optional<DatabaseError> failure;
    {
      StackGuard guard(L);
      try {
        object.push();
        pushMethod(L, -1, kind, "lastFailure");
        lua_insert(L, -2);
        if (lua_pcall(L, 1, 2, 0) == 0 && lua_isnumber(L, -2) && lua_isstring(L, -1)) {
          const std::string text = lua::toText(L, -1);
          const bool named = match == FailureMatch::whole ? text == e.what()
                                                          : std::string_view(e.what()).find(text) != std::string_view::npos;
          if (named) failure = DatabaseError(static_cast<int>(lua_tonumber(L, -2)), e.what());
        }
      } catch (const ScriptError&) {
        // A host without lastFailure tells no database fault apart.
      }
    }
    if (failure) throw *failure;
    throw;
  }
}

void HostObject::call(int nargs, int nresults) const {
  callNamingDatabaseFaults(ref_, kind_, nargs + 1, nresults, FailureMatch::whole);
}

// --- Statement

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    finalize();
    object_ = std::move(other.object_);
    sql_ = std::move(other.sql_);
    current_ = std::move(other.current_);
    names_ = std::move(other.names_);
  }
  return *this;
}

void Statement::bindByPosition(const std::vector<Value>& values) {
  StackGuard guard(object_.state());
  object_.begin("bindByPosition");
  pushValues(object_.state(), values);
  object_.call(static_cast<int>(values.size()), 0);
}

void Statement::run(const std::vector<Value>& values) {
  StackGuard guard(object_.state());
  object_.begin("run");
  pushValues(object_.state(), values);
  object_.call(static_cast<int>(values.size()), 0);
}

void Statement::bindInteger(int position, std::int64_t value) {
  lua_State* L = object_.state();
  StackGuard guard(L);
  object_.begin("bindInteger");
  lua_pushinteger(L, position);
  lua_pushnumber(L, static_cast<lua_Number>(value));
  object_.call(2, 0);
}

bool Statement::next() {
  lua_State* L = object_.state();
  if (!L) throw ScriptError("the statement is finalized: " + sql_);
  const int top = lua_gettop(L);
  object_.begin("next");
  object_.call(0, LUA_MULTRET);
  const int n = lua_gettop(L) - top;
  const bool more = n > 0 && lua_toboolean(L, top + 1);
  if (more) {
    current_.resize(static_cast<size_t>(n - 1));
    for (int i = 1; i < n; ++i) current_[static_cast<size_t>(i - 1)] = valueAt(L, top + 1 + i);
  } else {
    current_.clear();
  }
  lua_settop(L, top);
  return more;
}

const Row::Names& Statement::names() const {
  if (names_) return names_;
  lua_State* L = object_.state();
  StackGuard guard(L);
  object_.begin("columnNames");
  object_.call(0, 1);
  auto names = std::make_shared<std::vector<std::string>>(lua::toStringArray(L, -1));
  names_ = std::move(names);
  return names_;
}

bool Statement::step(Row& row) {
  if (!next()) return false;
  row = Row(names(), current_);
  return true;
}

std::optional<Row> Statement::step() {
  Row row;
  if (!step(row)) return std::nullopt;
  return row;
}

int Statement::columnIndex(std::string_view alias) const {
  const auto& n = *names();
  for (size_t i = 0; i < n.size(); ++i)
    if (n[i] == alias) return static_cast<int>(i);
  return -1;
}

std::int64_t Statement::columnInteger(int i) const {
  const Value& v = current_.at(i);
  if (auto n = v.integer()) return *n;
  if (auto d = v.toNumber()) return static_cast<std::int64_t>(*d);
  return 0;
}

std::string_view Statement::columnText(int i) const {
  const Value& v = current_.at(i);
  if (const std::string* text = v.text()) return *text;
  if (v.isNull()) return {};
  scratch_ = v.toString();
  return scratch_;
}

void Statement::rewind() {
  if (!object_) return;
  StackGuard guard(object_.state());
  object_.begin("rewind");
  object_.call(0, 0);
}

void Statement::reset() {
  if (!object_) return;
  StackGuard guard(object_.state());
  object_.begin("reset");
  object_.call(0, 0);
}

void Statement::finalize() {
  if (!object_) return;
  lua_State* L = object_.state();
  {
    StackGuard guard(L);
    object_.begin("finalize");
    // Finalising never fails the caller; a statement whose database closed is already empty.
    lua_pcall(L, 1, 0, 0);
  }
  object_.release();
}

std::vector<std::vector<Value>> Statement::gatherArrayOfArray() {
  std::vector<std::vector<Value>> rows;
  while (next()) rows.push_back(current_);
  return rows;
}

ValueMap Statement::gatherMap() {
  ValueMap map;
  while (next())
    if (current_.size() >= 2) map[current_[0]] = current_[1];
  return map;
}

// --- KxSQLiteDatabase

KxSQLiteDatabase::KxSQLiteDatabase(lua_State* L, const std::string& path, OpenMode mode) : path_(path) {
  StackGuard guard(L);
  pushHostFunction(L, "KxSQLiteDatabase", "open");
  lua::pushText(L, path);
  lua_pushstring(L, modeName(mode));
  lua::protectedCall(L, 2, 1);
  if (!lua_isuserdata(L, -1)) throw ScriptError("the host's KxSQLiteDatabase gave no database for " + path);
  object_ = HostObject(L, -1, kDatabaseKind);
}

KxSQLiteDatabase KxSQLiteDatabase::adopt(lua_State* L, int index, const std::string& path) {
  if (!lua_isuserdata(L, index)) throw ScriptError("the host gave no database for " + path);
  return KxSQLiteDatabase(HostObject(L, index, kDatabaseKind), path);
}

KxSQLiteDatabase::~KxSQLiteDatabase() {
  try {
    close();
  } catch (...) {
  }
}

void KxSQLiteDatabase::close() {
  if (!object_) return;
  lua_State* L = object_.state();
  {
    StackGuard guard(L);
    object_.begin("close");
    object_.call(0, 0);
  }
  object_.release();
}

bool KxSQLiteDatabase::readsPrivateCopy() const {
  StackGuard guard(state());
  object_.begin("readsPrivateCopy");
  object_.call(0, 1);
  return lua_toboolean(state(), -1) != 0;
}

void KxSQLiteDatabase::execValues(std::string_view sql, const std::vector<Value>& values) {
  if (values.empty()) {
    // One statement, stepped to its end: the face runs text without values as a script.
    Statement statement = prepareOrRaise(sql);
    while (statement.next()) {
    }
    return;
  }
  StackGuard guard(state());
  object_.begin("exec");
  lua::pushText(state(), sql);
  pushValues(state(), values);
  object_.call(1 + static_cast<int>(values.size()), 0);
}

void KxSQLiteDatabase::execScript(std::string_view sql) {
  StackGuard guard(state());
  object_.begin("exec");
  lua::pushText(state(), sql);
  object_.call(1, 0);
}

Statement KxSQLiteDatabase::prepare(std::string_view sql) {
  lua_State* L = state();
  StackGuard guard(L);
  object_.begin("prepare");
  lua::pushText(L, sql);
  object_.call(1, 1);
  if (!lua_isuserdata(L, -1)) return Statement();
  return Statement(HostObject(L, -1, kStatementKind), std::string(sql));
}

Statement KxSQLiteDatabase::prepareOrRaise(std::string_view sql) {
  Statement statement = prepare(sql);
  if (!statement) {
    const std::string message = "failed to prepare a statement for " + std::string(sql) + ": " + lastError();
    if (auto failure = lastFailure()) throw DatabaseError(failure->code(), message);
    throw DatabaseError(sqliteCode::kError, message);
  }
  return statement;
}

std::string KxSQLiteDatabase::lastError() const {
  StackGuard guard(state());
  object_.begin("lastError");
  object_.call(0, 1);
  return lua::toText(state(), -1);
}

std::optional<DatabaseError> KxSQLiteDatabase::lastFailure() const {
  lua_State* L = state();
  StackGuard guard(L);
  object_.begin("lastFailure");
  object_.call(0, 2);
  if (!lua_isnumber(L, -2)) return std::nullopt;
  return DatabaseError(static_cast<int>(lua_tonumber(L, -2)), lua::toText(L, -1));
}

void KxSQLiteDatabase::forgetLastFailure() {
  StackGuard guard(state());
  object_.begin("forgetLastFailure");
  object_.call(0, 0);
}

bool KxSQLiteDatabase::inTransaction() const {
  StackGuard guard(state());
  object_.begin("inTransaction");
  object_.call(0, 1);
  return lua_toboolean(state(), -1) != 0;
}

std::int64_t KxSQLiteDatabase::changes() const {
  StackGuard guard(state());
  object_.begin("changes");
  object_.call(0, 1);
  return static_cast<std::int64_t>(lua_tonumber(state(), -1));
}

std::vector<Value> KxSQLiteDatabase::gatherArray(std::string_view sql) {
  std::vector<Value> values;
  Statement statement = prepareOrRaise(sql);
  while (statement.next()) values.push_back(statement.columnCount() > 0 ? statement.columnValue(0) : Value());
  return values;
}

std::vector<std::vector<Value>> KxSQLiteDatabase::gatherArrayOfArray(std::string_view sql) {
  return prepareOrRaise(sql).gatherArrayOfArray();
}

ValueMap KxSQLiteDatabase::gatherMap(std::string_view sql) { return prepareOrRaise(sql).gatherMap(); }

std::optional<Row> KxSQLiteDatabase::firstRow(std::string_view sql, const std::vector<Value>& values) {
  Statement statement = prepareOrRaise(sql);
  if (!values.empty()) statement.bindByPosition(values);
  return statement.step();
}

void KxSQLiteDatabase::mapSQLQuery(const std::function<void(const Row&)>& fn, std::string_view sql) {
  Statement statement = prepareOrRaise(sql);
  Row row;
  while (statement.step(row)) fn(row);
}

// --- Transaction, Savepoint

Transaction::Transaction(KxSQLiteDatabase& db, std::string_view begin) : db_(db) {
  db_.exec(begin);
  db_.forgetLastFailure();
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
  }
}

void Transaction::commit() {
  raiseIfRolledBack(db_);
  db_.exec("COMMIT");
  open_ = false;
}

void Transaction::raiseIfRolledBack(KxSQLiteDatabase& db) {
  if (!db.isOpen() || db.inTransaction()) return;
  if (auto cause = db.lastFailure()) throw *cause;
  throw DatabaseError(4 /* SQLITE_ABORT */, "the transaction was rolled back by SQLite");
}

namespace {
std::string quotedName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}
}  // namespace

Savepoint::Savepoint(KxSQLiteDatabase& db, std::string_view name) : db_(db), name_(quotedName(name)) {
  db_.exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK TO " + name_);
    db_.exec("RELEASE " + name_);
  } catch (...) {
  }
}

void Savepoint::release() {
  Transaction::raiseIfRolledBack(db_);
  db_.exec("RELEASE " + name_);
  open_ = false;
}

}  // namespace varnholt::client
