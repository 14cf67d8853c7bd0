#pragma once
// The host's read-ahead of image files as the toolkit calls it (KxImageReadAhead): the
// host reads files on threads of its own, and hands each result over on the caller's
// thread as KxImageIO.getInitialImageInfo gives it. Belongs to the thread of its state.
#include <cstddef>
#include <string>

#include "modules/client/KxImageIO.h"

namespace varnholt::client {

class KxImageReadAhead {
 public:
  // KxImageReadAhead.configuredThreads(): the pool size the host's settings give (0: none,
  // also for a host without the service).
  static std::size_t configuredThreads(lua_State* L);

  // KxImageReadAhead.new(threads, options). Raises what the host raises.
  KxImageReadAhead(lua_State* L, std::size_t threads, const KxImageIO::InitialImageInfoOptions& options);
  // Closes the reader (reads in flight are waited for); never raises.
  ~KxImageReadAhead();
  KxImageReadAhead(const KxImageReadAhead&) = delete;
  KxImageReadAhead& operator=(const KxImageReadAhead&) = delete;

  // Starts reading `path` (nothing without threads).
  void schedule(const std::string& path);
  // The read of `path`: the one scheduled, else one on the spot. Raises ScriptError with
  // the host's text when the file cannot be read.
  KxImageIO::InitialImageInfo take(const std::string& path);
  // How many reads were taken so far (counted here: no crossing).
  std::size_t taken() const { return taken_; }

 private:
  Ref ref_;
  std::size_t taken_ = 0;
};

}  // namespace varnholt::client
