#pragma once
// The host's loggers: one line per message with time, level and channel, the values
// joined by blanks. The host sets the threshold and the destination for the process;
// loggers may be used from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/script/Value.h"
#include "kernel/KxLogText.h"

namespace varnholt::host {

enum class LogLevel { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

// Parses "trace", "debug", "info", "warn", "error" or "off".
std::optional<LogLevel> parseLogLevel(std::string_view name);
const char* logLevelName(LogLevel level);

struct LogRecord {
  LogLevel level;
  std::string channel;
  std::string message;  // the values joined by blanks
};

// Messages below the threshold are dropped. Default: warn.
void setLogThreshold(LogLevel level);
LogLevel logThreshold();
// Destination: stderr (empty path) or a file appended to. Raises ScriptError when the file cannot be opened.
void setLogFile(const std::string& path);
// The status line at the foot of a terminal's stderr (a progress display). Log lines
// written to stderr clear it first and draw it again after, so the two never share a
// line. Drawn at once; empty clears it. The caller fits it to the terminal's width.
void setStatusLine(std::string line);
// Prints `text` and a line end on stderr above the status line, which is drawn again.
void printAboveStatusLine(const std::string& text);

// An extra receiver of every record that passes the threshold (tests); empty to remove.
void setLogSink(std::function<void(const LogRecord&)> sink);

void writeLog(LogLevel level, std::string_view channel, std::string message);

using kx::joinLogValues;

class TnLogger {
 public:
  explicit TnLogger(std::string channel) : channel_(std::move(channel)) {}
  const std::string& channel() const { return channel_; }

  template <class... A> void trace(const A&... a) const { log(LogLevel::trace, a...); }
  template <class... A> void debugf(const A&... a) const { log(LogLevel::debug, a...); }
  template <class... A> void info(const A&... a) const { log(LogLevel::info, a...); }
  template <class... A> void warn(const A&... a) const { log(LogLevel::warn, a...); }
  template <class... A> void error(const A&... a) const { log(LogLevel::error, a...); }

  template <class... A>
  void log(LogLevel level, const A&... a) const {
    if (level < logThreshold()) return;
    writeLog(level, channel_, joinLogValues(a...));
  }

 private:
  std::string channel_;
};

}  // namespace varnholt::host
