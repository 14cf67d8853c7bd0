#include <memory>

#include "host/db/KxCatalogFile_worker.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/app/TnLogger.h"

namespace varnholt::host::KxCatalogFile_worker {

LocalIDIter getLocalIDIterAndUpdater(const std::string& catalogPath) {
  std::int64_t start = 0;
  {
    KxSQLiteDatabase db(catalogPath, OpenMode::readWrite);
    auto row = db.firstRow("SELECT value FROM KxEntityCounter WHERE id_local = 1");
    auto value = row ? row->at(0).integer() : std::nullopt;
    if (!value) throw ScriptError("catalog has no entity counter: " + catalogPath);
    start = *value;
  }
  auto next = std::make_shared<std::int64_t>(start);
  LocalIDIter pair;
  pair.nextID = [next] { return (*next)++; };
  pair.setCounter = [catalogPath](std::int64_t value) {
    // Its own short connection: the caller's handles are closed or outside a transaction.
    try {
      KxSQLiteDatabase db = KxCatalogFile::openForWriting(catalogPath);
      db.exec("UPDATE KxEntityCounter SET value = ? WHERE id_local = 1", value);
      return sqlite3_changes(db.handle()) == 1;
    } catch (const ScriptError& e) {
      // A fault of the database (a full disk, I/O) is the run's failure, with its cause.
      if (isDatabaseFault(e)) throw;
      TnLogger("KxCatalogFile").error("cannot store the entity counter of", catalogPath, e.what());
      return false;
    }
  };
  return pair;
}

}  // namespace varnholt::host::KxCatalogFile_worker
