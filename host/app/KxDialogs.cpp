/*
 * Picks the stream that dialogs print to, builds the default path of the first catalog, and checks
 * a path chosen for a new one. The check stops at the first problem and returns it as localized
 * text.
 */
#include "host/app/KxDialogs.h"

#include <cstdio>
#include <iostream>

#include "host/app/KxConsoleText.h"
#include "host/files/KxFileUtils.h"
#include "host/files/KxPathUtils.h"
#include "host/files/KxPlatformFiles.h"
#include "host/script/KxScriptState.h"

namespace varnholt::host::KxDialogs {

std::ostream& dialogOutput(const Terminal& t) {
  if (t.out) return *t.out;
  // Prompts reach the person even when stdout and stderr go to files; the console gets
  // them as it wants text (UTF-16 on Windows).
  static std::FILE* terminal = [] {
    // Evaluated once, at the first call without t.out; the outcome, null included, holds for the
    // rest of the process.
    const char* device = platform::kTerminalDevice;
    return device && platform::isTerminal(stdin) ? platform::openFile(device, "w") : nullptr;
  }();
  if (terminal) {
    // Static because callers keep using the returned reference; buffer comes before tty, which
    // points to it.
    static ConsoleTextBuffer buffer(terminal);
    static std::ostream tty(&buffer);
    return tty;
  }
  return std::cerr;
}

std::string factoryDefaultInitialCatalogPath() {
  std::string pictures = KxPathUtils::getStandardFilePath("pictures").value_or("/");
  return KxPathUtils::stringByAppendingPathComponent(
      KxPathUtils::stringByAppendingPathComponent(pictures, kDefaultCatalogFolderName), kDefaultCatalogFileName);
}

std::optional<std::string> catalogDestinationProblem(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return localize("$$$/KxLibrary/DestPath/Empty=Choose a file name for the new catalog.");
  if (KxFileUtils::exists(path))
    return localize("$$$/KxLibrary/DestPath/Exists=There is already a file or folder at ^1. Choose another name for the new catalog.",
                    {path});
  // When the path is a bare name and no folder part is left, the current folder "." is checked
  // instead.
  const std::string deleted = KxPathUtils::stringByDeletingLastPathComponent(path);
  const std::string parent = deleted.empty() ? std::string(".") : deleted;
  // A missing parent gives an empty optional, which is also unequal to "directory", so this
  // catches both a missing folder and a file in its place.
  if (KxFileUtils::exists(parent) != "directory")
    return localize("$$$/KxLibrary/DestPath/NoFolder=The folder ^1 does not exist.", {parent});
  if (!platform::folderIsWritable(parent))
    return localize("$$$/KxLibrary/DestPath/NotWritable=The folder ^1 cannot be written to.", {parent});
  return std::nullopt;
}

}  // namespace varnholt::host::KxDialogs
