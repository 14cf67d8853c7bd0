#pragma once
// One write transaction on a database: begun when made, committed by commit(), rolled
// back when left without a commit (a failed rollback is ignored: the error that brought
// us here is the one to report, and closing the handle ends the transaction anyway).
#include <string_view>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::host {

class Transaction {
 public:
  // `begin` is "BEGIN" or "BEGIN IMMEDIATE". Raises what beginning raises.
  explicit Transaction(KxSQLiteDatabase& db, std::string_view begin = "BEGIN") : db_(db) { db_.exec(begin); }
  ~Transaction() {
    if (!open_) return;
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    db_.exec("COMMIT");
    open_ = false;
  }

 private:
  KxSQLiteDatabase& db_;
  bool open_ = true;
};

}  // namespace varnholt::host
