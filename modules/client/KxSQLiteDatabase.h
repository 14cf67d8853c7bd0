#pragma once
// The host's database service as the toolkit's C++ sees it: C++ types over the script
// faces KxSQLiteDatabase(path, mode), database:exec/prepare/gather*/close and
// statement:bindByPosition/next/step/reset/finalize. Each crossing is one protected call
// of a function looked up once per script state. Errors are ScriptError with the
// host's message; an error SQLite reported is a DatabaseError with its code. A database
// and its statements belong to the thread of their script state.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/KxRow.h"
#include "modules/client/KxHostCall.h"

namespace varnholt::client {

// SQLite's primary result codes that the toolkit tells apart.
namespace sqliteCode {
inline constexpr int kError = 1, kBusy = 5, kLocked = 6, kNoMem = 7, kReadOnly = 8, kIOErr = 10, kCorrupt = 11,
                     kFull = 13, kCantOpen = 14, kTooBig = 18, kConstraint = 19, kMismatch = 20, kAuth = 23,
                     kRange = 25, kNotADB = 26;
}

// An error SQLite reported (I/O, disk full, read only, malformed, a statement it refused):
// never a fault of one image or row, so a run that meets one fails as a whole. `code` is
// SQLite's extended result code.
class DatabaseError : public ScriptError {
 public:
  DatabaseError(int code, const std::string& message) : ScriptError(message), code_(code) {}
  int code() const { return code_; }
  int primaryCode() const { return code_ & 0xff; }

 private:
  int code_;
};

// SQLite's English text for a result code, as sqlite3_errstr gives it.
std::string sqliteErrorString(int code);

// Whether `e` is an error of the database as a whole, which fails a run, rather than one
// about the values of a single row (a constraint, a type mismatch, a value too large),
// which may skip that row.
bool isDatabaseFault(const std::exception& e);

using kx::Row;
using kx::ValueLess;
using kx::ValueMap;

enum class OpenMode {
  readWriteCreate,  // creates the file when missing
  readWrite,        // the file must exist
  // Never writes to the file or beside it (the organizer catalog): the host reads a
  // database in WAL mode, or with a journal beside it, from a private copy.
  readOnly,
};

// How a host error is matched with the object's last failure.
enum class FailureMatch {
  whole,     // the error is the failure's text (a database's or a statement's own call)
  contained  // the error holds it (a session's or an image's call, which says what it did)
};
// Calls the function below `nargs` arguments (self among them) in protected mode with
// `nresults` results. A host error becomes a DatabaseError with SQLite's code when the
// object's lastFailure() (a method of `kind`) names it, else stays a ScriptError; a host
// whose object has no lastFailure tells no database fault apart.
void callNamingDatabaseFaults(const Ref& object, std::string_view kind, int nargs, int nresults, FailureMatch match);

// A host object held in the registry of its state (a database or a statement).
class HostObject {
 public:
  HostObject() = default;
  HostObject(lua_State* L, int index, const char* kind) : L_(L), ref_(L, index), kind_(kind) {}
  explicit operator bool() const { return static_cast<bool>(ref_); }
  lua_State* state() const { return L_; }
  // Pushes the host's object, for the host services that take one.   [-0, +1]
  void push() const { ref_.push(); }
  // Calls method(self, pushed arguments...) with `nargs` arguments above the pushed
  // function and self (see begin()); leaves `nresults` results. A host error becomes a
  // DatabaseError when the object's lastFailure() names it, else a ScriptError.
  void begin(std::string_view method) const;
  void call(int nargs, int nresults) const;
  void release() { ref_ = Ref(); }

 private:
  lua_State* L_ = nullptr;
  Ref ref_;
  const char* kind_ = "";
};

// A prepared statement; finalised by finalize() or on destruction. Empty when SQLite refused it.
// Closing its database finalises it too: afterwards it is empty and using it raises.
class Statement {
 public:
  Statement() = default;
  Statement(HostObject object, std::string sql) : object_(std::move(object)), sql_(std::move(sql)) {}
  ~Statement() { finalize(); }
  Statement(Statement&& other) noexcept = default;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return static_cast<bool>(object_); }
  const std::string& sql() const { return sql_; }

  // Binds the values to parameters 1, 2, ... in order; a null value binds NULL.
  void bindByPosition(const std::vector<Value>& values);
  template <class... A>
  void bind(const A&... values) {
    bindByPosition(std::vector<Value>{Value(values)...});
  }
  // Binds the values, steps the statement to its end and resets it (one crossing).
  void run(const std::vector<Value>& values);
  // Binds one integer to parameter `position` (from 1), leaving the others as they are.
  void bindInteger(int position, std::int64_t value);
  // The next row, or nothing at the end. Raises ScriptError on an SQLite error.
  std::optional<Row> step();
  // Same, reusing `row`'s storage; false at the end.
  bool step(Row& row);
  // Advances to the next row, read with the column functions below; false at the end.
  bool next();
  // The current row's columns, by position from 0, after next() answered true.
  int columnCount() const { return static_cast<int>(current_.size()); }
  // The index of the column with this alias, or -1.
  int columnIndex(std::string_view alias) const;
  bool columnIsNull(int i) const { return current_.at(i).isNull(); }
  bool columnIsInteger(int i) const { return current_.at(i).isInteger(); }
  bool columnIsText(int i) const { return current_.at(i).isText(); }
  std::int64_t columnInteger(int i) const;
  // Text of a text column (numbers as SQLite writes them); valid until the next next(),
  // step(), reset() or finalize().
  std::string_view columnText(int i) const;
  const Value& columnValue(int i) const { return current_.at(i); }
  // Ready to run again with the same parameters (reset() also clears them).
  void rewind();
  void reset();
  void finalize();

  // All rows, each a list of column values in select order.
  std::vector<std::vector<Value>> gatherArrayOfArray();
  // The map from the first column to the second over all rows.
  ValueMap gatherMap();

 private:
  const Row::Names& names() const;
  HostObject object_;
  std::string sql_;
  std::vector<Value> current_;
  mutable std::string scratch_;
  mutable Row::Names names_;
};

class KxSQLiteDatabase {
 public:
  // Opens the file through the host's KxSQLiteDatabase(path, mode) (":memory:" gives a
  // private database). Raises ScriptError when it cannot.
  KxSQLiteDatabase(lua_State* L, const std::string& path, OpenMode mode = OpenMode::readWriteCreate);
  // The database object at `index` of L's stack, as another host service handed it out.
  static KxSQLiteDatabase adopt(lua_State* L, int index, const std::string& path);
  ~KxSQLiteDatabase();
  KxSQLiteDatabase(KxSQLiteDatabase&& other) noexcept = default;
  KxSQLiteDatabase& operator=(KxSQLiteDatabase&&) = delete;
  KxSQLiteDatabase(const KxSQLiteDatabase&) = delete;
  KxSQLiteDatabase& operator=(const KxSQLiteDatabase&) = delete;

  lua_State* state() const { return object_.state(); }
  // Pushes the host's database object, for the host services that take one.   [-0, +1]
  void push() const { object_.push(); }
  const std::string& path() const { return path_; }
  bool isOpen() const { return static_cast<bool>(object_); }
  // Whether reads go to a private copy (read-only mode on a WAL file or one with a journal).
  bool readsPrivateCopy() const;

  // Runs one statement with the values bound, stepping it to the end. Raises DatabaseError.
  void execValues(std::string_view sql, const std::vector<Value>& values);
  template <class... A>
  void exec(std::string_view sql, const A&... values) {
    if constexpr (sizeof...(A) == 0) execScript(sql);
    else execValues(sql, std::vector<Value>{Value(values)...});
  }
  // Runs several statements without values (a schema script). Raises ScriptError.
  void execScript(std::string_view sql);

  // A prepared statement, or an empty one when SQLite refused the SQL (see lastError()).
  Statement prepare(std::string_view sql);
  // Like prepare, but raises "failed to prepare a statement for <sql>" with SQLite's message.
  Statement prepareOrRaise(std::string_view sql);
  std::string lastError() const;
  // The error of the last statement that failed on this handle, if any.
  std::optional<DatabaseError> lastFailure() const;
  void forgetLastFailure();
  // Whether a transaction is open (SQLite ends one itself after some errors).
  bool inTransaction() const;
  // Rows changed by the last statement.
  std::int64_t changes() const;

  std::vector<Value> gatherArray(std::string_view sql);  // first column of every row
  std::vector<std::vector<Value>> gatherArrayOfArray(std::string_view sql);
  ValueMap gatherMap(std::string_view sql);
  std::optional<Row> firstRow(std::string_view sql, const std::vector<Value>& values = {});
  void mapSQLQuery(const std::function<void(const Row&)>& fn, std::string_view sql);
  template <class T, class Fn>
  T reduceSQLQuery(T initial, Fn&& fn, std::string_view sql) {
    mapSQLQuery([&](const Row& row) { initial = fn(std::move(initial), row); }, sql);
    return initial;
  }

  // Closes the database, finalising statements still open (they become empty). Safe to call twice.
  void close();

 private:
  KxSQLiteDatabase(HostObject object, std::string path) : object_(std::move(object)), path_(std::move(path)) {}
  HostObject object_;
  std::string path_;
};

// Closes two databases in this order when it goes out of scope, whatever happened: a
// destructor must not raise, so what closing raises is dropped (the error that brought
// us here, if any, is the one to report).
class CloseInOrder {
 public:
  CloseInOrder(KxSQLiteDatabase& first, KxSQLiteDatabase& second) : first_(first), second_(second) {}
  ~CloseInOrder() {
    closeQuietly(first_);
    closeQuietly(second_);
  }
  CloseInOrder(const CloseInOrder&) = delete;
  CloseInOrder& operator=(const CloseInOrder&) = delete;

 private:
  static void closeQuietly(KxSQLiteDatabase& db) noexcept {
    try {
      db.close();
    } catch (...) {
    }
  }
  KxSQLiteDatabase& first_;
  KxSQLiteDatabase& second_;
};

// One write transaction on a database (and savepoints inside one): begun when made,
// committed by commit(), rolled back when left without a commit (a failed rollback is
// ignored: the error that brought us here is the one to report).
class Transaction {
 public:
  // `begin` is "BEGIN" or "BEGIN IMMEDIATE". Raises what beginning raises.
  explicit Transaction(KxSQLiteDatabase& db, std::string_view begin = "BEGIN");
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Raises what committing raises, or, when SQLite already rolled the transaction back
  // after an error (a full disk, I/O), the error that made it do so.
  void commit();
  // Raises the error that ended the transaction when SQLite rolled it back on its own.
  static void raiseIfRolledBack(KxSQLiteDatabase& db);

 private:
  KxSQLiteDatabase& db_;
  bool open_ = true;
};

// A savepoint inside the open transaction: released by release(), rolled back to (and
// released) when left without one, so its writes go and the transaction goes on.
class Savepoint {
 public:
  Savepoint(KxSQLiteDatabase& db, std::string_view name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release();

 private:
  KxSQLiteDatabase& db_;
  std::string name_;
  bool open_ = true;
};

}  // namespace varnholt::client
