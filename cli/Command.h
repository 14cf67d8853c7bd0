#pragma once
// The subcommands of `varnholt`. Each command file registers itself: it adds its
// subcommand to the application and returns the function that runs it.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/JsonText.h"
#include "host/app/KxHostSettings.h"
#include "host/script/KxScriptState.h"

namespace varnholt::cli {

// Exit statuses: 0 success, 1 the job failed, 2 the command line was wrong, 130 Ctrl-C.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// A failure the user reads: one line saying what is wrong and what to do. main prints it
// on stderr, and with --json also as {"error": text, "status": n} on stdout.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int status = kExitFailed)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Prints jsonText(value) (cli/JsonText.h: always UTF-8) and a line end on stdout.
void printJson(const nlohmann::json& value);

struct GlobalOptions {
  std::string platform = "windows";
  // The host settings, defaults from the environment; the options write into them.
  host::HostSettings settings = host::defaultHostSettings();
  std::string toolkitPath;
  std::string logLevel = "warn";
  std::string logFile;
};

// The host side of a command: a script state into which the toolkit is loaded.
class Host {
 public:
  explicit Host(const GlobalOptions& options);
  host::ScriptState& state() { return state_; }
  lua_State* L() { return state_.L(); }
  host::Toolkit& toolkit() { return *toolkit_; }

 private:
  host::ScriptState state_;
  host::Toolkit* toolkit_;
};

// Calls KxQuorvelUpgrade.<fn>(argument) (privateExports.<fn> when `privateExport`) and
// leaves its one result on the stack. Raises ScriptError.
void callUpgrade(lua_State* L, const char* fn, const std::optional<std::string>& argument, bool privateExport = false);

// The settings that say where the organizer's catalogs are looked for, for a line that
// tells a person nothing was found there.
std::string whereToLookSettings(const GlobalOptions& options);

// Refuses an empty argument (a path given as "" is a command-line mistake).
CLI::Validator nonEmpty();

// The toolkit library named by --toolkit / VARNHOLT_TOOLKIT, else the one beside the
// executable, else the installed one (../lib/libvarnholt.so from the executable).
std::string toolkitLibraryPath(const GlobalOptions& options);

using Runner = std::function<int(const GlobalOptions&)>;
using CommandSetup = std::function<Runner(CLI::App& app)>;

// Called from a static initializer of each command file.
bool registerCommand(CommandSetup setup);

// Whether stderr is a terminal (progress is drawn only then).
bool stderrIsTerminal();

}  // namespace varnholt::cli
