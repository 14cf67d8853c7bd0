/*
 * Fills the host settings from environment variables with Windows-style fallbacks, and keeps the
 * one shared copy, built on first use and changed through the returned reference.
 */
#include "host/KxHostSettings.h"

#include <cstdlib>

namespace varnholt::host {
namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

HostSettings defaultHostSettings() {
  HostSettings s;
  s.registryFile = env("VARNHOLT_REGISTRY_FILE");
  s.appDataFolder = env("APPDATA");
  // An empty variable counts as unset. Without USER the folder is
  // C:\Users\Default\AppData\Roaming.
  if (s.appDataFolder.empty()) {
    std::string user = env("USER");
    s.appDataFolder = "C:\\Users\\" + (user.empty() ? std::string("Default") : user) + "\\AppData\\Roaming";
  }
  s.commonAppDataFolder = env("ALLUSERSPROFILE");
  if (s.commonAppDataFolder.empty()) s.commonAppDataFolder = "C:\\ProgramData";
  return s;
}

HostSettings& hostSettings() {
  static HostSettings settings = defaultHostSettings();
  return settings;
}

}  // namespace varnholt::host
