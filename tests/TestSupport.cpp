/*
 * Gives the tests temporary folders, swapped settings, captured log records, Lua states and a way
 * to run the command-line program. The guards change shared host state when constructed and undo
 * it when destroyed, so nested settings guards must end in reverse order. hostState is the
 * per-thread Lua state that the settings guards also keep up to date.
 */
#include "tests/TestSupport.h"

#include "host/db/KxSQLiteDatabaseLua.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/script/LuaSupport.h"

namespace fs = std::filesystem;

namespace varnholt::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "varnholt-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders made read-only by a test must become writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

// The host state of this thread shows the settings as every host state does: as its
// globals WIN_ENV and MAC_ENV, which the toolkit reads.
void showSettingsInHostState() {
  // Only the calling thread's state is updated, since hostState differs per thread.
  lua_State* L = hostState();
  lua_pushboolean(L, host::hostSettings().winEnv);
  lua_setglobal(L, "WIN_ENV");
  lua_pushboolean(L, host::hostSettings().macEnv);
  lua_setglobal(L, "MAC_ENV");
}

}  // namespace

// The initializer reads the old settings before the body replaces them. The globals come last
// because they are filled from the settings now in force.
ScopedHostSettings::ScopedHostSettings(host::HostSettings settings) : saved_(host::hostSettings()) {
  host::setHostSettings(std::move(settings));
  showSettingsInHostState();
}
ScopedHostSettings::~ScopedHostSettings() {
  host::setHostSettings(saved_);
  showSettingsInHostState();
}

// `records` and `threads` run in parallel: entry i of one belongs to entry i of the other, so both
// are appended under one lock.
struct LogCapture::Shared {
  std::mutex mutex;
  std::vector<host::LogRecord> records;
  std::vector<std::thread::id> threads;  // of each record
};

LogCapture::LogCapture(host::LogLevel threshold)
    : savedThreshold_(host::logThreshold()), shared_(std::make_shared<Shared>()) {
  host::setLogThreshold(threshold);
  // The sink holds its own share of the data and not `this`, so a copy of the sink that outlives
  // the capture still has valid memory.
  auto shared = shared_;
  host::setLogSink([shared](const host::LogRecord& r) {
    std::lock_guard lock(shared->mutex);
    shared->records.push_back(r);
    shared->threads.push_back(std::this_thread::get_id());
  });
}

LogCapture::~LogCapture() {
  // The sink is cleared, not set back to an earlier one, so use one capture at a time.
  host::setLogSink({});
  host::setLogThreshold(savedThreshold_);
}

std::vector<host::LogRecord> LogCapture::records() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->records;
}

size_t LogCapture::count(host::LogLevel level, const std::string& text) const {
  // records() takes the lock and returns a copy, so locking here as well would deadlock. An empty
  // `text` counts every record of the level.
  size_t n = 0;
  for (const auto& r : records())
    if (r.level == level && r.message.find(text) != std::string::npos) ++n;
  return n;
}

std::set<std::thread::id> LogCapture::threadsWriting(const std::string& text) const {
  std::lock_guard lock(shared_->mutex);
  std::set<std::thread::id> out;
  for (size_t i = 0; i < shared_->records.size(); ++i)
    if (shared_->records[i].message.find(text) != std::string::npos) out.insert(shared_->threads[i]);
  return out;
}

std::string toolkitLibrary() { return VARNHOLT_TOOLKIT_LIBRARY; }

sqlite3* sqliteHandleOf(const client::KxSQLiteDatabase& db) {
  lua_State* L = db.state();
  lua::StackGuard guard(L);
  db.push();
  return lua::checkDatabase(L, -1).handle();
}

lua_State* hostState() {
  // Created at a thread's first call and destroyed when that thread ends, so pointers to it must
  // not outlive the thread.
  thread_local host::ScriptState state;
  return state.L();
}

ToolkitState::ToolkitState() { state_.loadToolkit(toolkitLibrary()); }

std::string ToolkitState::eval(const std::string& expression) {
  lua::StackGuard guard(L());
  // The text is wrapped in a call, so it must be an expression, not a statement; nil comes back as
  // "nil".
  lua::runChunk(L(), "return tostring(" + expression + ")", "=test", 1);
  return lua::toText(L(), -1);
}

namespace {
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: a'b becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

CommandResult runCommand(const std::vector<std::string>& args, const std::string& env) {
  TempDir dir;
  // `env` goes in unquoted so that the shell reads it as assignments, such as A=1. Input comes
  // from /dev/null, so a command that reads gets end of file instead of waiting.
  std::string cmd = env + " " + shellQuote(VARNHOLT_CLI);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " >" + shellQuote(dir.file("out")) + " 2>" + shellQuote(dir.file("err")) + " </dev/null";
  int rc = std::system(cmd.c_str());
  CommandResult r;
  // std::system returns a wait status, not the exit code: an exit with 3 typically arrives as 768,
  // and WEXITSTATUS gives back 3.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = readFile(dir.file("out"));
  r.err = readFile(dir.file("err"));
  return r;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Old content is dropped, but a missing parent folder is not created. The stream closes on return,
// so the bytes can then be read back.
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace varnholt::test
