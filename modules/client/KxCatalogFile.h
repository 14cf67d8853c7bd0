#pragma once
// The host catalog's file service and catalog worker as the toolkit calls them
// (KxCatalogFile, KxCatalogFile_worker). Handles are closed and statements finalised on
// every path, also when the function raises.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::client::KxCatalogFile {

// True when the host made an empty catalog of its full schema at `path` (unfinished).
bool createAtPath(lua_State* L, const std::string& path);
// The host's claim on a destination (claimDestination): made with its empty catalog,
// marked unfinished, and held until release() or destruction; while it is held no other
// conversion writes there. Empty, with problem() a line for a person, when the host
// could not claim the path (nothing is then touched).
class DestinationClaim {
 public:
  DestinationClaim(lua_State* L, const std::string& path);
  ~DestinationClaim() { release(); }
  DestinationClaim(const DestinationClaim&) = delete;
  DestinationClaim& operator=(const DestinationClaim&) = delete;

  explicit operator bool() const { return static_cast<bool>(claim_); }
  const std::string& problem() const { return problem_; }
  // Gives the destination up. Never raises; safe to call twice.
  void release();

 private:
  Ref claim_;
  std::string problem_;
};

// Marks the catalog finished and makes it durable. Raises what the host raises.
void markFinished(lua_State* L, const std::string& path);
// The catalog at `path` opened for writing with the host's settings. Raises when it cannot.
KxSQLiteDatabase openForWriting(lua_State* L, const std::string& path);

template <class Fn>
auto runWithCatalogSessionAtPath(lua_State* L, const std::string& path, Fn&& fn) {
  KxSQLiteDatabase db = openForWriting(L, path);
  return fn(db);
}

// fn(db) inside one "BEGIN IMMEDIATE" transaction on the catalog, committed when fn
// returns, rolled back when it raises.
template <class Fn>
auto runWithCatalogTransactionAtPath(lua_State* L, std::string_view name, const std::string& path, Fn&& fn) {
  KxSQLiteDatabase db = openForWriting(L, path);
  Transaction transaction = [&] {
    try {
      return Transaction(db, "BEGIN IMMEDIATE");
    } catch (const DatabaseError& e) {
      throw DatabaseError(e.code(), "cannot begin transaction " + std::string(name) + ": " + e.what());
    }
  }();
  if constexpr (std::is_void_v<decltype(fn(db))>) {
    fn(db);
    transaction.commit();
  } else {
    auto result = fn(db);
    transaction.commit();
    return result;
  }
}

}  // namespace varnholt::client::KxCatalogFile

namespace varnholt::client::KxCatalogFile_worker {

// Opens the catalog at `path` with `mode`, calls fn(db), closes it, and returns fn's
// result. Raises what opening or fn raised.
template <class Fn>
auto openRunAndClose(lua_State* L, const std::string& path, OpenMode mode, Fn&& fn) {
  KxSQLiteDatabase db(L, path, mode);
  return fn(db);
}

// The same with two catalogs, opened in order and closed in the same order.
template <class Fn>
auto openTwoRunAndClose(lua_State* L, const std::string& path1, OpenMode mode1, const std::string& path2,
                        OpenMode mode2, Fn&& fn) {
  KxSQLiteDatabase first(L, path1, mode1);
  KxSQLiteDatabase second(L, path2, mode2);
  CloseInOrder closer(first, second);
  return fn(first, second);
}

// The first row of the query, or nothing. Raises on an SQL error.
inline std::optional<Row> getFirstRow(KxSQLiteDatabase& db, std::string_view sql,
                                      const std::vector<Value>& values = {}) {
  return db.firstRow(sql, values);
}

// Steps every row in query order, calls fn(row), then finalises the statement (also on error).
template <class Fn>
void iterateThenFinalizeStatement(Statement& statement, Fn&& fn) {
  struct Finalizer {
    Statement& s;
    ~Finalizer() { s.finalize(); }
  } finalizer{statement};
  Row row;
  while (statement.step(row)) fn(static_cast<const Row&>(row));
}

// A prepared statement run once per call with the values bound by position.
class DBUpdater {
 public:
  explicit DBUpdater(Statement statement) : statement_(std::move(statement)) {}
  void run(const std::vector<Value>& values) { statement_.run(values); }
  template <class... A>
  void operator()(const A&... values) {
    run(std::vector<Value>{Value(values)...});
  }
  void finalize() { statement_.finalize(); }

 private:
  Statement statement_;
};

// Prepares `sql` on db; raises "failed to prepare a statement for <sql>" when it cannot.
inline DBUpdater makeDBUpdater(KxSQLiteDatabase& db, std::string_view sql) { return DBUpdater(db.prepareOrRaise(sql)); }

// The entity counter of a host catalog, read when this is made: nextID() returns the
// counter's value and advances it; setCounter(v) stores v as the catalog's counter and
// says whether that worked (a fault of the database is raised instead).
struct LocalIDIter {
  std::function<std::int64_t()> nextID;
  std::function<bool(std::int64_t)> setCounter;
};
// Raises when the catalog cannot be opened or has no counter.
LocalIDIter getLocalIDIterAndUpdater(lua_State* L, const std::string& catalogPath);

}  // namespace varnholt::client::KxCatalogFile_worker
