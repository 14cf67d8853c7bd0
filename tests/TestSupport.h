#pragma once
// Shared helpers of the tests: temporary folders, a script state with the toolkit
// loaded, captured log lines, running the command.
#include <filesystem>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "host/app/KxHostSettings.h"
#include "host/script/KxScriptState.h"
#include "host/app/TnLogger.h"
#include "modules/client/KxSQLiteDatabase.h"

struct sqlite3;

namespace varnholt::test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Replaces the host settings for the life of the object (restored afterwards).
class ScopedHostSettings {
 public:
  explicit ScopedHostSettings(host::HostSettings settings);
  ~ScopedHostSettings();

 private:
  host::HostSettings saved_;
};

// Records every log line that passes `threshold` for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(host::LogLevel threshold = host::LogLevel::trace);
  ~LogCapture();
  std::vector<host::LogRecord> records() const;
  // Lines at `level` whose message contains `text`.
  size_t count(host::LogLevel level, const std::string& text = "") const;
  // The threads that wrote lines whose message contains `text`.
  std::set<std::thread::id> threadsWriting(const std::string& text) const;

 private:
  host::LogLevel savedThreshold_;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A script state with the toolkit library loaded through its manifest.
class ToolkitState {
 public:
  ToolkitState();
  lua_State* L() { return state_.L(); }
  host::ScriptState& state() { return state_; }
  // Evaluates a Lua expression and gives its value as text (tostring).
  std::string eval(const std::string& expression);

 private:
  host::ScriptState state_;
};

std::string toolkitLibrary();

// A host script state of this thread, with the host's services and no toolkit: the
// state in which tests hand the toolkit's client its databases.
lua_State* hostState();

// The SQLite handle under a client database of the host state (to check what the
// toolkit left open on it).
sqlite3* sqliteHandleOf(const client::KxSQLiteDatabase& db);

struct CommandResult {
  int status = -1;
  std::string out, err;
};
// Runs the varnholt command with the arguments (each shell-quoted).
CommandResult runCommand(const std::vector<std::string>& args, const std::string& env = "");

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace varnholt::test
