/*
 * Finds a compiled-in script by scanning the resource table up to its null-named end entry; names
 * match case-sensitively.
 */
#include "native/ToolkitResources.h"

#include <cstring>

#include "native/varnholt.h"

extern "C" const char* KxToolkit_findResource(const char* upperName, size_t* size) {
  if (!upperName) return nullptr;
  for (const auto* r = varnholt::kToolkitResources; r->upperName; ++r) {
    if (std::strcmp(r->upperName, upperName) == 0) {
      if (size) *size = r->size;
      return r->text;
    }
  }
  return nullptr;
}
