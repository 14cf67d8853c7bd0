/*
 * Forwards the lookup to tamsil, handing its path and success flag back unchanged.
 */
#include "kernel/tamsil/ShellFolders.h"
#include "native/platform/ShellFolders.h"

namespace varnholt::platform {

bool getSpecialFolderPath(int csidl, std::u16string& path) { return tamsil::getSpecialFolderPath(csidl, path); }

}  // namespace varnholt::platform
