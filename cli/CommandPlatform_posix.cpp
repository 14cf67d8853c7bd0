/*
 * Answers the command's platform questions from Linux and POSIX calls: the terminal's width from
 * ioctl, the executable's folder from /proc, interrupts through sigaction. catchInterrupts and
 * restoreInterrupts work as a pair through gSaved.
 */
#include "cli/CommandPlatform.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>

namespace varnholt::cli {
namespace {
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// One level only: a second catch before a restore saves the first handler here, so the next
// restore returns to that handler.
struct sigaction gSaved[std::size(kSignals)] {};
}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

size_t terminalColumns(Stream stream) {
  const int fd = stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  winsize size{};
  if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string toolkitBesideCommand() {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(".") : exe.parent_path();
  const fs::path installed = dir.parent_path() / VARNHOLT_INSTALL_LIBDIR / "libvarnholt.so";
  // The installed library is taken only when none lies beside the executable; when neither exists,
  // the path beside it is returned all the same.
  if (!fs::exists(dir / "libvarnholt.so", ec) && fs::exists(installed, ec)) return installed.string();
  return (dir / "libvarnholt.so").string();
}

void catchInterrupts(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &gSaved[i]);
}

void restoreInterrupts() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gSaved[i], nullptr);
}

}  // namespace varnholt::cli

int main(int argc, char** argv) { return varnholt::cli::runCommand(argc, argv); }
