#include "host/files/KxUUID.h"

#include <cstdint>
#include <random>

#include "kernel/KxPlainWork.h"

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
  const std::uint64_t high = generator()();
  return kx::uuidText(high, generator()());
}

}  // namespace varnholt::host::KxUUID
