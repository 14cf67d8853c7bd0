#pragma once
// The host's user preferences (KxPreferences.user): one JSON object in a per-user file,
// named by the host setting userPreferencesFile. Every read looks at the file and every
// write replaces it atomically (a new file renamed over the old one), so two threads or
// two objects on the same file never see half a file. Without a file name the values
// live in this process only.
#include <string>

#include "host/script/KxPackedValues.h"

namespace varnholt::host {

class KxPreferences {
 public:
  // The preferences kept in `file` ("" for the in-process store). Nothing is read yet.
  explicit KxPreferences(std::string file);

  const std::string& file() const { return file_; }

  // The value under `key`: a boolean, a number or a text; nil when there is none. A
  // missing file is empty; a file that is not a JSON object is logged (channel
  // "KxPreferences") and read as empty. Never raises.
  PackedValue get(const std::string& key) const;

  // Stores `value` under `key`; nil removes the key. Raises ScriptError for a table or
  // another kind of value, for a key or text that is not UTF-8, and when the file cannot
  // be written (the old file is then left as it was). A damaged file is kept beside the
  // new one as "<file>.damaged" and logged.
  void set(const std::string& key, const PackedValue& value);

 private:
  std::string file_;
};

// The user's preferences at hostSettings().userPreferencesFile.
KxPreferences userPreferences();

// $XDG_CONFIG_HOME/varnholt/preferences.json, else $HOME/.config/varnholt/preferences.json
// (%APPDATA%\varnholt\preferences.json on Windows); "" when none of these is known.
std::string defaultUserPreferencesFile();

}  // namespace varnholt::host
