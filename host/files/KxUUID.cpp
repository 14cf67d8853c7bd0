#include "host/files/KxUUID.h"

#include <cstdint>
#include <random>

namespace varnholt::host::KxUUID {
namespace {

// One generator per thread, seeded from the system's entropy source: a copy makes two
// ids per medium, and a system call for each would cost more than the rows themselves.
std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

}  // namespace

std::string generateUUID() {
  std::uint64_t high = generator()(), low = generator()();
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(36, '-');
  size_t pos = 0;
  for (int i = 0; i < 32; ++i) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
    std::uint64_t word = i < 16 ? high : low;
    int shift = 60 - 4 * (i % 16);
    text[pos++] = kHex[(word >> shift) & 0xF];
  }
  return text;
}

}  // namespace varnholt::host::KxUUID
