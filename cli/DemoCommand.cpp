// varnholt demo [--media N] [--keep] [--json]: makes a sample organizer catalog with image
// files in a new temporary folder, converts it and prints the summary. The folder goes
// when the command ends (also after Ctrl-C) unless --keep asks to keep it.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "cli/UpgradeSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt::cli {
namespace {

namespace fs = std::filesystem;

// A new folder under the temporary folder, removed with its contents when the object goes
// unless keep() was called.
class DemoFolder {
 public:
  DemoFolder() {
    std::string pattern = (fs::temp_directory_path() / "varnholt-demo-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
      throw CommandError("cannot make a temporary folder in " + fs::temp_directory_path().string() +
                         "; set TMPDIR to a folder that can be written");
    path_ = buf.data();
  }
  ~DemoFolder() {
    std::error_code ec;
    if (!keep_) fs::remove_all(path_, ec);
  }
  DemoFolder(const DemoFolder&) = delete;
  DemoFolder& operator=(const DemoFolder&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("demo", "Convert a built-in sample catalog and show the result");
  auto json = std::make_shared<bool>(false);
  auto keep = std::make_shared<bool>(false);
  auto media = std::make_shared<std::int64_t>(300);
  sub->add_flag("--json", *json, "Print the summary as JSON");
  sub->add_flag("--keep", *keep, "Keep the temporary folder with the sample and the new catalog, and print where it is");
  sub->add_option("--media", *media, "Media in the sample catalog")->check(CLI::Range(1, 100000))->capture_default_str();
  sub->footer("Example: varnholt demo --media 1000 --keep");
  return [json, keep, media](const GlobalOptions& options) {
    DemoFolder dir;
    std::string source = (dir.path() / "Catalog.qvl14db").string();
    std::string destination = (dir.path() / "Quorvel Catalog.tncat").string();
    tools::SampleOptions sample;
    sample.media = *media;
    sample.filesDir = (dir.path() / "Pictures").string();
    {
      InterruptScope interrupts;  // Ctrl-C while the sample is written still removes the folder
      tools::makeSampleCatalog(source, sample);
      if (interruptStatus() != 0) throw CommandError("the demo was canceled", interruptStatus());
    }
    if (!*json) std::cout << "Sample organizer catalog: " << source << "\n";
    Host host(options);
    UpgradeOutcome outcome = runUpgrade(host.L(), source, destination);
    requireSuccess(outcome);
    CatalogSummary summary = summarize(destination, outcome.seconds);
    if (*keep) dir.keep();
    if (*json) {
      nlohmann::json out = summaryJson(summary, destination);
      out["kept"] = *keep;
      printJson(out);
      return kExitOk;
    }
    printSummary(summary, destination, false, *keep);
    // A newcomer reads "arrived without their file" as a fault of the tool; in the sample it is by design.
    if (summary.ledger.count("fileMissing") > 0)
      std::cout << "(The sample names most of its photos on Windows drives this machine does not have, as a "
                   "catalog brought from another computer would: they arrive with all their metadata, without "
                   "their file.)\n";
    if (*keep) std::cout << "Kept in " << dir.path().string() << "; remove that folder when done.\n";
    else
      std::cout << "The sample and the new catalog were removed with their temporary folder (--keep keeps them for "
                   "`varnholt report`).\n";
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
