#pragma once
// The host's catalog store as the toolkit calls it: KxStoreProvider{path = ...} with
// store:doInReadOnlySession, store:doInSessionWithTransaction and store:close;
// KxStoreProvider.makeSession(database, name) for a database the toolkit holds;
// session:gatherArrayViaSQL, session:getEntityByID("KxLibraryImage", id) and the image's
// methods. A session ends with close(), on destruction, or (lent by a store) when the
// function it was lent to returns; its images are of no use afterwards. All belong to the
// thread of their script state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::client {

class KxLibraryImage {
 public:
  std::int64_t id() const { return id_; }
  lua_State* state() const { return ref_.state(); }
  // Pushes the host's image object, for the host services that take one.   [-0, +1]
  void push() const { ref_.push(); }

  // The image file's full path as the platform spells it
  // (rootFile():representationForPath():toNativePath()); "" when the catalog lacks the
  // rows of the file, its folder or its root folder. Raises what the host raises.
  std::string nativePath() const;
  // Deletes the image and what the host removes with it. Raises what the host raises.
  void deleteImage();

  // Calls the host function below its `nargs` arguments (pushed by the caller, the image
  // among them) in protected mode, leaving `nresults` results. An error that the
  // catalog's database reported is a DatabaseError with SQLite's code (image:lastFailure()
  // names it), any other a ScriptError: a caller tells a fault of the catalog, which
  // fails a run, from one of this image.
  void callHost(int nargs, int nresults) const;

 private:
  friend class KxStoreSession;
  KxLibraryImage(Ref ref, std::int64_t id) : ref_(std::move(ref)), id_(id) {}
  Ref ref_;
  std::int64_t id_;
};

class KxStoreSession {
 public:
  // A session on `db`, inside the write transaction `transactionName` when not empty (the
  // caller's: the session begins none). Raises what the host raises.
  explicit KxStoreSession(KxSQLiteDatabase& db, const std::string& transactionName = "");
  ~KxStoreSession() { close(); }
  KxStoreSession(const KxStoreSession&) = delete;
  KxStoreSession& operator=(const KxStoreSession&) = delete;

  lua_State* state() const { return ref_.state(); }
  // The image of that id, or nothing when the catalog has none. Raises on an SQL error
  // (a DatabaseError).
  std::optional<KxLibraryImage> getImageByID(std::int64_t id);
  // The first column of every row of `sql`, in the order the query gives them.
  std::vector<Value> gatherArrayViaSQL(std::string_view sql);
  // Ends the session (its prepared statements go). Safe to call twice; never raises. A
  // session a store lent is left to the store.
  void close();

 private:
  friend class KxStoreProvider;
  // The session object at `index`, lent by a store for one call.
  KxStoreSession(lua_State* L, int index) : ref_(L, index), lent_(true) {}
  // Like KxLibraryImage::callHost, for the session's own methods.
  void call(int nargs, int nresults) const;
  Ref ref_;
  bool lent_ = false;
};

// The host's store on a catalog: opened when made, closed by close() or on destruction.
class KxStoreProvider {
 public:
  // KxStoreProvider{path = catalogPath}. Raises what the host raises when it cannot open it.
  KxStoreProvider(lua_State* L, const std::string& catalogPath);
  ~KxStoreProvider();
  KxStoreProvider(const KxStoreProvider&) = delete;
  KxStoreProvider& operator=(const KxStoreProvider&) = delete;

  // fn(session) in a read-only session; returns fn's result and raises what fn raises
  // (the very exception) or what the host raises.
  template <class Fn>
  auto doInReadOnlySession(Fn&& fn) {
    return inSession("doInReadOnlySession", "", std::forward<Fn>(fn));
  }
  // fn(session) in one write transaction named `name`, committed when fn returns and
  // rolled back when it raises; inside another one of this store, in a savepoint of it.
  // Returns fn's result; raises what fn raises (the very exception) or what the host raises.
  template <class Fn>
  auto doInSessionWithTransaction(std::string_view name, Fn&& fn) {
    return inSession("doInSessionWithTransaction", name, std::forward<Fn>(fn));
  }
  // Closes the store. Safe to call twice; raises what the host raises.
  void close();

 private:
  void run(std::string_view method, std::string_view name, const std::function<void(KxStoreSession&)>& fn);
  template <class Fn>
  auto inSession(std::string_view method, std::string_view name, Fn&& fn) {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&, KxStoreSession&>>) {
      run(method, name, fn);
    } else {
      std::optional<std::invoke_result_t<Fn&, KxStoreSession&>> result;
      run(method, name, [&](KxStoreSession& session) { result.emplace(fn(session)); });
      return std::move(*result);
    }
  }
  Ref ref_;
};

}  // namespace varnholt::client
