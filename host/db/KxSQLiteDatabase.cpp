/*
 * Opens catalogs through SQLite, runs statements on them and turns SQLite's result codes into
 * exceptions. The constructor decides which file is really opened: the path itself, the run's
 * snapshot, or a private copy when reading in place would make SQLite write beside the file.
 * Statements share a Connection with their database; close() sets its db to null, so a Statement
 * that outlives the handle can tell. Statement failures are noted there too, for callers that
 * never see the exception. Pinned file identities live in one process-wide map under a mutex, and
 * every successful open is compared with them.
 */
#include "host/db/KxSQLiteDatabase.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "host/db/KxSourceSnapshot.h"
#include "host/files/KxPlatformFiles.h"
#include "host/files/KxPlatformPaths.h"

namespace fs = std::filesystem;

namespace varnholt::host {
namespace {

// Whether the file's header says WAL mode (the read and write format versions).
bool headerSaysWal(const std::string& path) {
  // A file shorter than the 20 bytes read here, an empty one included, counts as not WAL.
  std::ifstream in(platform::fsPath(path), std::ios::binary);
  char header[20] = {};
  if (!in.read(header, sizeof header)) return false;
  // The 16 bytes compared include the terminating zero of the literal, which is part of SQLite's
  // magic.
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  return header[18] == 2 || header[19] == 2;
}

bool nonEmptyFile(const std::string& path) {
  std::error_code ec;
  const fs::path p = platform::fsPath(path);
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0;
}

// Copies the database and whatever SQLite keeps beside it into a new private folder.
KxOwnedFolder makePrivateCopy(const std::string& path, std::string& copyPath) {
  // One error code serves the whole function: after a failed copy the remaining copies are
  // skipped, and the code is judged once at the end.
  std::error_code ec;
  const fs::path temporary = platform::fsPath(KxOwnedFolder::temporaryFolder());
  std::uintmax_t needed = 0;
  // The main file and its side files must all fit, so their sizes are added up before anything is
  // written.
  for (const char* suffix : {"", "-wal", "-journal"})
    if (nonEmptyFile(path + suffix)) needed += fs::file_size(platform::fsPath(path + suffix), ec);
  // The size in the message is rounded down and one is added: 3000000 bytes give 2 + 1 = 3 MB.
  const auto noRoom = [&] {
    return ScriptError("the temporary folder " + platform::pathText(temporary) + " has no room for the copy of " + path +
                       " that reading it needs (" + std::to_string(needed / 1048576 + 1) +
                       " MB); free some space there or set TMPDIR to a folder with room");
  };
  // When the free space cannot be asked for, the copy is tried anyway; a full disk then shows in
  // the copy's own error.
  const auto space = fs::space(temporary, ec);
  if (!ec && space.available < needed) throw noRoom();
  std::optional<KxOwnedFolder> dir = KxOwnedFolder::make(kPrivateCopyPrefix);
  if (!dir)
    throw ScriptError("cannot make a folder in the temporary folder " + platform::pathText(temporary) + " to read " + path +
                      "; set TMPDIR to a folder that can be written");
  // SQLite finds the side files by the database's name, so they must become catalog-wal and
  // catalog-journal. The -shm file is left out, since SQLite rebuilds it from the WAL.
  const std::string target = dir->path() + "/catalog";
  fs::copy_file(platform::fsPath(path), platform::fsPath(target), ec);
  for (const char* suffix : {"-wal", "-journal"}) {
    if (!ec && fs::exists(platform::fsPath(path + suffix)))
      fs::copy_file(platform::fsPath(path + suffix), platform::fsPath(target + suffix), ec);
  }
  if (ec == std::errc::no_space_on_device) throw noRoom();  // the folder goes with *dir
  if (ec) throw ScriptError("cannot read " + path + ": " + ec.message());
  copyPath = target;
  return std::move(*dir);
}

// The path as an SQLite URI, so that a file name that happens to look like a URI
// ("file:...?mode=...") is never read as one.
std::string fileUri(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string p = path;
#ifdef _WIN32
  for (char& c : p)
    if (c == '\\') c = '/';
#endif
  bool drive = p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
  std::string out = p.front() == '/' ? "file://" : drive ? "file:///" : "file:";
  for (unsigned char c : p) {
    // Bytes from 0x80 up are parts of UTF-8 characters and pass unchanged; '%', '?' and '#' must
    // be escaped, as they have a meaning in a URI.
    bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':' || c >= 0x80;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Whether another process holds a write lock on SQLite's lock bytes of the file (a writer
// in rollback mode, or a WAL database in exclusive locking mode). Only asked before a
// private copy is made: a copy taken then could catch a half-written transaction.
bool anotherProcessWrites(const std::string& path) { return platform::anotherProcessWritesDatabase(path); }

// The files that must not be swapped during a run, keyed by absolutePathKey(). The mutex guards
// the map, which all threads share.
struct PinnedFiles {
  std::mutex mutex;
  std::map<std::string, KxFileUtils::FileIdentity> identities;
};

PinnedFiles& pinnedFiles() {
  static PinnedFiles pinned;
  return pinned;
}

// Returns a copy, so the caller compares without holding the lock.
std::optional<KxFileUtils::FileIdentity> pinnedIdentity(const std::string& path) {
  auto& pinned = pinnedFiles();
  std::lock_guard lock(pinned.mutex);
  // Spares the path work on every open while nothing is pinned.
  if (pinned.identities.empty()) return std::nullopt;
  auto it = pinned.identities.find(absolutePathKey(path));
  if (it == pinned.identities.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Normalises by text only: "/a/./b/../c.db" gives "/a/c.db", but links are not resolved, so two
// names of one file give two keys. A relative path depends on the current folder, so pinning and
// unpinning need the same one.
std::string absolutePathKey(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(platform::fsPath(path), ec);
  return platform::pathText((ec ? platform::fsPath(path) : absolute).lexically_normal());
}

// Pins are not counted: a second pin of the same path replaces the first, and one unpinFile()
// removes it.
void pinFile(const std::string& path, const KxFileUtils::FileIdentity& identity) {
  auto& pinned = pinnedFiles();
  std::lock_guard lock(pinned.mutex);
  pinned.identities[absolutePathKey(path)] = identity;
}

void unpinFile(const std::string& path) {
  auto& pinned = pinnedFiles();
  std::lock_guard lock(pinned.mutex);
  pinned.identities.erase(absolutePathKey(path));
}

// Tells a failing database from a statement or value that it refused. A broken UNIQUE constraint
// (extended code 2067, primary code 19) is no fault; a full disk or an I/O error is. Codes not
// listed count as faults, and errors other than DatabaseError do not.
bool isDatabaseFault(const std::exception& e) {
  const auto* error = dynamic_cast<const DatabaseError*>(&e);
  if (!error) return false;
  switch (error->primaryCode()) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return false;
    default: return true;
  }
}

// The low byte of an extended code is the primary code, hence the masks. Call this before any
// other use of the handle, since sqlite3_errmsg describes only the latest call.
std::string sqliteErrorText(sqlite3* db, int rc, std::string_view sql) {
  if ((rc & 0xff) == SQLITE_FULL) {
    // The name is empty for an in-memory or temporary database, which the message then calls "a
    // database".
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    return std::string("the disk is full: there is no room to write ") +
           (file && *file ? file : "a database") + " or its temporary files; free some space and try again";
  }
  // Only a run's cancel interrupts a statement (KxSourceSnapshot): that is all to say.
  if ((rc & 0xff) == SQLITE_INTERRUPT) return "the run was canceled";
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (sql.empty()) return msg;
  return msg + " (statement: " + std::string(sql) + ")";
}

// Column names are read once and shared by every Row this statement fills, instead of being copied
// per row.
Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::string sql) : db_(db), stmt_(stmt), sql_(std::move(sql)) {
  auto names = std::make_shared<std::vector<std::string>>();
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names->push_back(name ? name : "");
  }
  names_ = std::move(names);
}

// The delegated constructor reads connection->db first; only afterwards is the pointer moved into
// the member.
Statement::Statement(std::shared_ptr<Connection> connection, sqlite3_stmt* stmt, std::string sql)
    : Statement(connection ? connection->db : nullptr, stmt, std::move(sql)) {
  connection_ = std::move(connection);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      connection_(std::move(other.connection_)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)),
      names_(std::move(other.names_)) {}

// The statement held so far is finalised first, or it would leak. The self check keeps an object
// from finalising the very statement it is to keep.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    finalize();
    db_ = std::exchange(other.db_, nullptr);
    connection_ = std::move(other.connection_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    sql_ = std::move(other.sql_);
    names_ = std::move(other.names_);
  }
  return *this;
}

// Raises a plain ScriptError, so isDatabaseFault() does not take use of a dead statement for a
// database failure.
sqlite3_stmt* Statement::checked(const char* what) const {
  if (!live()) throw ScriptError(std::string(what) + " on a finalized statement: " + sql_);
  return stmt_;
}

// Records the error on the connection before throwing, so that lastFailure() still has SQLite's
// code after the exception was caught or translated elsewhere.
void Statement::fail(int rc) const {
  DatabaseError error(db_ ? sqlite3_extended_errcode(db_) : rc, sqliteErrorText(db_, rc, sql_));
  if (connection_) connection_->lastFailure = error;
  throw error;
}

// Binds from position 1 and does not reset, so a statement already stepped needs reset() or
// rewind() first. Surplus values raise SQLITE_RANGE; parameters without a value keep their earlier
// binding, or NULL if there was none.
void Statement::bindByPosition(const std::vector<Value>& values) {
  checked("bind");
  int i = 1;
  for (const auto& v : values) {
    int rc = SQLITE_OK;
    if (v.isNull()) {
      rc = sqlite3_bind_null(stmt_, i);
    } else if (auto n = v.integer()) {
      rc = sqlite3_bind_int64(stmt_, i, *n);
    } else if (v.isReal()) {
      rc = sqlite3_bind_double(stmt_, i, *v.real());
    } else if (const std::string* s = v.text()) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the values may be gone before the
      // statement is stepped.
      rc = sqlite3_bind_text(stmt_, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      // Here the copy is essential, because bytes dies at the end of this block. An empty blob
      // stays a zero-length blob, as data() is not null.
      std::string bytes = v.toString();
      rc = sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(rc);
    ++i;
  }
}

// After false the caller must stop: stepping again would run the query from the start.
bool Statement::next() {
  checked("step");
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) fail(rc);
  return true;
}

int Statement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

// The match is exact, including case, and the first of several equal names wins. A moved-from
// statement has no name list and gives -1.
int Statement::columnIndex(std::string_view alias) const {
  if (names_)
    for (size_t i = 0; i < names_->size(); ++i)
      if ((*names_)[i] == alias) return static_cast<int>(i);
  return -1;
}

// This and the other column accessors read the current row, so next() must have returned true. Ask
// for the type before reading the value, because a conversion by SQLite can change what is
// reported.
bool Statement::columnIsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

bool Statement::columnIsInteger(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_INTEGER; }

bool Statement::columnIsText(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_TEXT; }

// SQLite converts here: NULL gives 0, so check columnIsNull() where the difference matters.
std::int64_t Statement::columnInteger(int i) const { return sqlite3_column_int64(stmt_, i); }

// The view points into SQLite's memory and ends with the next step, reset or finalize, or a
// conversion of the column. The text is fetched before its length, so that the length is that of
// the UTF-8 form. NULL gives an empty view.
std::string_view Statement::columnText(int i) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))};
}

Value Statement::columnValue(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER: return Value(static_cast<long long>(sqlite3_column_int64(stmt_, i)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt_, i));
    case SQLITE_TEXT: return Value(columnText(i));
    case SQLITE_BLOB: {
      // SQLite returns a null pointer for a zero-length blob, and a std::string must not be built
      // from null.
      auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
      return Value(Blob{std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))});
    }
    default: return Value();
  }
}

// Refills the caller's row, so its storage is reused from step to step. On false the row keeps its
// previous values.
bool Statement::step(Row& row) {
  if (!next()) return false;
  int n = sqlite3_column_count(stmt_);
  row.setNames(names_);
  row.values().resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) row.values()[static_cast<size_t>(i)] = columnValue(i);
  return true;
}

std::optional<Row> Statement::step() {
  Row row;
  if (!step(row)) return std::nullopt;
  return row;
}

void Statement::bindInteger(int position, std::int64_t value) {
  int rc = sqlite3_bind_int64(checked("bind"), position, value);
  if (rc != SQLITE_OK) fail(rc);
}

// Keeps the bindings, so the same query can run again; reset() drops them too. SQLite's result is
// ignored in both, since it only repeats the error of the last step.
void Statement::rewind() {
  if (live()) sqlite3_reset(stmt_);
}

void Statement::reset() {
  if (live()) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Statement::finalize() {
  // A statement of a closed database was finalised by the close.
  if (live()) sqlite3_finalize(stmt_);
  // A cleared pointer makes a second finalize() harmless, which matters where a caller finalises
  // and the destructor follows.
  stmt_ = nullptr;
  connection_.reset();
}

std::vector<std::vector<Value>> Statement::gatherArrayOfArray() {
  std::vector<std::vector<Value>> rows;
  Row row;
  while (step(row)) rows.push_back(row.values());
  return rows;
}

// Maps the first column to the second. For a repeated key the last row wins: (1, a), (1, b) leaves
// 1 -> b. Rows with fewer than two columns are skipped.
ValueMap Statement::gatherMap() {
  ValueMap map;
  Row row;
  while (step(row)) {
    if (row.size() >= 2) map[row.at(0)] = row.at(1);
  }
  return map;
}

KxSQLiteDatabase::KxSQLiteDatabase(const std::string& givenPath, OpenMode mode) : path_(givenPath) {
  // An organizer catalog may be spelled as on Windows (KxPlatformPaths.h).
  const std::string path = mode == OpenMode::readOnly ? fileSystemPath(givenPath) : givenPath;
  // openPath is what SQLite gets; path stays the name used in messages and for the pin check.
  std::string openPath = path;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // Without the create flag a missing catalog is an error instead of a new empty database.
  if (mode == OpenMode::readWrite) flags = SQLITE_OPEN_READWRITE;
  if (path.empty()) throw ScriptError("unable to open database file: no path given");
  if (mode == OpenMode::readOnly && path != ":memory:") {
    std::error_code ec;
    if (!fs::is_regular_file(platform::fsPath(path), ec)) throw ScriptError("unable to open database file " + path);
    snapshot_ = KxSourceSnapshot::activeFor(path);
  }
  if (snapshot_) {
    // The run's snapshot: a plain file, read in place.
    KxSourceSnapshot::verify(*snapshot_);
    openPath = snapshot_->readPath;
    flags = SQLITE_OPEN_READONLY;
  } else if (mode == OpenMode::readOnly && path != ":memory:") {
    // A WAL file or a journal would make SQLite write beside the file (or roll it back):
    // read a private copy instead, but never one taken while another process writes.
    if (headerSaysWal(path) || nonEmptyFile(path + "-wal") || nonEmptyFile(path + "-journal")) {
      if (anotherProcessWrites(path)) throw ScriptError("database is locked: " + path);
      privateCopy_ = makePrivateCopy(path, openPath);
      // The copy is opened for writing because SQLite must recover the WAL or roll back the
      // journal in it; the original stays untouched.
      flags = SQLITE_OPEN_READWRITE;
    } else {
      flags = SQLITE_OPEN_READONLY;
    }
  }
  std::string name = openPath == ":memory:" ? openPath : fileUri(openPath);
  // A handle belongs to one thread, so SQLite's per-connection locking buys nothing.
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. Its message and code must be
    // read before close() releases it, and close() must be called here because no destructor runs
    // for an object whose constructor throws.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    close();
    throw DatabaseError(code, msg + ": " + path);
  }
  // From here on a Statement can be made, which openSnapshot() needs for its query.
  connection_ = std::make_shared<Connection>(Connection{db_, {}});
  checkPinnedIdentity(path);
  sqlite3_extended_result_codes(db_, 1);
  if (snapshot_) openSnapshot();
  if (mode == OpenMode::readOnly) {
    // A file that is only read is anybody's: its schema may hold views, triggers and
    // functions made to harm the reader, and must not be able to change the file.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Another process holding the catalog gets a short wait, never a hang.
    sqlite3_busy_timeout(db_, 1000);
    // Also stops writes to a private copy, whose handle was opened for writing.
    sqlite3_exec(db_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  } else {
    sqlite3_busy_timeout(db_, 5000);
  }
}

void KxSQLiteDatabase::openSnapshot() {
  // The file opened must be the one verified (it could have been replaced in between).
  try {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
      snapshot_->changed.store(true);
    KxSourceSnapshot::verify(*snapshot_);
    // A commit by another process while this handle reads shows as a new data version.
    auto row = firstRow("PRAGMA data_version");
    // The starting value that close() compares with. SQLite changes it when another connection
    // commits, not for this handle's own work.
    dataVersion_ = row ? row->at(0).toInteger().value_or(0) : 0;
  } catch (...) {
    close();
    throw;
  }
  // SQLite calls this about every 1000 virtual machine steps, and a nonzero result ends the
  // statement with SQLITE_INTERRUPT. The state is a raw pointer, valid only while snapshot_ holds
  // the snapshot.
  sqlite3_progress_handler(
      db_, 1000,
      [](void* state) {
        const std::atomic<bool>* cancel = static_cast<SourceSnapshotState*>(state)->cancel.load();
        return cancel && cancel->load() ? 1 : 0;
      },
      snapshot_.get());
}

// A connection has a single progress handler, so this replaces the one openSnapshot() installed,
// and null removes either. The flag must outlive its use by this handle.
void KxSQLiteDatabase::interruptWhen(const std::atomic<bool>* flag) {
  if (!db_) return;
  if (!flag) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    return;
  }
  sqlite3_progress_handler(
      db_, 1000, [](void* watched) { return static_cast<const std::atomic<bool>*>(watched)->load() ? 1 : 0; },
      const_cast<std::atomic<bool>*>(flag));
}

// The folder is moved out before close(), which would otherwise delete it with the handle. Gives
// nothing when no private copy was made.
std::optional<KxOwnedFolder> KxSQLiteDatabase::takePrivateCopy() {
  std::optional<KxOwnedFolder> copy = std::move(privateCopy_);
  privateCopy_.reset();
  close();
  return copy;
}

void KxSQLiteDatabase::checkPinnedIdentity(const std::string& path) {
  auto pinned = pinnedIdentity(path);
  if (!pinned) return;
  // The name must still lead to the pinned file, and the file SQLite opened must be the
  // one at the name now (SQLite compares the two for us); together: the pinned file.
  int moved = 0;
  // With a private copy the handle has another file open by design, so only the identity at the
  // original name is compared.
  if (!privateCopy_ && sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
    moved = 0;
  if (moved == 0 && KxFileUtils::fileIdentity(path) == *pinned) return;
  close();
  throw ScriptError(path + " was moved or replaced by another file while this run was writing it");
}

KxSQLiteDatabase::KxSQLiteDatabase(KxSQLiteDatabase&& other) noexcept
    : path_(std::move(other.path_)),
      db_(std::exchange(other.db_, nullptr)),
      connection_(std::move(other.connection_)),
      privateCopy_(std::move(other.privateCopy_)),
      snapshot_(std::move(other.snapshot_)),
      dataVersion_(other.dataVersion_) {
  // A moved-from optional still holds a value, so it is emptied to leave other with no folder.
  other.privateCopy_.reset();
}

KxSQLiteDatabase::~KxSQLiteDatabase() { close(); }

// Can be called repeatedly: each part is skipped once its member is empty. The version check needs
// both the open handle and the snapshot, so it comes first.
void KxSQLiteDatabase::close() {
  if (db_ && snapshot_ && !snapshot_->copy && dataVersion_ >= 0) {
    // Without this a canceled run would interrupt the version query itself.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_stmt* version = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version, nullptr) == SQLITE_OK &&
        sqlite3_step(version) == SQLITE_ROW && sqlite3_column_int64(version, 0) != dataVersion_)
      snapshot_->changed.store(true);
    sqlite3_finalize(version);
  }
  snapshot_.reset();
  if (db_) {
    // Statements still alive are finalised here so that the handle really closes; their
    // objects see the connection gone and never touch them again.
    while (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(s);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  if (connection_) {
    // Statements hold the same Connection, so this one write reaches all of them.
    connection_->db = nullptr;
    connection_.reset();
  }
  // The folder goes last, since Windows does not delete files that are still open.
  privateCopy_.reset();
}

// Successful calls do not clear the failure; it stays until a newer one, forgetLastFailure() or
// close(), after which there is nothing to return.
std::optional<DatabaseError> KxSQLiteDatabase::lastFailure() const {
  return connection_ ? connection_->lastFailure : std::nullopt;
}

void KxSQLiteDatabase::forgetLastFailure() {
  if (connection_) connection_->lastFailure.reset();
}

std::string KxSQLiteDatabase::lastError() const { return db_ ? sqlite3_errmsg(db_) : "database is closed"; }

// Gives an empty Statement instead of raising. Blank or comment-only SQL does so too, without
// recording a failure. Only the first statement of the text is prepared.
Statement KxSQLiteDatabase::prepare(std::string_view sql) {
  if (!db_) return {};
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK || !stmt) {
    if (stmt) sqlite3_finalize(stmt);
    // Kept so that a caller across the script face learns SQLite's code (a file that is no
    // database fails its first prepare), as prepareOrRaise's caller does.
    if (rc != SQLITE_OK && connection_)
      connection_->lastFailure = DatabaseError(sqlite3_extended_errcode(db_), sqliteErrorText(db_, rc, sql));
    return {};
  }
  return Statement(connection_, stmt, std::string(sql));
}

Statement KxSQLiteDatabase::prepareOrRaise(std::string_view sql) {
  Statement s = prepare(sql);
  if (!s)
    throw DatabaseError(db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE,
                        "failed to prepare a statement for " + std::string(sql) + " (" + lastError() + ")");
  return s;
}

// Runs the first statement of sql to its end and drops any rows; execScript() takes several
// statements but no values.
void KxSQLiteDatabase::execValues(std::string_view sql, const std::vector<Value>& values) {
  if (!db_) throw ScriptError("exec on a closed database: " + std::string(sql));
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    connection_->lastFailure = DatabaseError(sqlite3_extended_errcode(db_), sqliteErrorText(db_, rc, sql));
    throw *connection_->lastFailure;
  }
  if (!stmt) return;  // only blanks or comments
  Statement statement(connection_, stmt, std::string(sql));
  statement.bindByPosition(values);
  Row row;
  while (statement.step(row)) {
  }
}

// SQLite stops at the first failing statement, and what ran before it stays done unless the script
// has its own transaction.
void KxSQLiteDatabase::execScript(std::string_view sql) {
  if (!db_) throw ScriptError("exec on a closed database");
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = (rc & 0xff) == SQLITE_FULL ? sqliteErrorText(db_, rc, {}) : err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    connection_->lastFailure = DatabaseError(sqlite3_extended_errcode(db_), msg);
    throw *connection_->lastFailure;
  }
}

// The first column of every row. For a snapshot the answer to an integrity check is kept under the
// exact SQL text.
std::vector<Value> KxSQLiteDatabase::gatherArray(std::string_view sql) {
  if (snapshot_ && sql.starts_with("PRAGMA integrity_check")) {
    // The snapshot's bytes are the same for its whole life: checked once per run.
    std::lock_guard<std::mutex> lock(snapshot_->verdictLock);
    auto known = snapshot_->verdicts.find(std::string(sql));
    if (known != snapshot_->verdicts.end()) return known->second;
  }
  std::vector<Value> out;
  Statement s = prepareOrRaise(sql);
  Row row;
  while (s.step(row)) out.push_back(row.size() ? row.at(0) : Value());
  if (snapshot_ && sql.starts_with("PRAGMA integrity_check")) {
    // The lock is not held during the check, so two threads may both run it; emplace keeps the
    // first answer. A check that raises is not stored.
    std::lock_guard<std::mutex> lock(snapshot_->verdictLock);
    snapshot_->verdicts.emplace(std::string(sql), out);
  }
  return out;
}

std::vector<std::vector<Value>> KxSQLiteDatabase::gatherArrayOfArray(std::string_view sql) {
  return prepareOrRaise(sql).gatherArrayOfArray();
}

ValueMap KxSQLiteDatabase::gatherMap(std::string_view sql) { return prepareOrRaise(sql).gatherMap(); }

std::optional<Row> KxSQLiteDatabase::firstRow(std::string_view sql, const std::vector<Value>& values) {
  Statement s = prepareOrRaise(sql);
  s.bindByPosition(values);
  return s.step();
}

// fn receives the same Row object each time, so it must copy what it wants to keep.
void KxSQLiteDatabase::mapSQLQuery(const std::function<void(const Row&)>& fn, std::string_view sql) {
  Statement s = prepareOrRaise(sql);
  Row row;
  while (s.step(row)) fn(row);
}

}  // namespace varnholt::host
