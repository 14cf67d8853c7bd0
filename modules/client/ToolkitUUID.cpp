#include "modules/client/ToolkitUUID.h"

namespace varnholt::client {

UUIDGenerator::UUIDGenerator()
    : engine_([] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
      }()) {}

std::string UUIDGenerator::generate() {
  std::uint64_t high = engine_(), low = engine_();
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(36, '-');
  size_t pos = 0;
  for (int i = 0; i < 32; ++i) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
    const std::uint64_t word = i < 16 ? high : low;
    text[pos++] = kHex[(word >> (60 - 4 * (i % 16))) & 0xF];
  }
  return text;
}

}  // namespace varnholt::client
