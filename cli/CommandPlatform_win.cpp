/*
 * Answers the command's platform questions from the Windows API and hands the launcher's call on
 * to runCommand. Arguments and paths are read as UTF-16 and converted by pathText, and gSaved
 * carries the former handlers from catchInterrupts to restoreInterrupts.
 */
#include "cli/CommandPlatform.h"

#include <windows.h>
#include <shellapi.h>

#include <csignal>

#include "host/files/KxPlatformFiles.h"

namespace varnholt::cli {
namespace {
// Ctrl-C, Ctrl-Break and a polite end of the process.
constexpr int kSignals[] = {SIGINT, SIGBREAK, SIGTERM};
void (*gSaved[3])(int) = {};
}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the line cannot be split, the caller's own arguments serve instead; otherwise argc and
  // argv are not used.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(host::platform::pathText(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return out;
}

size_t terminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const DWORD handle = stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(handle), &info)) return 0;
  // Both edges are inclusive, so a window from column 0 to 119 is 120 wide.
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::string toolkitBesideCommand() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return host::platform::pathText(std::filesystem::path(path).parent_path() / L"varnholt.dll");
}

void catchInterrupts(void (*handler)(int)) {
  for (size_t i = 0; i < 3; ++i) gSaved[i] = std::signal(kSignals[i], handler);
}

void restoreInterrupts() {
  // signal() reports a failed catch as SIG_ERR, which is no handler to install, so the default
  // action is set instead.
  for (size_t i = 0; i < 3; ++i) std::signal(kSignals[i], gSaved[i] == SIG_ERR ? SIG_DFL : gSaved[i]);
}

}  // namespace varnholt::cli

// The command's entry, called by varnholt.exe (windows/launcher) once this library and
// every library it needs could be loaded.
extern "C" __declspec(dllexport) int varnholtCommandMain(int argc, char** argv) {
  return varnholt::cli::runCommand(argc, argv);
}
