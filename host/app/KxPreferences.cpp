/*
 * Keeps named values as one JSON object, in a file or, when the file name is empty, in a store
 * shared by the whole process. Nothing is cached between calls: get parses the file again, and set
 * loads the whole object, changes one key and serializes the result before anything is renamed or
 * written. Both hold one mutex from load to finish, so the helpers they call must not take it
 * again.
 */
#include "host/app/KxPreferences.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "host/app/KxHostSettings.h"
#include "host/files/KxPlatformFiles.h"
#include "host/script/ScriptError.h"
#include "host/app/TnLogger.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace varnholt::host {
namespace {

const TnLogger& logger() {
  static const TnLogger kLogger("KxPreferences");
  return kLogger;
}

// One lock for every preferences file of the process: a write is read, change, replace.
std::mutex& preferencesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Reached only with preferencesMutex held, since it is one object shared by every KxPreferences
// without a file name.
json& inProcessStore() {
  static json store = json::object();
  return store;
}

enum class FileState { absent, ok, damaged };

// `out` is an object on every return, so a caller may look up or add keys even after absent or
// damaged.
FileState readObject(const std::string& file, json& out) {
  out = json::object();
  std::error_code ec;
  // symlink_status does not follow links: a link to a missing target counts as present, fails to
  // open and is reported as damaged, not absent.
  if (!fs::exists(fs::symlink_status(platform::fsPath(file), ec))) return FileState::absent;
  std::ifstream in(platform::fsPath(file), std::ios::binary);
  if (!in) return FileState::damaged;
  std::ostringstream text;
  text << in.rdbuf();
  // A file of blanks only is an empty object rather than a parse failure, so set does not put it
  // aside as damaged.
  if (text.str().find_first_not_of(" \t\r\n") == std::string::npos) return FileState::ok;
  json parsed = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return FileState::damaged;
  out = std::move(parsed);
  return FileState::ok;
}

// An array, object or null in the file reads as nil, the same answer as a missing key.
PackedValue fromJson(const json& v) {
  if (v.is_boolean()) return PackedValue(v.get<bool>());
  if (v.is_number()) return PackedValue(v.get<double>());
  if (v.is_string()) return PackedValue(v.get<std::string>());
  return PackedValue();
}

json toJson(const std::string& key, const PackedValue& value) {
  if (auto* b = std::get_if<bool>(&value.v)) return *b;
  if (const double* d = value.number()) {
    // JSON has no form for NaN or infinity; the library would write null, which would read back as
    // nil.
    if (!std::isfinite(*d)) throw ScriptError("the preference " + key + " cannot hold the number " + value.toString());
    // Whole numbers are stored without a fraction: 3.0 becomes 3, while 2.5 stays a double. The
    // limit lies just below 2^53 (about 9.007e15), so the cast is exact and cannot overflow; 1e16
    // stays a double.
    if (std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) return static_cast<std::int64_t>(*d);
    return *d;
  }
  if (const std::string* s = value.text()) return *s;
  throw ScriptError("the preference " + key + " can hold only a boolean, a number or a text, not " +
                    value.toString());
}

// Writes `text` to a new file beside `file` and renames it over `file`.
void replaceFile(const std::string& file, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  const fs::path target = platform::fsPath(file);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  // The process ID and the counter keep concurrent writers apart, as in "p.json.tmp.4312.0".
  // Staying in the target's folder keeps the rename within one file system.
  std::string temp = file + ".tmp." + std::to_string(platform::processID()) + "." + std::to_string(counter++);
  std::FILE* out = platform::openFile(temp, "wb");
  if (!out) throw ScriptError("cannot write the preferences file " + file);
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && platform::flushToDisk(out);
  // fclose stands first so that it runs even after a failed write; its own failure counts too, as
  // buffered data can be lost there.
  written = std::fclose(out) == 0 && written;
  if (written) fs::rename(platform::fsPath(temp), target, ec);
  if (!written || ec) {
    fs::remove(platform::fsPath(temp), ec);
    throw ScriptError("cannot write the preferences file " + file);
  }
}

}  // namespace

KxPreferences::KxPreferences(std::string file) : file_(std::move(file)) {}

PackedValue KxPreferences::get(const std::string& key) const {
  std::lock_guard lock(preferencesMutex());
  if (file_.empty()) {
    auto& store = inProcessStore();
    auto it = store.find(key);
    return it == store.end() ? PackedValue() : fromJson(*it);
  }
  json object;
  if (readObject(file_, object) == FileState::damaged) {
    logger().warn("the preferences file is damaged and is read as empty:", file_);
    return PackedValue();
  }
  auto it = object.find(key);
  return it == object.end() ? PackedValue() : fromJson(*it);
}

void KxPreferences::set(const std::string& key, const PackedValue& value) {
  // Converted before the lock and before any file access, so an unsupported value raises with
  // nothing changed.
  json stored = value.isNil() ? json() : toJson(key, value);
  std::lock_guard lock(preferencesMutex());
  json object;
  FileState state = file_.empty() ? FileState::ok : readObject(file_, object);
  if (file_.empty()) object = inProcessStore();
  // Erasing a key that is not there does nothing, but the object is still written again.
  if (value.isNil()) object.erase(key);
  else object[key] = std::move(stored);
  std::string text;
  try {
    // dump throws on text that is not UTF-8. Doing this first means such a value leaves both the
    // file and the in-process store as they were.
    text = object.dump(2) + "\n";
  } catch (const json::exception&) {
    throw ScriptError("the preference " + key + " cannot be stored: its key or text is not UTF-8");
  }
  if (file_.empty()) {
    inProcessStore() = std::move(object);
    return;
  }
  // Moved aside before replaceFile, whose rename would otherwise overwrite the damaged content.
  if (state == FileState::damaged) {
    std::error_code ec;
    fs::rename(platform::fsPath(file_), platform::fsPath(file_ + ".damaged"), ec);
    logger().warn("the preferences file was damaged; it is kept as", file_ + ".damaged");
  }
  replaceFile(file_, text);
}

KxPreferences userPreferences() { return KxPreferences(hostSettings().userPreferencesFile); }

std::string defaultUserPreferencesFile() {
  // An unset variable and an empty one are treated alike.
  auto env = [](const char* name) { return platform::environment(name).value_or(""); };
#if defined(_WIN32)
  std::string appData = env("APPDATA");
  return appData.empty() ? "" : appData + "\\varnholt\\preferences.json";
#else
  std::string config = env("XDG_CONFIG_HOME");
  // The XDG rule: a relative value is to be ignored.
  if (!config.empty() && config.front() == '/') return config + "/varnholt/preferences.json";
  std::string home = env("HOME");
  return home.empty() ? "" : home + "/.config/varnholt/preferences.json";
#endif
}

}  // namespace varnholt::host
