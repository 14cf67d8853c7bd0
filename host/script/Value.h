#pragma once
// The host's values are the kernel's (one type on both sides of the script state).
#include "kernel/KxValue.h"

namespace varnholt::host {
using kx::Blob;
using kx::formatNumber;
using kx::Value;
}  // namespace varnholt::host
