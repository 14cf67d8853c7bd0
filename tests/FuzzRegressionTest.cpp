// Every input the catalog fuzzer once found, replayed: each must now be refused or
// converted cleanly (the case aborts otherwise).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/TestSupport.h"
#include "tests/fuzz/CatalogFuzzing.h"

namespace varnholt {
namespace {

TEST(FuzzRegressions, EveryKeptFindingIsHandled) {
  const std::filesystem::path folder = VARNHOLT_FUZZ_REGRESSIONS;
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  test::LogCapture quiet(host::LogLevel::off);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    fuzz::convertCatalogBytes(test::readFile(entry.path()));
  }
}

}  // namespace
}  // namespace varnholt
