// varnholt sample OUT [--media N] [--seed S] [--files DIR] [--wal] [--json]: writes an
// organizer catalog full of the cases a conversion must survive, the same for the same seed.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

#include "cli/Command.h"
#include "tools/SampleCatalog.h"

namespace varnholt::cli {
namespace {

// Holds the parsed arguments of one run. setup binds the options to these fields by reference, and
// the parser fills them only after setup has returned, so the object must live on the heap and be
// shared with the runner.
struct SampleArgs {
  std::string out;
  tools::SampleOptions options;
  bool json = false;
};

// The catalog path and the seed are passed in beside the summary, so that the output alone is
// enough to repeat the run. Readers of the JSON depend on the key names.
nlohmann::json toJson(const tools::SampleSummary& s, const std::string& out, std::uint64_t seed) {
  // Made an array explicitly: without mounted volumes it prints as [], where a default json value
  // would print as null.
  nlohmann::json mounted = nlohmann::json::array();
  // nlohmann::json turns a braced list of pairs that each begin with a string into an object, so
  // each volume is appended as one object with four keys.
  for (const auto& v : s.mountedVolumes)
    mounted.push_back({{"label", v.label}, {"folder", v.folder}, {"type", v.type}, {"files", v.files}});
  return {{"catalog", out},
          {"seed", seed},
          {"media", s.media},
          {"images", s.images},
          {"videos", s.videos},
          {"layered", s.layered},
          {"otherTypes", s.otherTypes},
          {"convertible", s.convertible},
          {"offline", s.offline},
          {"onUnknownVolumes", s.onUnknownVolumes},
          {"duplicates", s.duplicates},
          {"nullPaths", s.nullPaths},
          {"volumes",
           {{"total", s.volumes},
            {"builtin", s.builtinVolumes},
            {"network", s.networkVolumes},
            {"removable", s.removableVolumes},
            {"other", s.otherVolumes}}},
          {"offlineLabels", s.offlineLabels},
          {"folders", s.folders},
          {"tags", s.tags},
          {"keywords", s.keywords},
          {"people", s.people},
          {"albums", s.albums},
          {"mediaStacks", s.mediaStacks},
          {"versionStacks", s.versionStacks},
          {"faces", s.faces},
          {"hidden", s.hidden},
          {"withGPS", s.withGPS},
          {"withCaption", s.withCaption},
          {"filesWritten", s.filesWritten},
          {"brokenFiles", s.brokenFiles},
          {"filesRoot", s.filesRoot},
          {"mountedFilesWritten", s.mountedFilesWritten},
          {"mountedVolumes", mounted}};
}

void printText(const tools::SampleSummary& s, const std::string& out, std::uint64_t seed) {
  std::cout << "Sample organizer catalog " << out << " (seed " << seed << ")\n"
            << "  media:      " << s.media << " (images " << s.images << ", videos " << s.videos << ", layered "
            << s.layered << ", other types " << s.otherTypes << ")\n"
            << "  of a convertible type on builtin and network volumes " << s.convertible
            << " (`varnholt probe` tells what a conversion brings), offline " << s.offline << ", on unknown volumes "
            << s.onUnknownVolumes << ", duplicate paths " << s.duplicates << ", without path " << s.nullPaths << "\n"
            << "  volumes:    " << s.volumes << " (builtin " << s.builtinVolumes << ", network " << s.networkVolumes
            << ", removable " << s.removableVolumes << ", other " << s.otherVolumes << ")\n";
  std::cout << "  offline:    ";
  // The separator goes before each label but the first: A and B print as "A, B", and an empty list
  // leaves just the heading.
  for (size_t i = 0; i < s.offlineLabels.size(); ++i) std::cout << (i ? ", " : "") << s.offlineLabels[i];
  std::cout << "\n"
            << "  folders:    " << s.folders << "\n"
            << "  tags:       " << s.tags << " (keywords " << s.keywords << ", people " << s.people << ", album tags "
            << s.albums << ")\n"
            << "  stacks:     " << s.mediaStacks << " media, " << s.versionStacks << " version\n"
            << "  face data values " << s.faces << " (malformed ones included), hidden " << s.hidden << ", with GPS " << s.withGPS << ", with caption "
            << s.withCaption << "\n";
  std::cout << "  (what the sample wrote, by its own count; `varnholt probe` tells what a conversion makes of it)\n";
  // An empty root drops the line altogether, instead of printing counts with no folder after them.
  if (!s.filesRoot.empty())
    std::cout << "  files:      " << s.filesWritten << " images and " << s.brokenFiles << " broken ones under "
              << s.filesRoot << "\n";
  // Each line ends in an option that can be pasted after varnholt upgrade: label Trip at /tmp/P
  // gives --volume "Trip=/tmp/P". The quotes keep a label or folder with spaces in one argument.
  for (const auto& v : s.mountedVolumes)
    std::cout << "  mounted:    " << v.label << " at " << v.folder << " (" << v.files << " images): --volume \""
              << v.label << "=" << v.folder << "\"\n";
}

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("sample", "Write a sample organizer catalog to convert");
  auto args = std::make_shared<SampleArgs>();
  sub->add_option("OUT", args->out, "The catalog to write (must not exist)")->required()->check(nonEmpty());
  sub->footer("Example: varnholt sample /tmp/Sample.qvl14db --media 1000 --files /tmp/SamplePictures");
  // Zero media is allowed. The range is checked while parsing, so a value outside it is refused
  // before the runner starts. capture_default_str reads the field's present value, so the help
  // shows the default that SampleOptions sets.
  sub->add_option("--media", args->options.media, "Number of media rows")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{100'000'000}))
      ->capture_default_str();
  sub->add_option("--seed", args->options.seed, "Seed of the generator: the same seed gives the same catalog")
      ->capture_default_str();
  sub->add_option("--files", args->options.filesDir,
                  "Also write small JPEG files for the boot volume's media into this folder (new or empty), and those of "
                  "the removable and optical volumes below its folder Volumes/<label>");
  sub->add_flag("--wal", args->options.walMode, "Leave the catalog in write-ahead-log mode");
  sub->add_flag("--json", args->json, "Print the summary as JSON");
  // Capturing the shared pointer by value keeps the arguments alive until the runner is called.
  // The summary is printed after the catalog is made, so an exception from makeSampleCatalog
  // leaves stdout without a summary.
  return [args](const GlobalOptions&) {
    tools::SampleSummary summary = tools::makeSampleCatalog(args->out, args->options);
    if (args->json) printJson(toJson(summary, args->out, args->options.seed));
    else printText(summary, args->out, args->options.seed);
    return kExitOk;
  };
}

// The constant exists for its initializer, which registers the command during static
// initialization. Nothing refers to it by name, so a linker may drop this object file if it is
// taken from a static library, and the command with it.
const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
