#pragma once
// What the command does differently on each platform (CommandPlatform_posix.cpp,
// CommandPlatform_win.cpp).
#include <cstddef>
#include <string>
#include <vector>

namespace varnholt::cli {

// Whether this is the Windows command: its help offers only the options that work there,
// with Windows examples and defaults.
#if defined(_WIN32)
inline constexpr bool kWindowsCommand = true;
#else
inline constexpr bool kWindowsCommand = false;
#endif

// The help's example or default for this platform's command.
inline const char* forPlatform(const char* posix, const char* windows) { return kWindowsCommand ? windows : posix; }

// The command: parses the line, runs the chosen command and returns the exit status.
// Called by main() (CommandPlatform_posix.cpp) or, on Windows, by the launcher
// varnholt.exe through varnholtCommandMain (CommandPlatform_win.cpp).
int runCommand(int argc, char** argv);

// The command line as UTF-8 text (Windows hands main() its ANSI code page).
std::vector<std::string> utf8Arguments(int argc, char** argv);

enum class Stream { output, error };

// The width of the terminal that `stream` shows on; 0 when it is no terminal.
size_t terminalColumns(Stream stream);

// The toolkit library of the running command: beside it when built, in the library
// folder beside its bin folder when installed.
std::string toolkitBesideCommand();

// Sends Ctrl-C, a closed terminal and a polite kill to `handler` until restoreInterrupts().
void catchInterrupts(void (*handler)(int));
void restoreInterrupts();

}  // namespace varnholt::cli
