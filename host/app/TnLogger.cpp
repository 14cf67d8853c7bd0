/*
 * Writes each log message that reaches the threshold as one UTC-stamped line to the log file or,
 * without one, to stderr, then gives it to the sink. A status line can sit at the bottom of
 * stderr: code that prints there clears it first and writes it again after the new text. One mutex
 * covers file, sink and status line, so lines logged from several threads do not mix.
 */
#include "host/app/TnLogger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "host/files/KxPlatformFiles.h"
#include "host/files/KxStringUtils.h"
#include "host/script/ScriptError.h"

namespace varnholt::host {
namespace {

// Atomic rather than guarded, so writeLog can drop a message without taking the mutex.
std::atomic<LogLevel> gThreshold{LogLevel::warn};
std::mutex gMutex;  // guards the destination and the sink
FILE* gFile = nullptr;
std::function<void(const LogRecord&)> gSink;
std::string gStatusLine;  // shown on stderr below the log; guarded by gMutex

}  // namespace

std::optional<LogLevel> parseLogLevel(std::string_view name) {
  static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
      {"trace", LogLevel::trace}, {"debug", LogLevel::debug}, {"info", LogLevel::info},
      {"warn", LogLevel::warn},   {"error", LogLevel::error}, {"off", LogLevel::off}};
  // The match is exact: "warn" is found, "WARN" is not.
  for (auto& [n, l] : kNames)
    if (n == name) return l;
  return std::nullopt;
}

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "TRACE";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warn: return "WARN";
    case LogLevel::error: return "ERROR";
    case LogLevel::off: break;
  }
  return "OFF";
}

void setLogThreshold(LogLevel level) { gThreshold = level; }
LogLevel logThreshold() { return gThreshold; }

void setLogFile(const std::string& path) {
  FILE* f = nullptr;
  if (!path.empty()) {
    // Opened before the old file is closed: if this throws, logging goes on to the previous
    // destination. An empty path leaves f null, which sends the log back to stderr.
    f = platform::openFile(path, "a");
    if (!f) throw ScriptError("cannot open the log file " + path);
  }
  std::lock_guard lock(gMutex);
  if (gFile) std::fclose(gFile);
  gFile = f;
}

void setStatusLine(std::string line) {
  std::lock_guard lock(gMutex);
  if (line.empty() && gStatusLine.empty()) return;
  platform::clearTerminalLine(stderr);
  // No line end follows, so the cursor stays on this line and the next clear can erase it.
  platform::writeText(stderr, line);
  std::fflush(stderr);
  gStatusLine = std::move(line);
}

void printAboveStatusLine(const std::string& text) {
  std::lock_guard lock(gMutex);
  platform::clearTerminalLine(stderr);
  platform::writeText(stderr, text + "\n" + gStatusLine);
  std::fflush(stderr);
}

void setLogSink(std::function<void(const LogRecord&)> sink) {
  std::lock_guard lock(gMutex);
  gSink = std::move(sink);
}

void writeLog(LogLevel level, std::string_view channel, std::string message) {
  if (level < gThreshold.load() || level == LogLevel::off) return;
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the second: 1700000000123 since the epoch gives 123, printed as .123Z.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm tm = platform::utcTime(t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::lock_guard lock(gMutex);
  // A terminal gets names from catalogs with their control characters escaped.
  const std::string shown = gFile ? message : KxStringUtils::escapeControlCharacters(message);
  char head[64];
  std::snprintf(head, sizeof head, "%s.%03dZ %-5s ", stamp, static_cast<int>(ms), logLevelName(level));
  std::string line = head;
  line.append(channel).append(": ").append(shown).append("\n");
  if (gFile) {
    std::fwrite(line.data(), 1, line.size(), gFile);
  } else {
    const bool underStatus = !gStatusLine.empty();
    if (underStatus) platform::clearTerminalLine(stderr);
    // A console shows the text as written (UTF-16), a redirected stderr gets UTF-8.
    platform::writeText(stderr, underStatus ? line + gStatusLine : line);
  }
  std::fflush(gFile ? gFile : stderr);
  // The sink gets the message unescaped and runs with gMutex held, so it must not log or call
  // anything else that locks it: std::mutex is not recursive.
  if (gSink) gSink(LogRecord{level, std::string(channel), std::move(message)});
}

}  // namespace varnholt::host
