#pragma once
// One write transaction on a database (and savepoints inside one): begun when made,
// committed by commit(), rolled back when left without a commit (a failed rollback is
// ignored: the error that brought us here is the one to report, and closing the handle
// ends the transaction anyway).
#include <string>
#include <string_view>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::host {

class Transaction {
 public:
  // `begin` is "BEGIN" or "BEGIN IMMEDIATE". Raises what beginning raises.
  explicit Transaction(KxSQLiteDatabase& db, std::string_view begin = "BEGIN") : db_(db) {
    db_.exec(begin);
    db_.forgetLastFailure();
  }
  ~Transaction() {
    if (!open_) return;
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Raises what committing raises, or, when SQLite already rolled the transaction back
  // after an error (a full disk, I/O), the error that made it do so.
  void commit() {
    raiseIfRolledBack(db_);
    db_.exec("COMMIT");
    open_ = false;
  }

  // Raises the error that ended the transaction when SQLite rolled it back on its own.
  static void raiseIfRolledBack(KxSQLiteDatabase& db) {
    if (!db.handle() || !sqlite3_get_autocommit(db.handle())) return;
    if (auto cause = db.lastFailure()) throw *cause;
    throw DatabaseError(SQLITE_ABORT, "the transaction was rolled back by SQLite");
  }

 private:
  KxSQLiteDatabase& db_;
  bool open_ = true;
};

// A savepoint inside the open transaction: released by release(), rolled back to (and
// released) when left without one, so its writes go and the transaction goes on.
class Savepoint {
 public:
  // Raises what opening the savepoint raises.
  Savepoint(KxSQLiteDatabase& db, std::string_view name) : db_(db), name_(quoted(name)) {
    db_.exec("SAVEPOINT " + name_);
  }
  ~Savepoint() {
    if (!open_) return;
    try {
      db_.exec("ROLLBACK TO " + name_);
      db_.exec("RELEASE " + name_);
    } catch (...) {
    }
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  void release() {
    Transaction::raiseIfRolledBack(db_);
    db_.exec("RELEASE " + name_);
    open_ = false;
  }

 private:
  static std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + '"';
  }

  KxSQLiteDatabase& db_;
  std::string name_;
  bool open_ = true;
};

}  // namespace varnholt::host
