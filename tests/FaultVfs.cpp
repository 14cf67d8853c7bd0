/*
 * Puts a layer between SQLite and its default VFS. xOpen gives SQLite a File whose method table is
 * kMethods, and each wrapper there passes its call to the base VFS's own file. Open, write, sync
 * and lock ask tick() first, which may answer with an error so that the base is not called. SQLite
 * calls these functions without a FaultVfs object, so the state is global and one object may live
 * at a time: a second would find gVfs as the default and wrap it in itself.
 */
#include "tests/FaultVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace varnholt::test {
namespace {

sqlite3_vfs* gBase = nullptr;
sqlite3_vfs gVfs;
// The counters and the armed fault are atomic because connections on several threads may pass
// through tick() at once.
std::atomic<int> gOp{0};
std::atomic<std::int64_t> gCount{0}, gFailAt{0};
std::atomic<int> gCode{SQLITE_OK};
std::atomic<bool> gFired{false};

// SQLITE_OK, or the armed code when this is the armed operation's turn.
int tick(FaultVfs::Op op) {
  // An operation of another kind is neither counted nor failed.
  if (static_cast<int>(op) != gOp.load()) return SQLITE_OK;
  const std::int64_t n = ++gCount;
  // Equality makes the fault strike once: armed with 3, calls 1 and 2 pass, call 3 fails, and call
  // 4, perhaps a retry or a rollback, passes again.
  if (gFailAt.load() != 0 && n == gFailAt.load()) {
    gFired = true;
    return gCode.load();
  }
  return SQLITE_OK;
}

// SQLite allocates this memory and knows it as a sqlite3_file, so base must stay the first member
// for the casts to hold.
struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the base VFS's file, right behind this struct
};
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int xClose(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), p, n, o); }
// A failed write leaves the file untouched; no part of the data is written.
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
  if (int rc = tick(FaultVfs::Op::write)) return rc;
  return real(f)->pMethods->xWrite(real(f), p, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int xSync(sqlite3_file* f, int flags) {
  if (int rc = tick(FaultVfs::Op::sync)) return rc;
  return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int xLock(sqlite3_file* f, int level) {
  if (int rc = tick(FaultVfs::Op::lock)) return rc;
  return real(f)->pMethods->xLock(real(f), level);
}
int xUnlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
// The shared-memory locks of WAL mode are not counted as lock operations; those in xLock are.
int xShmLock(sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); }
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

// Version 3 tells SQLite that the shared-memory and fetch methods exist. The wrappers call the
// base file's versions unchecked, so the base must have them too.
const sqlite3_io_methods kMethods = {3,          xClose,     xRead,        xWrite,    xTruncate,
                                     xSync,      xFileSize,  xLock,        xUnlock,   xCheckReservedLock,
                                     xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                     xShmBarrier, xShmUnmap, xFetch,       xUnfetch};

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = reinterpret_cast<File*>(f);
  // SQLite closes a file after a failed open if its methods are set. Null here means that an
  // injected failure leads to no xClose on a base file that was never opened.
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  if (int rc = tick(FaultVfs::Op::open)) return rc;
  int rc = gBase->xOpen(gBase, name, file->real, flags, outFlags);
  // This follows the base's methods, not rc: a base open that fails but sets them still needs its
  // xClose, which must come through the wrapper.
  if (file->real->pMethods) file->base.pMethods = &kMethods;
  return rc;
}

// The rest goes to the base VFS with its own object, which its functions may read.
int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return gBase->xDelete(gBase, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return gBase->xAccess(gBase, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return gBase->xFullPathname(gBase, name, n, out); }
void* xDlOpen(sqlite3_vfs*, const char* name) { return gBase->xDlOpen(gBase, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { gBase->xDlError(gBase, n, out); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return gBase->xDlSym(gBase, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { gBase->xDlClose(gBase, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return gBase->xRandomness(gBase, n, out); }
int xSleep(sqlite3_vfs*, int us) { return gBase->xSleep(gBase, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return gBase->xCurrentTime(gBase, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return gBase->xGetLastError(gBase, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return gBase->xCurrentTimeInt64(gBase, out); }

}  // namespace

FaultVfs::FaultVfs() {
  // This has to precede the registration below, after which the default is gVfs itself.
  gBase = sqlite3_vfs_find(nullptr);
  if (!gBase) throw std::runtime_error("no default SQLite VFS");
  // The copy takes over the base's other settings, such as its path length limit; the fields below
  // then replace what must differ.
  std::memcpy(&gVfs, gBase, sizeof gVfs);
  // SQLite allocates this many bytes per file, for both structs in a row: a 16-byte File before a
  // base file of 120 bytes needs 136.
  gVfs.szOsFile = static_cast<int>(sizeof(File)) + gBase->szOsFile;
  gVfs.zName = "varnholt-fault";
  gVfs.pNext = nullptr;
  gVfs.xOpen = xOpen;
  gVfs.xDelete = xDelete;
  gVfs.xAccess = xAccess;
  gVfs.xFullPathname = xFullPathname;
  gVfs.xDlOpen = xDlOpen;
  gVfs.xDlError = xDlError;
  gVfs.xDlSym = xDlSym;
  gVfs.xDlClose = xDlClose;
  gVfs.xRandomness = xRandomness;
  gVfs.xSleep = xSleep;
  gVfs.xCurrentTime = xCurrentTime;
  gVfs.xGetLastError = xGetLastError;
  gVfs.iVersion = 2;  // no system-call overrides through the fault layer
  gVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
  // Clears what an earlier object left armed before SQLite can reach the new VFS.
  arm(Op::write, 0, SQLITE_OK);
  sqlite3_vfs_register(&gVfs, 1);
}

FaultVfs::~FaultVfs() {
  sqlite3_vfs_unregister(&gVfs);
  // The base is still registered; registering it again just makes it the default, which
  // unregistering alone would leave to SQLite's choice.
  sqlite3_vfs_register(gBase, 1);
}

void FaultVfs::arm(Op op, std::int64_t n, int errorCode) {
  // Zero first and the target last, so that an operation on another thread meanwhile cannot match
  // the old target against the new kind or count.
  gFailAt = 0;
  gOp = static_cast<int>(op);
  gCode = errorCode;
  gFired = false;
  gCount = 0;
  gFailAt = n;
}

// Counting goes on after the fault, so this may exceed the armed number.
std::int64_t FaultVfs::counted() const { return gCount.load(); }
// Must be read before the next arm(), which clears it.
bool FaultVfs::fired() const { return gFired.load(); }

}  // namespace varnholt::test
