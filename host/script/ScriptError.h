#pragma once
// The one error type of the host and the toolkit: its message is the text a script sees.
#include "kernel/KxValue.h"

namespace varnholt::host {
using kx::ScriptError;
}  // namespace varnholt::host
