#pragma once
// The host's loggers as the toolkit calls them: TnLogger(channel) of the script state,
// one line per message, the values joined by blanks. A logger that cannot be reached
// drops the message: logging never fails a run.
#include <string>

#include "kernel/KxLogText.h"
#include "modules/client/KxHostCall.h"

namespace varnholt::client {

class TnLogger {
 public:
  explicit TnLogger(std::string channel) : channel_(std::move(channel)) {}
  const std::string& channel() const { return channel_; }

  template <class... A> void trace(lua_State* L, const A&... a) const { write(L, "trace", kx::joinLogValues(a...)); }
  template <class... A> void debugf(lua_State* L, const A&... a) const { write(L, "debugf", kx::joinLogValues(a...)); }
  template <class... A> void info(lua_State* L, const A&... a) const { write(L, "info", kx::joinLogValues(a...)); }
  template <class... A> void warn(lua_State* L, const A&... a) const { write(L, "warn", kx::joinLogValues(a...)); }
  template <class... A> void error(lua_State* L, const A&... a) const { write(L, "error", kx::joinLogValues(a...)); }

 private:
  void write(lua_State* L, const char* level, const std::string& message) const;
  std::string channel_;
};

}  // namespace varnholt::client
