// varnholt report CATALOG SRC [--json]: which organizer files did not arrive in a
// converted catalog, grouped by reason and by file extension, and counted.
#include <filesystem>
#include <iostream>
#include <map>

#include "cli/UpgradeSupport.h"
#include "host/files/KxFileUtils.h"

namespace varnholt::cli {
namespace {

std::map<std::string, std::int64_t> byExtension(const std::vector<std::string>& paths) {
  std::map<std::string, std::int64_t> out;
  for (const auto& p : paths) {
    std::string ext = std::filesystem::path(p).extension().string();
    ++out[ext.empty() ? "(none)" : ext];
  }
  return out;
}

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("report", "List the organizer files that did not arrive in a converted catalog");
  auto catalog = std::make_shared<std::string>();
  auto source = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  sub->add_option("CATALOG", *catalog, "The converted Tolvane catalog")->required();
  sub->add_option("SRC", *source, "The organizer catalog it was made from")->required();
  sub->add_flag("--json", *json, "Print JSON");
  return [catalog, source, json](const GlobalOptions& options) {
    for (const auto* path : {catalog.get(), source.get()}) {
      if (host::KxFileUtils::exists(*path) != std::optional<std::string>("file")) {
        std::cerr << "varnholt: " << *path << " does not exist\n";
        return kExitFailed;
      }
    }
    Host host(options);
    FailedFiles failed = categorize(host.L(), *catalog, *source);
    const std::pair<const char*, const std::vector<std::string>*> groups[] = {
        {"unsupported", &failed.unsupported}, {"other", &failed.other}};
    if (*json) {
      nlohmann::json out = {{"total", failed.unsupported.size() + failed.other.size()}};
      for (auto [name, paths] : groups)
        out[name] = {{"count", paths->size()}, {"byExtension", byExtension(*paths)}, {"paths", *paths}};
      std::cout << out.dump(2) << "\n";
      return kExitOk;
    }
    std::cout << (failed.unsupported.size() + failed.other.size()) << " organizer files did not arrive\n";
    for (auto [name, paths] : groups) {
      std::cout << (std::string(name) == "unsupported" ? "Of a kind Tolvane does not take: " : "Missing for another reason: ")
                << paths->size() << "\n";
      for (const auto& [ext, n] : byExtension(*paths)) std::cout << "  " << ext << ": " << n << "\n";
      for (const auto& p : *paths) std::cout << "    " << p << "\n";
    }
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
