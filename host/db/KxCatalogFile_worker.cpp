/*
 * Runs SQL through prepared statements: makeDBUpdater prepares once, then each run() rebinds the
 * values and steps to the end.
 */
#include "host/db/KxCatalogFile_worker.h"

namespace varnholt::host::KxCatalogFile_worker {

std::optional<Row> getFirstRow(KxSQLiteDatabase& db, std::string_view sql, const std::vector<Value>& values) {
  return db.firstRow(sql, values);
}

void DBUpdater::run(const std::vector<Value>& values) {
  statement_.reset();
  statement_.bindByPosition(values);
  Row row;
  while (statement_.step(row)) {
  }
  // Ends the finished execution and drops its bindings before the next run.
  statement_.reset();
}

DBUpdater makeDBUpdater(KxSQLiteDatabase& db, std::string_view sql) { return DBUpdater(db.prepareOrRaise(sql)); }

}  // namespace varnholt::host::KxCatalogFile_worker
