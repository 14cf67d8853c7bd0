#pragma once
// The host's database service: thin classes over the SQLite C API. Errors are
// ScriptError carrying SQLite's message and the statement text. A database and its
// statements belong to one thread.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files/KxFileUtils.h"
#include "host/files/KxOwnedFolder.h"
#include "host/script/ScriptError.h"
#include "host/script/Value.h"
#include "kernel/KxRow.h"

namespace varnholt::host {

// An error SQLite reported (I/O, disk full, read only, malformed, a statement it refused):
// never a fault of one image or row, so a run that meets one fails as a whole. `code` is
// SQLite's extended result code.
class DatabaseError : public ScriptError {
 public:
  DatabaseError(int code, const std::string& message) : ScriptError(message), code_(code) {}
  int code() const { return code_; }
  // SQLite's primary result code (SQLITE_FULL, SQLITE_CORRUPT, ...).
  int primaryCode() const { return code_ & 0xff; }

 private:
  int code_;
};

// Whether `e` is an error of the database as a whole, which fails a run, rather than one
// about the values of a single row (a constraint, a type mismatch, a value too large),
// which may skip that row.
bool isDatabaseFault(const std::exception& e);

using kx::Row;
using kx::ValueLess;
using kx::ValueMap;

// The connection a statement belongs to; its handle becomes null when the database closes,
// so a statement that outlives its database never touches freed memory.
struct Connection {
  sqlite3* db = nullptr;
  // The text of the last failed statement: SQLite ends a transaction itself after some
  // errors (a full disk, I/O), and the COMMIT that follows says only that none is active.
  std::optional<DatabaseError> lastFailure;
};

// A prepared statement; finalised by finalize() or on destruction. Empty when SQLite refused it.
// Closing its database finalises it too: afterwards it is empty and using it raises.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::string sql);
  Statement(std::shared_ptr<Connection> connection, sqlite3_stmt* stmt, std::string sql);
  ~Statement() { finalize(); }
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return live(); }
  const std::string& sql() const { return sql_; }
  sqlite3_stmt* handle() const { return live() ? stmt_ : nullptr; }

  // Binds the values to parameters 1, 2, ... in order; a null value binds NULL.
  void bindByPosition(const std::vector<Value>& values);
  template <class... A>
  void bind(const A&... values) {
    bindByPosition(std::vector<Value>{Value(values)...});
  }
  // Binds one integer to parameter `position` (from 1), leaving the others as they are.
  void bindInteger(int position, std::int64_t value);
  // The next row, or nothing at the end. Raises ScriptError on an SQLite error.
  std::optional<Row> step();
  // Same, reusing `row`'s storage; false at the end.
  bool step(Row& row);
  // Advances to the next row without copying it out (read it with the column functions
  // below); false at the end. Raises ScriptError on an SQLite error.
  bool next();
  // The current row's columns, by position from 0, after next() answered true.
  int columnCount() const;
  // The index of the column with this alias, or -1.
  int columnIndex(std::string_view alias) const;
  bool columnIsNull(int i) const;
  bool columnIsInteger(int i) const;
  bool columnIsText(int i) const;
  std::int64_t columnInteger(int i) const;
  // Text of a text column (other kinds converted as SQLite does); valid until the next
  // next(), step(), reset() or finalize().
  std::string_view columnText(int i) const;
  Value columnValue(int i) const;
  // Ready to run again with the same parameters (reset() also clears them).
  void rewind();
  void reset();
  void finalize();

  // All rows, each a list of column values in select order.
  std::vector<std::vector<Value>> gatherArrayOfArray();
  // The map from the first column to the second over all rows.
  ValueMap gatherMap();

 private:
  [[noreturn]] void fail(int rc) const;
  bool live() const { return stmt_ != nullptr && (!connection_ || connection_->db != nullptr); }
  sqlite3_stmt* checked(const char* what) const;

  sqlite3* db_ = nullptr;
  std::shared_ptr<Connection> connection_;  // null for a statement made from a bare handle
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  std::shared_ptr<const std::vector<std::string>> names_;
};

// The name of the private copies' folders (in TMPDIR) begins with this.
inline constexpr const char* kPrivateCopyPrefix = "varnholt-ro-";

enum class OpenMode {
  readWriteCreate,  // creates the file when missing
  readWrite,        // the file must exist
  // Never writes to the file or beside it (the organizer catalog): a database in WAL mode,
  // or with a journal beside it, is read from a private copy in a temporary folder
  // (removed on close), refused with "database is locked" while another process writes
  // it; otherwise the file is opened read only. Writes through the handle fail.
  readOnly,
};

struct SourceSnapshotState;

class KxSQLiteDatabase {
 public:
  // Opens the file (":memory:" gives a private database). The path is a file name, never
  // read as a URI. Raises ScriptError when it cannot, or when the path is pinned and
  // names another file now (pinFile).
  explicit KxSQLiteDatabase(const std::string& path, OpenMode mode = OpenMode::readWriteCreate);
  ~KxSQLiteDatabase();
  KxSQLiteDatabase(KxSQLiteDatabase&& other) noexcept;
  KxSQLiteDatabase& operator=(KxSQLiteDatabase&&) = delete;
  KxSQLiteDatabase(const KxSQLiteDatabase&) = delete;
  KxSQLiteDatabase& operator=(const KxSQLiteDatabase&) = delete;

  const std::string& path() const { return path_; }
  bool isOpen() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  // Whether reads go to a private copy (read-only mode on a WAL file or one with a journal).
  bool readsPrivateCopy() const { return privateCopy_.has_value(); }
  // Closes the database and hands its private copy over to the caller (the file
  // "catalog" in the folder); nothing when it read none.
  std::optional<KxOwnedFolder> takePrivateCopy();

  // Runs one statement with the values bound, stepping it to the end. Raises DatabaseError.
  void execValues(std::string_view sql, const std::vector<Value>& values);
  template <class... A>
  void exec(std::string_view sql, const A&... values) {
    execValues(sql, std::vector<Value>{Value(values)...});
  }
  // Runs several statements without values (a schema script). Raises ScriptError.
  void execScript(std::string_view sql);

  // A prepared statement, or an empty one when SQLite refused the SQL (see lastError()).
  Statement prepare(std::string_view sql);
  // Like prepare, but raises "failed to prepare a statement for <sql>" with SQLite's message.
  Statement prepareOrRaise(std::string_view sql);
  std::string lastError() const;
  // The error of the last statement that failed on this handle (see Connection), if any;
  // forgetLastFailure() drops it.
  std::optional<DatabaseError> lastFailure() const;
  void forgetLastFailure();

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

  // Statements on this handle stop (DatabaseError, SQLITE_INTERRUPT) within a few
  // thousand steps once `*flag` reads true; null stops watching. The flag must outlive
  // the handle. For a snapshot's handle it takes the place of the snapshot's cancel flag.
  void interruptWhen(const std::atomic<bool>* flag);

  // Closes the database, finalising statements still open (they become empty). Safe to call twice.
  void close();

 private:
  void checkPinnedIdentity(const std::string& path);
  void openSnapshot();

  std::string path_;
  sqlite3* db_ = nullptr;
  std::shared_ptr<Connection> connection_;
  std::optional<KxOwnedFolder> privateCopy_;  // read-only mode: the temporary folder of the copy
  std::shared_ptr<SourceSnapshotState> snapshot_;  // read-only mode on a path with a snapshot
  std::int64_t dataVersion_ = -1;  // at the open of a snapshot read in place
};

// The key by which this process knows a file: its absolute, normalised path.
std::string absolutePathKey(const std::string& path);

// Ties `path` to one file for this process: until unpinFile, every open of `path` (any
// spelling of the same absolute path) raises unless it reaches the file with `identity`.
// A run pins the catalog it created, so no step writes to a file that took its name.
void pinFile(const std::string& path, const KxFileUtils::FileIdentity& identity);
void unpinFile(const std::string& path);

// The text of SQLite's error for `db`, with the statement it concerns. A full disk is
// told as such, with the database file that could not be written.
std::string sqliteErrorText(sqlite3* db, int rc, std::string_view sql);

}  // namespace varnholt::host
