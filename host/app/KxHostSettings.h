#pragma once
// Settings of the host process, fixed before the first script state is made: which
// platform's catalogs are read, and where the platform layer finds what Windows would
// supply (the current user's registry hive, the special folders).
#include <map>
#include <string>

#include "host/script/Value.h"

namespace varnholt::host {

struct HostSettings {
  // Which platform's catalogs are read; become the globals WIN_ENV and MAC_ENV.
  bool winEnv = true;
  bool macEnv = false;
  // A Windows registry export (.reg) that stands for HKEY_CURRENT_USER; empty: nothing recorded.
  std::string registryFile;
  // The roaming application-data folder (CSIDL_APPDATA) and the all-users one (CSIDL_COMMON_APPDATA).
  std::string appDataFolder;
  std::string commonAppDataFolder;
  // The other desktop platform: the folder of the organizer's preference files (.plist).
  std::string preferencesFolder;
  // The host's standard folder "kavroAppData"; empty: the host's own default (KxPathUtils).
  std::string kavroAppDataFolder;
  // The host's own per-user preferences file (KxPreferences.user); empty: kept in the process only.
  std::string userPreferencesFile;
  // The host's configuration switches, "Section.key" to value (KxConfiguration).
  std::map<std::string, Value> configuration;
};

// The process-wide settings; defaults come from the environment (see defaultHostSettings).
// Change them with setHostSettings: tamsil keeps its own copy of the platform folders.
HostSettings& hostSettings();

// Makes `settings` the process's and hands tamsil (the host's native platform library)
// what its stand-ins for Windows read: the registry export, the special folders and the
// preference-file folder; tamsil's messages go to the host's loggers. Call it before
// script states run, not while one runs on another thread.
void setHostSettings(HostSettings settings);

// APPDATA / ALLUSERSPROFILE when set, else C:\Users\<USER>\AppData\Roaming and C:\ProgramData;
// VARNHOLT_REGISTRY_FILE for the registry export; VARNHOLT_PREFERENCES_FOLDER, else
// $HOME/Library/Preferences; VARNHOLT_KAVRO_APPDATA for "kavroAppData".
// VARNHOLT_USER_PREFERENCES, else defaultUserPreferencesFile() (KxPreferences.h).
HostSettings defaultHostSettings();

}  // namespace varnholt::host
