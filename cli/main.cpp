#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "cli/Command.h"
#include "host/app/KxHostSettings.h"
#include "host/files/KxPathUtils.h"
#include "host/script/KxToolkitLoader.h"
#include "host/app/TnLogger.h"

namespace varnholt::cli {
namespace {

std::vector<CommandSetup>& commands() {
  static std::vector<CommandSetup> list;
  return list;
}

void applySettings(const GlobalOptions& o) {
  auto& s = host::hostSettings();
  s = o.settings;
  s.winEnv = o.platform == "windows";
  s.macEnv = o.platform == "mac";
  host::setLogThreshold(*host::parseLogLevel(o.logLevel));
  if (!o.logFile.empty()) host::setLogFile(o.logFile);
}

}  // namespace

bool registerCommand(CommandSetup setup) {
  commands().push_back(std::move(setup));
  return true;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

std::string toolkitLibraryPath(const GlobalOptions& options) {
  if (!options.toolkitPath.empty()) return options.toolkitPath;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : exe.parent_path()) / "libvarnholt.so";
}

Host::Host(const GlobalOptions& options) : toolkit_(&state_.loadToolkit(toolkitLibraryPath(options))) {}

}  // namespace varnholt::cli

int main(int argc, char** argv) {
  using namespace varnholt::cli;
  GlobalOptions options;
  const auto defaults = varnholt::host::defaultHostSettings();
  CLI::App app{"varnholt: moves a Quorvel Organizer catalog into a new Tolvane catalog"};
  bool showVersion = false;
  app.add_flag("--version", showVersion, "Print the toolkit's version (from its manifest) and exit");
  app.require_subcommand(0, 1);
  app.add_option("--platform", options.platform, "Whose catalogs are read: their path spelling (env VARNHOLT_PLATFORM)")
      ->check(CLI::IsMember({"windows", "mac"}))
      ->envname("VARNHOLT_PLATFORM")
      ->capture_default_str();
  app.add_option("--registry-file", options.settings.registryFile,
                 "Windows registry export (.reg) standing for the current user's hive; without one nothing is "
                 "recorded (env VARNHOLT_REGISTRY_FILE)")
      ->envname("VARNHOLT_REGISTRY_FILE");
  app.add_option("--appdata", options.settings.appDataFolder,
                 "The roaming application-data folder (env APPDATA; default " + defaults.appDataFolder + ")")
      ->envname("APPDATA");
  app.add_option("--common-appdata", options.settings.commonAppDataFolder,
                 "The all-users application-data folder (env ALLUSERSPROFILE; default " +
                     defaults.commonAppDataFolder + ")")
      ->envname("ALLUSERSPROFILE");
  app.add_option("--preferences-folder", options.settings.preferencesFolder,
                 "With --platform mac: the folder of the organizer's preference files (env "
                 "VARNHOLT_PREFERENCES_FOLDER; default " + defaults.preferencesFolder + ")")
      ->envname("VARNHOLT_PREFERENCES_FOLDER");
  app.add_option("--kavro-appdata", options.settings.kavroAppDataFolder,
                 "The host's \"kavroAppData\" folder, under which --platform mac looks for catalog folders (env "
                 "VARNHOLT_KAVRO_APPDATA; default " + varnholt::host::KxPathUtils::getStandardFilePath("kavroAppData").value_or("") + ")")
      ->envname("VARNHOLT_KAVRO_APPDATA");
  app.add_option("--user-preferences", options.settings.userPreferencesFile,
                 "The host's own preferences file (KxPreferences.user; env VARNHOLT_USER_PREFERENCES; default " +
                     (defaults.userPreferencesFile.empty() ? std::string("none: kept in memory")
                                                           : defaults.userPreferencesFile) + ")")
      ->envname("VARNHOLT_USER_PREFERENCES");
  app.add_option("--toolkit", options.toolkitPath, "The toolkit library to load (env VARNHOLT_TOOLKIT; default: "
                                                   "libvarnholt.so beside this program)")
      ->envname("VARNHOLT_TOOLKIT");
  app.add_option("--log-level", options.logLevel, "Least level logged: trace, debug, info, warn, error, off (env VARNHOLT_LOG_LEVEL)")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "off"}))
      ->envname("VARNHOLT_LOG_LEVEL")
      ->capture_default_str();
  app.add_option("--log-file", options.logFile, "Append the log to this file instead of stderr (env VARNHOLT_LOG_FILE)")
      ->envname("VARNHOLT_LOG_FILE");

  std::vector<std::pair<CLI::App*, Runner>> runners;
  for (auto& setup : commands()) {
    size_t before = app.get_subcommands({}).size();
    Runner runner = setup(app);
    auto subs = app.get_subcommands({});
    if (subs.size() > before) runners.emplace_back(subs.back(), std::move(runner));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "varnholt: " << e.what() << "\n";
    return kExitFailed;
  }
  try {
    applySettings(options);
    if (showVersion) {
      Host host(options);
      const auto& v = host.toolkit().version();
      std::cout << "varnholt " << v.major << "." << v.minor << "." << v.revision << "." << v.build << " ("
                << host.toolkit().identifier() << ")\n";
      return kExitOk;
    }
    for (auto& [sub, run] : runners)
      if (sub->parsed()) return run(options);
  } catch (const std::exception& e) {
    std::cerr << "varnholt: " << e.what() << "\n";
    return kExitFailed;
  }
  std::cout << app.help();
  return kExitUsage;
}
