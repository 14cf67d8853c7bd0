/*
 * Folds UTF-16 names by ASCII rules alone: "Software" becomes "software", while letters outside A
 * to Z, such as U+00C4, stay as they are.
 */
#include "native/platform/RegistryFile.h"

namespace varnholt::platform {

std::u16string registryFold(const std::u16string& s) {
  std::u16string out = s;
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

std::optional<RegistryHive> readRegistryFile(const std::string& path, std::string& problem) {
  problem = "reading registry files is not built yet: " + path;
  return std::nullopt;
}

}  // namespace varnholt::platform
