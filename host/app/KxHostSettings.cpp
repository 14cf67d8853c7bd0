/*
 * Builds the process's settings from environment variables and keeps tamsil in step with them. The
 * first hostSettings() call creates the one shared instance and passes it to tamsil;
 * setHostSettings replaces its contents and passes them again. Nothing here locks, so a
 * replacement must not overlap with readers of the reference.
 */
#include "host/app/KxHostSettings.h"

#include <cstdlib>
#include <utility>

#include "host/app/KxPreferences.h"
#include "host/app/TnLogger.h"
#include "host/files/KxPlatformFiles.h"
#include "kernel/tamsil/tamsil.h"

namespace varnholt::host {
namespace {

// An unset variable and one set to nothing look the same, so both lead to the fallbacks below.
std::string env(const char* name) { return platform::environment(name).value_or(""); }

void logFromTamsil(int level, const char* channel, const char* message) {
  // tamsil counts its levels as the host's loggers do; an unknown one is a warning.
  auto known = level >= static_cast<int>(LogLevel::trace) && level <= static_cast<int>(LogLevel::error);
  writeLog(known ? static_cast<LogLevel>(level) : LogLevel::warn, channel ? channel : "tamsil", message ? message : "");
}

void handToTamsil(const HostSettings& s) {
  // Comes first so that anything tamsil reports during the calls below already reaches the host's
  // log.
  KxTamsil_setLogFunction(logFromTamsil);
  KxTamsil_setRegistryFile(s.registryFile.c_str());
  KxTamsil_setSpecialFolder(26, s.appDataFolder.c_str());  // CSIDL_APPDATA
  KxTamsil_setSpecialFolder(35, s.commonAppDataFolder.c_str());  // CSIDL_COMMON_APPDATA
  KxTamsil_setPreferencesFolder(s.preferencesFolder.c_str());
}

}  // namespace

HostSettings defaultHostSettings() {
  HostSettings s;
  s.registryFile = env("VARNHOLT_REGISTRY_FILE");
  s.appDataFolder = env("APPDATA");
  if (s.appDataFolder.empty()) {
    std::string user = env("USER");
    // With APPDATA unset and USER "guest" this gives C:\Users\guest\AppData\Roaming; without USER
    // the folder name is Default.
    s.appDataFolder = "C:\\Users\\" + (user.empty() ? std::string("Default") : user) + "\\AppData\\Roaming";
  }
  s.commonAppDataFolder = env("ALLUSERSPROFILE");
  if (s.commonAppDataFolder.empty()) s.commonAppDataFolder = "C:\\ProgramData";
  s.preferencesFolder = env("VARNHOLT_PREFERENCES_FOLDER");
  if (s.preferencesFolder.empty()) {
    std::string home = env("HOME");
    s.preferencesFolder = (home.empty() ? std::string("/tmp") : home) + "/Library/Preferences";
  }
  s.kavroAppDataFolder = env("VARNHOLT_KAVRO_APPDATA");
  s.userPreferencesFile = env("VARNHOLT_USER_PREFERENCES");
  if (s.userPreferencesFile.empty()) s.userPreferencesFile = defaultUserPreferencesFile();
  return s;
}

HostSettings& hostSettings() {
  static HostSettings settings = [] {
    HostSettings s = defaultHostSettings();
    handToTamsil(s);
    return s;
  }();
  return settings;
}

void setHostSettings(HostSettings settings) {
  // On a first call this also builds the defaults and hands them over; the hand-over below then
  // replaces them.
  HostSettings& current = hostSettings();
  current = std::move(settings);
  handToTamsil(current);
}

}  // namespace varnholt::host
