// varnholt demo [--media N] [--keep] [--json]: makes a sample organizer catalog with image
// files in a new temporary folder, converts it, prints the summary and the next steps. The
// folder goes when the command ends (also after Ctrl-C, which says at once that it is
// stopping; a second one does not cut the removal short) unless --keep asks to keep it.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "cli/CommandPlatform.h"
#include "cli/FolderSearch.h"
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

std::atomic<int> gDemoSignal{0};

// Says at once what happens: the removal of a large folder takes seconds, and a person
// who hears nothing presses Ctrl-C again (which must not leave the folder behind).
extern "C" void onDemoInterrupt(int signal) {
  int expected = 0;
  const bool first = gDemoSignal.compare_exchange_strong(expected, signal);
  const char* text = first ? "\nvarnholt: stopping the demo and removing its temporary folder\n"
                           : "varnholt: still removing the demo's temporary folder; it is gone before the command ends\n";
  ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

// The demo's catch of Ctrl-C for its whole run; the conversion installs its own while it
// runs and puts this one back.
struct DemoInterrupts {
  DemoInterrupts() { catchInterrupts(onDemoInterrupt); }
  // Kept until the process ends: the folder is removed after the command returns.
};

void printNextSteps(const std::string& source, const std::string& destination, bool kept) {
  const std::string src = kept ? shellQuoted(source) : "YOUR_CATALOG.qvl14db";
  const std::string dest = kept ? shellQuoted(destination) : "NEW.tncat";
  std::cout << "\nNext, with your own catalog (`varnholt candidates` lists those found on this machine):\n"
            << "  varnholt probe " << src << "\n"
            << "      can it be converted, what will arrive, which folders are missing (--search FOLDER finds them)\n"
            << "  varnholt upgrade " << src << " " << dest << "\n"
            << "      convert it into a new Tolvane catalog\n"
            << "  varnholt report " << dest << "\n"
            << "      what became of the media that did not arrive as they were\n"
            << "  varnholt verify " << src << " " << dest << "\n"
            << "      check, fact by fact, what the conversion kept\n";
}

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("demo", "Convert a built-in sample catalog and show the result");
  auto json = std::make_shared<bool>(false);
  auto keep = std::make_shared<bool>(false);
  auto media = std::make_shared<std::int64_t>(1000);
  sub->add_flag("--json", *json, "Print the summary as JSON");
  sub->add_flag("--keep", *keep, "Keep the temporary folder with the sample and the new catalog, and print where it is");
  sub->add_option("--media", *media, "Media in the sample catalog")->check(CLI::Range(1, 100000))->capture_default_str();
  sub->footer("Example: varnholt demo --media 1000 --keep");
  return [json, keep, media](const GlobalOptions& options) {
    static DemoInterrupts interrupts;  // before the folder exists, so that Ctrl-C never leaves it
    gDemoSignal.store(0);
    DemoFolder dir;
    std::string source = (dir.path() / "Catalog.qvl14db").string();
    std::string destination = (dir.path() / "Quorvel Catalog.tncat").string();
    tools::SampleOptions sample;
    sample.media = *media;
    sample.filesDir = (dir.path() / "Pictures").string();
    sample.mostlyOnThisMachine = true;  // so that most photos arrive with their files
    if (!*json)
      std::cout << "Making a sample Quorvel Organizer catalog of " << formatCount(*media) << " media, with image files, in "
                << dir.path().string() << "\n" << std::flush;
    tools::makeSampleCatalog(source, sample);
    if (gDemoSignal.load() != 0) throw CommandError("the demo was canceled", 128 + gDemoSignal.load());
    if (!*json) std::cout << "Converting it into a new Tolvane catalog, as the photo application does\n\n" << std::flush;
    Host host(options);
    UpgradeOutcome outcome = runUpgrade(host.L(), source, destination);
    // The conversion's own catch took that Ctrl-C silently; one since then has said it already.
    int none = 0;
    if (outcome.cancelled && gDemoSignal.compare_exchange_strong(none, interruptStatus() - 128))
      std::cerr << "\nvarnholt: stopping the demo and removing its temporary folder\n";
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
    if (summary.ledgerRead)
      std::cout << "  " << formatCount(summary.ledger.count("image") + summary.ledger.count("video"))
                << " photos and videos arrived with their file, read from " << (dir.path() / "Pictures").string() << "\n";
    if (summary.ledger.count("fileMissing") > 0)
      std::cout << "(Those without their file lie on Windows drives and network shares this machine does not have, "
                   "as in a catalog brought from another computer, or are raw files and videos the sample writes no "
                   "file for: they arrive with all their metadata, without their file.)\n";
    printNextSteps(source, destination, *keep);
    if (*keep) std::cout << "\nKept in " << dir.path().string() << "; remove that folder when done.\n";
    else
      std::cout << "\nThe sample and the new catalog were removed with their temporary folder (--keep keeps them for "
                   "`varnholt report`).\n";
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
