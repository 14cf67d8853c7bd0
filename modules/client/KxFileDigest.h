#pragma once
// The host's file digests, through its KxFileDigest face.
#include <string>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxFileDigest {

// KxFileDigest.sha256OfFile(path): lower-case hex. Raises ScriptError naming the file
// when it cannot be opened or read.
std::string sha256OfFile(lua_State* L, const std::string& path);

}  // namespace varnholt::client::KxFileDigest
