// varnholt demo: makes a sample organizer catalog with image files in a new temporary
// folder, converts it, and prints the summary and where the new catalog is.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "cli/UpgradeSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt::cli {
namespace {

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("demo", "Convert a built-in sample catalog and show the result");
  auto json = std::make_shared<bool>(false);
  auto media = std::make_shared<std::int64_t>(300);
  sub->add_flag("--json", *json, "Print the summary as JSON");
  sub->add_option("--media", *media, "Media in the sample catalog")->check(CLI::Range(1, 100000))->capture_default_str();
  return [json, media](const GlobalOptions& options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnholt-demo-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::cerr << "varnholt: cannot make a temporary folder in " << std::filesystem::temp_directory_path() << "\n";
      return kExitFailed;
    }
    std::filesystem::path dir = buf.data();
    std::string source = (dir / "Catalog.qvl14db").string();
    std::string destination = (dir / "Quorvel Catalog.tncat").string();
    tools::SampleOptions sample;
    sample.media = *media;
    sample.filesDir = (dir / "Pictures").string();
    tools::makeSampleCatalog(source, sample);
    if (!*json) std::cout << "Sample organizer catalog: " << source << "\n";
    Host host(options);
    UpgradeOutcome outcome = runUpgrade(host.L(), source, destination);
    if (!outcome.ok) {
      std::cerr << "varnholt: the conversion failed: " << outcome.error << "\n";
      return kExitFailed;
    }
    printSummary(summarize(destination, outcome.seconds), destination, *json);
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
