// libFuzzer target: a catalog's bytes through the probe and the whole conversion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/CatalogFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varnholt::fuzz::convertCatalogBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
