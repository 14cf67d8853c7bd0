/*
 * Writes arbitrary bytes to a temporary file as an organizer catalog, runs the conversion on it if
 * it is accepted, and aborts when a rule is broken. A successful run must leave a finished
 * catalog, a failed or raising run no destination, and the source must stay the same to the byte.
 */
#include "host/script/KxScriptState.h"
#include "tests/fuzz/CatalogFuzzing.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/catalog/KxCatalogFile.h"
#include "host/media/KxExiv2.h"
#include "modules/pipeline/KxQVLCatalogFile.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"

namespace varnholt::fuzz {
namespace {

namespace fs = std::filesystem;

// The host script state of this thread, through which the conversion's steps call the host.
lua_State* runState() {
  thread_local varnholt::host::ScriptState state;
  return state.L();
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Aborting makes the fuzzer record the input; the temporary folder then stays behind.
[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "catalog fuzzing: %s\n", what);
  std::abort();
}

}  // namespace

void convertCatalogBytes(std::string_view bytes) {
  // The static runs the initialization once per process, not for each input.
  static const bool initialized = (host::KxExiv2::initialize(), true);
  (void)initialized;
  std::string pattern = (fs::temp_directory_path() / "varnholt-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in `pattern` itself, which then names the folder.
  if (!mkdtemp(pattern.data())) finding("no temporary folder");
  const fs::path dir = pattern;
  const fs::path source = dir / "catalog.qvl14db";
  const fs::path destination = dir / "New.tncat";
  {
    std::ofstream out(source, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  try {
    if (KxQVLCatalogFile::isUpgradeableAtPath(runState(), source.string())) {
      KxQVLCatalogFile::photoCountAtPath(runState(), source.string());
      auto r = KxQVLCatalogFileUpgrade::upgradeAtPathImp(runState(), {}, source.string(), destination.string());
      // An empty result counts as a failed run.
      const bool ok = !r.empty() && r.front().truthy();
      if (ok && !host::KxCatalogFile::isFinishedCatalog(destination.string()))
        finding("a successful run left no finished catalog");
      if (!ok && fs::exists(destination)) finding("a failed run left its destination");
    }
  } catch (const std::exception&) {
    if (fs::exists(destination)) finding("a raising run left its destination");
  }
  if (readAll(source) != bytes) finding("the organizer catalog changed");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace varnholt::fuzz
