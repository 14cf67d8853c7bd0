/*
 * Seeds one engine per generator, then spends two 64-bit draws on each UUID.
 */
#include "modules/client/ToolkitUUID.h"

#include "kernel/KxPlainWork.h"

namespace varnholt::client {

UUIDGenerator::UUIDGenerator()
    : engine_([] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
      }()) {}

std::string UUIDGenerator::generate() {
  // Drawn in its own statement, because C++ leaves the evaluation order of arguments unspecified.
  const std::uint64_t high = engine_();
  return kx::uuidText(high, engine_());
}

}  // namespace varnholt::client
