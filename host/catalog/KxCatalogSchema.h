#pragma once
// The host catalog's schema: every table, column, default and index of a host catalog,
// and the rows a new catalog starts with. The SQL text and its version live together
// in KxCatalogSchema.cpp.
#include <cstdint>
#include <string_view>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::host::KxCatalogSchema {

// The schema's version, stored as the file's PRAGMA user_version.
extern const int kCatalogSchemaVersion;
// Marks a file as a host catalog: stored as the file's PRAGMA application_id.
extern const std::int32_t kCatalogApplicationID;
// The first identifier the entity counter of a new catalog hands out; the rows a new
// catalog holds use identifiers below it.
extern const std::int64_t kFirstFreeLocalID;

// The schema as one SQL script (tables, indexes, the counter and state rows), without
// the indexes createDeferredIndexes makes.
std::string_view schemaSQL();

// Makes the indexes of the host's own searches that no conversion step reads; nothing
// when they exist. KxCatalogFile::markFinished calls it, inside its transaction: a
// finished catalog has them all. Raises ScriptError.
void createDeferredIndexes(KxSQLiteDatabase& db);

// Creates the schema and the starter rows in `db`, which must be empty. Runs no
// BEGIN/COMMIT of its own: the caller brackets it in one transaction. Raises ScriptError.
void createSchema(KxSQLiteDatabase& db);

}  // namespace varnholt::host::KxCatalogSchema
