#pragma once
// Image files read ahead of the thread that uses them, on a small pool of threads: the
// reads are the slow part of a per-image step, while every write stays on the caller's
// thread, in its order. A read ahead gives the same result (or raises the same error) as
// a read of the file at the moment it is taken.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/media/KxImageIO.h"

namespace varnholt::host {

class KxImageReadAhead {
 public:
  using Reader = std::function<KxImageIO::InitialImageInfo(const std::string& path)>;

  // The pool's size when the host settings say nothing: the machine's cores, at most 8.
  // KxConfiguration KxQuorvelUpgrade.imageReadThreads sets it (0: no pool, every read
  // on the caller's thread); it never exceeds the core count.
  static std::size_t configuredThreads();

  KxImageReadAhead(Reader reader, std::size_t threads);
  // Waits for the reads in flight; reads not begun are dropped.
  ~KxImageReadAhead();
  KxImageReadAhead(const KxImageReadAhead&) = delete;
  KxImageReadAhead& operator=(const KxImageReadAhead&) = delete;

  // Starts reading `path` unless a read of it is waiting to be taken. Nothing without a pool.
  void schedule(const std::string& path);
  // The read of `path`: the one scheduled (waited for), else one on this thread. Raises
  // what the read raises. Reads scheduled before it and never taken are dropped.
  KxImageIO::InitialImageInfo take(const std::string& path);
  // How many reads were taken so far.
  std::size_t taken() const { return taken_; }

 private:
  struct Slot {
    bool done = false;
    std::optional<KxImageIO::InitialImageInfo> info;
    std::exception_ptr error;
  };
  void work();

  Reader reader_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<std::pair<std::string, std::shared_ptr<Slot>>> queue_;  // not begun
  std::deque<std::string> order_;                                    // scheduled, not taken
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
  bool stopping_ = false;
  std::size_t taken_ = 0;  // the caller's thread alone
  std::vector<std::thread> threads_;
};

}  // namespace varnholt::host
