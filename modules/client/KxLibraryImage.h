#pragma once
// The host's catalog store as the toolkit calls it: KxStoreProvider.makeSession(database,
// name), session:getEntityByID("KxLibraryImage", id) and the image's methods. A session
// is closed by close() or on destruction; its images are of no use afterwards. All
// belong to the thread of the database's script state.
#include <cstdint>
#include <optional>
#include <string>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::client {

class KxLibraryImage {
 public:
  std::int64_t id() const { return id_; }
  // Deletes the image and what the host removes with it. Raises what the host raises.
  void deleteImage();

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

  // The image of that id, or nothing when the catalog has none. Raises on an SQL error.
  std::optional<KxLibraryImage> getImageByID(std::int64_t id);
  // Ends the session (its prepared statements go). Safe to call twice; never raises.
  void close();

 private:
  Ref ref_;
};

}  // namespace varnholt::client
