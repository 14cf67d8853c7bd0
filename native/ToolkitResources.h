#pragma once
// The script resources compiled into the library (generated from resources/*.lua).
#include <cstddef>

namespace varnholt {

struct ToolkitResource {
  const char* upperName;
  const char* text;
  size_t size;
};

// Ended by an entry whose name is null.
extern const ToolkitResource kToolkitResources[];

}  // namespace varnholt
