#pragma once
// The host's dialogs in the terminal and the application requests a flow leaves for the
// host to act on. Dialogs read answers line by line from the state's terminal (stdin by
// default, a terminal or not) and print to its output: by default the terminal itself
// when stdin is one, else stderr, so that stdout carries only the command's data. The
// end of the input cancels the dialog. Everything here belongs to the thread of its state.
#include <iosfwd>
#include <optional>
#include <string>

namespace varnholt::host::KxDialogs {

// Where a script state's dialogs read and print. Not owned: the streams must outlive
// the dialogs that use them.
struct Terminal {
  std::istream* in = nullptr;   // nullptr: std::cin
  std::ostream* out = nullptr;  // nullptr: the terminal of stdin, or std::cerr
};

// What the flows asked of the application (KxLibrary.willRelaunch,
// KxApplication.openLibrary, the prompt blackouts): recorded per state, acted on by the command.
struct ApplicationRequests {
  bool willRelaunch = false;
  std::optional<std::string> openLibraryPath;
  int promptBlackouts = 0;
};

// Where a dialog prints: t.out, or the default above.
std::ostream& dialogOutput(const Terminal& t);

// KxLibraryFileTypes: the folder and file of a new catalog.
inline constexpr const char* kDefaultCatalogFolderName = "Tolvane";
inline constexpr const char* kDefaultCatalogFileName = "Tolvane Catalog.tncat";

// The catalog the host would create at first start: <pictures>/Tolvane/Tolvane Catalog.tncat.
std::string factoryDefaultInitialCatalogPath();

// Why a new catalog cannot be made at `path` (empty, a file or folder is already there,
// the parent folder is missing or cannot be written), as a sentence; nothing when it can.
std::optional<std::string> catalogDestinationProblem(const std::string& path);

}  // namespace varnholt::host::KxDialogs
