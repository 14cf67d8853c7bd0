#pragma once
// What the fix-up steps that run after the per-image work share: both catalogs opened
// by path for the length of one step, and a prepared update that is finalised on every
// path.
#include <string>
#include <string_view>
#include <utility>

#include "host/catalog/KxCatalogFile.h"
#include "host/db/KxCatalogFile_worker.h"
#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeFixupSupport {

// Opens the organizer catalog (read only), then the host catalog (which must exist,
// with KxCatalogFile::applyWritePragmas), calls fn(source, destination) and returns its
// result. Raises at once when an open fails (a source already opened is closed first).
// Both are closed, the organizer catalog first, on every path; a transaction fn left open ends without a commit, and
// whatever fn raised is raised again after the closes.
template <class Fn>
auto withBothCatalogs(const std::string& sourcePath, const std::string& destinationPath, Fn&& fn) {
  return host::KxCatalogFile_worker::openTwoRunAndClose(
      sourcePath, host::OpenMode::readOnly, destinationPath, host::OpenMode::readWrite,
      [&](host::KxSQLiteDatabase& source, host::KxSQLiteDatabase& destination) {
        host::KxCatalogFile::applyWritePragmas(destination);
        return fn(source, destination);
      });
}

// Prepares `sql` on the host catalog (raising "failed to prepare a statement for <sql>"),
// calls fn(updater) and returns its result; the statement is finalised on every path.
template <class Fn>
auto withPreparedUpdater(host::KxSQLiteDatabase& destination, std::string_view sql, Fn&& fn) {
  host::KxCatalogFile_worker::DBUpdater updater = host::KxCatalogFile_worker::makeDBUpdater(destination, sql);
  return fn(updater);  // ~DBUpdater finalises the statement, also when fn raises
}

}  // namespace varnholt::QVLUpgradeFixupSupport
