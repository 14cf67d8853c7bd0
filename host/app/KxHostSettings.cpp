/*
 * Gathers the host's settings from environment variables, with built-in fallbacks, into one
 * process-wide object that callers can then change in place.
 */
#include "host/app/KxHostSettings.h"

#include <cstdlib>

#include "host/app/KxPreferences.h"
#include "host/files/KxPlatformFiles.h"

namespace varnholt::host {
namespace {
// An unset variable and an empty one look the same to callers, so both lead to the fallback.
std::string env(const char* name) { return platform::environment(name).value_or(""); }
}  // namespace

HostSettings defaultHostSettings() {
  HostSettings s;
  s.registryFile = env("VARNHOLT_REGISTRY_FILE");
  s.appDataFolder = env("APPDATA");
  if (s.appDataFolder.empty()) {
    std::string user = env("USER");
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
  // Built once, at the first call: later changes to the environment are not seen, while changes
  // made through the returned reference reach every later caller.
  static HostSettings settings = defaultHostSettings();
  return settings;
}

}  // namespace varnholt::host
