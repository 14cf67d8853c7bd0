#pragma once
// Fresh identifiers for the catalog's id_global columns.
#include <string>

namespace varnholt::host::KxUUID {

// A new random (version 4) UUID in upper-case text, 8-4-4-4-12 hex digits.
std::string generateUUID();

}  // namespace varnholt::host::KxUUID
