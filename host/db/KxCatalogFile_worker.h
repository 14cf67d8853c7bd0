#pragma once
// The host's catalog worker: open-run-close operations, row and statement helpers, and
// the entity counter of a host catalog. Handles are closed and statements finalised on
// every path, also when the function raises.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::host::KxCatalogFile_worker {

// Opens the catalog at `path` with `mode` (OpenMode::readOnly for an organizer catalog),
// calls fn(db), closes it, and returns fn's result. Raises what opening or fn raised.
template <class Fn>
auto openRunAndClose(const std::string& path, OpenMode mode, Fn&& fn) {
  KxSQLiteDatabase db(path, mode);
  return fn(db);  // ~KxSQLiteDatabase closes, also when fn throws
}

// The same with two catalogs, opened in order and closed in the same order; fn(first,
// second). When the second cannot be opened, the first is closed before the error leaves.
template <class Fn>
auto openTwoRunAndClose(const std::string& path1, OpenMode mode1, const std::string& path2, OpenMode mode2, Fn&& fn) {
  KxSQLiteDatabase first(path1, mode1);
  KxSQLiteDatabase second(path2, mode2);
  struct Closer {
    KxSQLiteDatabase& first;
    KxSQLiteDatabase& second;
    ~Closer() {
      first.close();
      second.close();
    }
  } closer{first, second};
  return fn(first, second);
}

// The first row of the query, or nothing. Raises on an SQL error.
std::optional<Row> getFirstRow(KxSQLiteDatabase& db, std::string_view sql, const std::vector<Value>& values = {});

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
  void run(const std::vector<Value>& values);
  template <class... A>
  void operator()(const A&... values) {
    run(std::vector<Value>{Value(values)...});
  }
  void finalize() { statement_.finalize(); }

 private:
  Statement statement_;
};

// Prepares `sql` on db; raises "failed to prepare a statement for <sql>" when it cannot.
DBUpdater makeDBUpdater(KxSQLiteDatabase& db, std::string_view sql);

// The entity counter of a host catalog, read when this is made: nextID() returns the
// counter's value and advances it (so identifiers increase from the stored counter);
// setCounter(v) stores v as the catalog's counter and says whether that worked; a fault
// of the database (isDatabaseFault) is raised instead, so its cause is not lost.
struct LocalIDIter {
  std::function<std::int64_t()> nextID;
  std::function<bool(std::int64_t)> setCounter;
};
// Raises when the catalog cannot be opened or has no counter.
LocalIDIter getLocalIDIterAndUpdater(const std::string& catalogPath);

}  // namespace varnholt::host::KxCatalogFile_worker
