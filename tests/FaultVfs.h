#pragma once
// A SQLite VFS for the tests that fails one chosen file operation: the Nth open, write,
// sync or lock of the process (counted over all files) answers with a chosen error code
// instead of reaching the disk. Installed as the default VFS for the object's life, so
// every connection the host opens goes through it.
#include <atomic>
#include <cstdint>

struct sqlite3_vfs;

namespace varnholt::test {

class FaultVfs {
 public:
  // The operation that fails and its error code.
  enum class Op { open, write, sync, lock };

  FaultVfs();
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // From now on count operations from zero; fail the `n`th (1-based) counted operation of
  // kind `op` with `errorCode` once. n = 0 fails nothing (a counting run).
  void arm(Op op, std::int64_t n, int errorCode);
  // Operations of the armed kind counted since arm().
  std::int64_t counted() const;
  // Whether the armed failure happened.
  bool fired() const;
};

}  // namespace varnholt::test
