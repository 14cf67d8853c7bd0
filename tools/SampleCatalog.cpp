#include "tools/SampleCatalog.h"

#include "host/ScriptError.h"

namespace varnholt::tools {

SampleSummary makeSampleCatalog(const std::string& outPath, const SampleOptions&) {
  throw host::ScriptError("the sample catalog maker is not built yet: " + outPath);
}

}  // namespace varnholt::tools
