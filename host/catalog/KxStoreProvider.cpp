/*
 * Runs catalog work over one SQLite connection, which the store owns and its session borrows.
 * Scope objects bracket that work: a constructor begins a read transaction, a write transaction or
 * a savepoint, and a destructor ends whatever was not committed. Write scopes tell the session
 * when a transaction begins and ends, since it hands out identifiers from a reserved block that is
 * valid only inside that transaction. The scopes share inSession_ and transactionDepth_, which
 * decide whether a new one may open and whether it nests.
 */
#include "host/catalog/KxStoreProvider.h"

#include <atomic>

#include "host/catalog/KxCatalogFile.h"
#include "host/app/TnLogger.h"

namespace varnholt::host {
namespace {

// Incremented before use, so the first transaction gets 1 and 0 stays free to mean that none is
// open.
std::atomic<std::uint64_t> gTransactionSerial{0};
// Counter ids are taken in blocks so a batch of images costs one counter update.
constexpr std::int64_t kReserveBlock = 64;

}  // namespace

// A name makes the session join a transaction the caller has already begun; no BEGIN is issued
// here.
KxStoreSession::KxStoreSession(KxSQLiteDatabase& db, std::string transactionName) : db_(db) {
  if (!transactionName.empty()) beganTransaction(std::move(transactionName));
}

KxStoreSession::~KxStoreSession() = default;

// Statements are shared by SQL text, so a forEachRow callback must not run the same SQL on this
// session: that would rewind the outer loop. The reset comes before binding because SQLite refuses
// to bind a statement in mid-run, and bindings survive a reset, so they are cleared separately.
Statement& KxStoreSession::prepared(std::string_view sql, const std::vector<Value>& values) {
  auto it = statements_.find(std::string(sql));
  if (it == statements_.end()) it = statements_.emplace(std::string(sql), db_.prepareOrRaise(sql)).first;
  Statement& s = it->second;
  s.reset();
  sqlite3_clear_bindings(s.handle());
  s.bindByPosition(values);
  return s;
}

std::vector<Value> KxStoreSession::gatherArrayViaSQL(std::string_view sql, const std::vector<Value>& values) {
  std::vector<Value> out;
  forEachRow(sql, values, [&](const Row& row) { out.push_back(row.size() ? row.at(0) : Value()); });
  return out;
}

void KxStoreSession::run(std::string_view sql, const std::vector<Value>& values) {
  forEachRow(sql, values, [](const Row&) {});
}

std::optional<Row> KxStoreSession::firstRow(std::string_view sql, const std::vector<Value>& values) {
  Statement& s = prepared(sql, values);
  std::optional<Row> row;
  try {
    row = s.step();
  } catch (...) {
    s.reset();
    throw;
  }
  s.reset();
  return row;
}

// With the counter at 100, the update returns 164: the block is [100, 164), this call gives 100,
// and the next 63 calls need no SQL.
std::int64_t KxStoreSession::nextLocalID() {
  if (transactionSerial_ == 0) throw ScriptError("fresh identifiers need a write transaction");
  if (reservedNext_ == reservedEnd_) {
    auto row = firstRow("UPDATE KxEntityCounter SET value = value + ? WHERE id_local = 1 RETURNING value",
                        {kReserveBlock});
    auto end = row ? row->at(0).integer() : std::nullopt;
    if (!end) throw ScriptError("catalog has no entity counter: " + db_.path());
    reservedEnd_ = *end;
    reservedNext_ = *end - kReserveBlock;
  }
  return reservedNext_++;
}

void KxStoreSession::beganTransaction(std::string name) {
  transactionName_ = std::move(name);
  transactionSerial_ = ++gTransactionSerial;
  reservedNext_ = reservedEnd_ = 0;
}

// Must run before COMMIT so that its update belongs to the transaction. If 100 to 102 were used
// from [100, 164), the counter goes from 164 back to 103.
void KxStoreSession::willCommit() {
  if (reservedNext_ != reservedEnd_) {
    // Only when nobody moved the counter since we reserved.
    run("UPDATE KxEntityCounter SET value = ? WHERE id_local = 1 AND value = ?", {reservedNext_, reservedEnd_});
  }
  reservedNext_ = reservedEnd_ = 0;
}

void KxStoreSession::endedTransaction() {
  transactionName_.clear();
  transactionSerial_ = 0;
  reservedNext_ = reservedEnd_ = 0;
}

KxStoreProvider::KxStoreProvider(const KxStoreProviderOptions& options) : path_(options.path) {
  db_ = std::make_unique<KxSQLiteDatabase>(KxCatalogFile::openForWriting(path_));
  session_ = std::make_unique<KxStoreSession>(*db_);
}

KxStoreProvider::~KxStoreProvider() { close(); }

void KxStoreProvider::close() {
  session_.reset();  // statements first
  db_.reset();
}

KxStoreSession& KxStoreProvider::session() {
  if (!session_) throw ScriptError("the store of " + path_ + " is closed");
  return *session_;
}

KxStoreProvider::ReadOnlyScope::ReadOnlyScope(KxStoreProvider& store) : store_(store) {
  KxStoreSession& session = store_.session();
  if (store_.inSession_) throw ScriptError("a session of " + store_.path_ + " is already open");
  session.db().execScript("PRAGMA query_only = ON; BEGIN");
  store_.inSession_ = true;
}

KxStoreProvider::ReadOnlyScope::~ReadOnlyScope() {
  store_.inSession_ = false;
  try {
    store_.db_->execScript("COMMIT; PRAGMA query_only = OFF;");
  } catch (const std::exception& e) {
    TnLogger("KxStoreProvider").error("cannot end a read session of", store_.path_, e.what());
    // Separate attempts, so a failing ROLLBACK cannot leave the connection refusing writes.
    try {
      store_.db_->execScript("ROLLBACK");
    } catch (...) {
    }
    try {
      store_.db_->execScript("PRAGMA query_only = OFF;");
    } catch (...) {
    }
  }
}

namespace {
std::string savepointName(int depth) { return "KxStoreProvider_" + std::to_string(depth); }
}  // namespace

// Depth is 1 in the outer transaction, so the first nested scope gets savepoint 1 and raises the
// depth to 2. Nesting is tested before inSession_, which is also set during a write transaction.
KxStoreProvider::TransactionScope::TransactionScope(KxStoreProvider& store, std::string_view name) : store_(store) {
  KxStoreSession& session = store_.session();
  if (store_.transactionDepth_ > 0) {
    session.db().exec("SAVEPOINT " + savepointName(store_.transactionDepth_));
    savepoint_ = store_.transactionDepth_++;
    return;
  }
  if (store_.inSession_) throw ScriptError("a session of " + store_.path_ + " is already open");
  try {
    // Takes the write lock now, so a competing writer shows up here and not halfway through the
    // work.
    session.db().exec("BEGIN IMMEDIATE");
  } catch (const DatabaseError& e) {
    throw DatabaseError(e.code(), "cannot begin transaction " + std::string(name) + ": " + e.what());
  }
  store_.inSession_ = true;
  store_.transactionDepth_ = 1;
  session.beganTransaction(std::string(name));
  TnLogger("KxStoreProvider").trace("begin transaction", name, session.transactionSerial());
}

void KxStoreProvider::TransactionScope::commit() {
  KxStoreSession& session = store_.session();
  if (savepoint_ > 0) {
    session.db().exec("RELEASE " + savepointName(savepoint_));
    done_ = true;
    store_.transactionDepth_ = savepoint_;
    return;
  }
  session.willCommit();
  session.db().exec("COMMIT");
  // Set only after COMMIT succeeds; if it raises, the destructor still rolls back.
  done_ = true;
  TnLogger("KxStoreProvider").trace("commit transaction", session.transactionName(), session.transactionSerial());
  session.endedTransaction();
  store_.inSession_ = false;
  store_.transactionDepth_ = 0;
}

KxStoreProvider::TransactionScope::~TransactionScope() {
  if (done_) return;
  if (savepoint_ > 0) {
    store_.transactionDepth_ = savepoint_;
    if (!store_.session_) return;
    store_.session_->rolledBackToSavepoint();
    try {
      const std::string name = savepointName(savepoint_);
      // ROLLBACK TO undoes the changes but keeps the savepoint open, hence the RELEASE.
      store_.db_->execScript("ROLLBACK TO " + name + "; RELEASE " + name);
    } catch (...) {  // the transaction's own end decides what stays
    }
    return;
  }
  store_.inSession_ = false;
  store_.transactionDepth_ = 0;
  if (!store_.session_) return;
  TnLogger("KxStoreProvider").trace("roll back transaction", store_.session_->transactionName(),
                                    store_.session_->transactionSerial());
  store_.session_->endedTransaction();
  try {
    store_.db_->exec("ROLLBACK");
  } catch (...) {  // closing the handle rolls back anyway
  }
}

}  // namespace varnholt::host
