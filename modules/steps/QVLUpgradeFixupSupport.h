#pragma once
// What the fix-up steps that run after the per-image work share: both catalogs opened
// by path through the host's services for the length of one step, and a prepared update
// that is finalised on every path.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeFixupSupport {

// A step's progress: its own completed fraction, 0 to 1; false once the run is to stop.
using StepProgress = std::function<bool(double)>;

// Opens the organizer catalog (read only), then the host catalog (which must exist, with
// the host's write settings: KxCatalogFile.openForWriting), calls fn(source, destination)
// and returns its result. Raises at once when an open fails (a source already opened is
// closed first). Both are closed, the organizer catalog first, on every path; a
// transaction fn left open ends without a commit, and whatever fn raised is raised again
// after the closes.
template <class Fn>
auto withBothCatalogs(lua_State* L, const std::string& sourcePath, const std::string& destinationPath, Fn&& fn) {
  client::KxSQLiteDatabase source(L, sourcePath, client::OpenMode::readOnly);
  client::KxSQLiteDatabase destination = client::KxCatalogFile::openForWriting(L, destinationPath);
  client::CloseInOrder closer(source, destination);
  return fn(source, destination);
}

// Prepares `sql` on the host catalog (raising "failed to prepare a statement for <sql>"),
// calls fn(updater) and returns its result; the statement is finalised on every path.
template <class Fn>
auto withPreparedUpdater(client::KxSQLiteDatabase& destination, std::string_view sql, Fn&& fn) {
  client::KxCatalogFile_worker::DBUpdater updater = client::KxCatalogFile_worker::makeDBUpdater(destination, sql);
  return fn(updater);  // ~DBUpdater finalises the statement, also when fn raises
}

}  // namespace varnholt::QVLUpgradeFixupSupport
