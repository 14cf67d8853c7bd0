#pragma once
// The host's store: a host catalog opened for the per-image operations, with read-only
// sessions and named write transactions. A store and its sessions belong to the thread
// that made them; entities loaded in a session live no longer than the store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::host {

// What a session or transaction function receives: the catalog, with prepared
// statements kept for the life of the session, and fresh identifiers from the entity
// counter. Made over an open database; does not own it.
class KxStoreSession {
 public:
  explicit KxStoreSession(KxSQLiteDatabase& db, std::string transactionName = "");
  ~KxStoreSession();
  KxStoreSession(const KxStoreSession&) = delete;
  KxStoreSession& operator=(const KxStoreSession&) = delete;

  KxSQLiteDatabase& db() { return db_; }

  // The first column of every row of the query, in the order SQLite gives them.
  std::vector<Value> gatherArrayViaSQL(std::string_view sql, const std::vector<Value>& values = {});

  // The entity of that id, or nothing when there is none. Raises on an SQL error.
  template <class Entity>
  std::optional<Entity> getEntityByID(std::int64_t id) {
    return Entity::loadFromCatalog(*this, id);
  }

  // Runs a statement (prepared once per session) with the values bound, to its end.
  void run(std::string_view sql, const std::vector<Value>& values);
  // Its first row, or nothing.
  std::optional<Row> firstRow(std::string_view sql, const std::vector<Value>& values);
  // Calls fn with every row.
  template <class Fn>
  void forEachRow(std::string_view sql, const std::vector<Value>& values, Fn&& fn) {
    Statement& s = prepared(sql, values);
    Row row;
    try {
      while (s.step(row)) fn(static_cast<const Row&>(row));
    } catch (...) {
      s.reset();
      throw;
    }
    s.reset();
  }

  // A fresh id_local from the catalog's entity counter (inside a write transaction).
  std::int64_t nextLocalID();

  // The write transaction the session is in: its name and a number unique in the
  // process; "" and 0 outside one.
  const std::string& transactionName() const { return transactionName_; }
  std::uint64_t transactionSerial() const { return transactionSerial_; }

  // Used by the store and by code that brackets a transaction itself.
  void beganTransaction(std::string name);
  // Gives unused reserved identifiers back before the commit.
  void willCommit();
  void endedTransaction();
  // After a rollback to a savepoint: a block of identifiers reserved inside it is gone.
  void rolledBackToSavepoint() { reservedNext_ = reservedEnd_ = 0; }

 private:
  Statement& prepared(std::string_view sql, const std::vector<Value>& values);

  KxSQLiteDatabase& db_;
  std::unordered_map<std::string, Statement> statements_;
  std::string transactionName_;
  std::uint64_t transactionSerial_ = 0;
  std::int64_t reservedNext_ = 0;  // the block of counter ids [reservedNext_, reservedEnd_)
  std::int64_t reservedEnd_ = 0;
};

struct KxStoreProviderOptions {
  std::string path;  // a host catalog
};

class KxStoreProvider {
 public:
  // Opens the catalog for writing. Raises ScriptError when it cannot be opened.
  explicit KxStoreProvider(const KxStoreProviderOptions& options);
  ~KxStoreProvider();
  KxStoreProvider(const KxStoreProvider&) = delete;
  KxStoreProvider& operator=(const KxStoreProvider&) = delete;

  // fn(session) inside a read transaction in which writes fail; returns fn's result.
  template <class Fn>
  auto doInReadOnlySession(Fn&& fn) {
    ReadOnlyScope scope(*this);
    return fn(session());
  }

  // fn(session, args...) inside one write transaction named `name`: committed when fn
  // returns, rolled back when it raises (the error leaves here). Returns fn's result.
  // Called inside a transaction of this store, fn runs in a savepoint of it instead:
  // released when fn returns, rolled back to when it raises, so that a caller can keep
  // one commit for many small units of work.
  template <class Fn, class... Args>
  auto doInSessionWithTransaction(std::string_view name, Fn&& fn, Args&&... args) {
    TransactionScope scope(*this, name);
    if constexpr (std::is_void_v<decltype(fn(session(), std::forward<Args>(args)...))>) {
      fn(session(), std::forward<Args>(args)...);
      scope.commit();
    } else {
      auto result = fn(session(), std::forward<Args>(args)...);
      scope.commit();
      return result;
    }
  }

  // Finalises the session's statements and closes the catalog. Safe to call twice;
  // sessions raise afterwards.
  void close();

 private:
  KxStoreSession& session();

  class ReadOnlyScope {
   public:
    explicit ReadOnlyScope(KxStoreProvider& store);
    ~ReadOnlyScope();

   private:
    KxStoreProvider& store_;
  };
  class TransactionScope {
   public:
    TransactionScope(KxStoreProvider& store, std::string_view name);
    ~TransactionScope();
    void commit();

   private:
    KxStoreProvider& store_;
    bool done_ = false;
    int savepoint_ = 0;  // the nesting depth of the savepoint it is; 0 for the transaction
  };

  std::string path_;
  std::unique_ptr<KxSQLiteDatabase> db_;
  std::unique_ptr<KxStoreSession> session_;
  bool inSession_ = false;
  int transactionDepth_ = 0;  // open write transaction (1) and savepoints inside it
};

}  // namespace varnholt::host
