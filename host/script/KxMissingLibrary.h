#pragma once
// Windows only: which library keeps a DLL from loading. The loader's own answer is a
// number (126) that names nothing; this reads the import tables instead. Depends on
// nothing but the system, so that the command's launcher can use it when the host's
// libraries are the ones missing (KxMissingLibrary_win.cpp).
#include <string>

namespace varnholt::host::platform {

// The file name of the first library that the PE file at `path` imports, directly or
// through the libraries beside it, and that is found neither in `path`'s folder, nor in
// the program's, nor on the system's search path; empty when each is there (or `path`
// cannot be read as a PE file). Never raises.
std::wstring firstMissingLibrary(const std::wstring& path);

}  // namespace varnholt::host::platform
