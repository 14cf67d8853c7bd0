#pragma once
// The sample organizer catalog maker: writes a catalog in the organizer's schema with a
// realistic mix of content, the same for the same seed. Its content comes from its own
// generator, never from the converter's code.
#include <cstdint>
#include <string>

namespace varnholt::tools {

struct SampleOptions {
  std::int64_t media = 200;
  std::uint64_t seed = 1;
  std::string filesDir;  // when set: real small image files for the builtin-volume media
};

struct SampleSummary {
  std::int64_t media = 0;
};

// Writes a new catalog at outPath (which must not exist). Raises host::ScriptError.
SampleSummary makeSampleCatalog(const std::string& outPath, const SampleOptions& options);

}  // namespace varnholt::tools
