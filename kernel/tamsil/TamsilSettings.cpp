/*
 * Holds the host's settings in one object behind one mutex. The exported setters replace a value
 * under the lock and the getters return copies made under it, so no caller keeps a reference that
 * a later set could change.
 */
#include "kernel/tamsil/TamsilSettings.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "kernel/tamsil/tamsil.h"

namespace tamsil::settings {
namespace {

// Worker threads read while the host may set: one lock for all of it.
struct Settings {
  std::mutex mutex;
  std::string registryFile;
  std::map<int, std::string> folders;
  std::string preferencesFolder;
  KxTamsilLogFunction log = nullptr;
};

// Built on first use, with initialization that is thread-safe, so a setter may run before this
// file's other statics exist.
Settings& current() {
  static Settings s;
  return s;
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

std::string registryFile() {
  std::lock_guard lock(current().mutex);
  return current().registryFile;
}

std::optional<std::string> specialFolder(int csidl) {
  std::lock_guard lock(current().mutex);
  auto it = current().folders.find(csidl);
  if (it == current().folders.end()) return std::nullopt;
  return it->second;
}

void log(int level, const char* channel, const std::string& message) {
  KxTamsilLogFunction fn = nullptr;
  {
    // Only the pointer is fetched under the lock. The mutex is not recursive, so a log function
    // that called a setter or getter would deadlock if it ran with the lock held.
    std::lock_guard lock(current().mutex);
    fn = current().log;
  }
  if (fn) fn(level, channel, message.c_str());
  else std::fprintf(stderr, "%s: %s\n", channel, message.c_str());
}

}  // namespace tamsil::settings

namespace tamsil {

std::string preferencesFolder() {
  std::lock_guard lock(settings::current().mutex);
  return settings::current().preferencesFolder;
}

}  // namespace tamsil

using tamsil::settings::current;

extern "C" void KxTamsil_setRegistryFile(const char* path) {
  // The copy is made before locking, which keeps the allocation outside the lock.
  std::string value = tamsil::settings::text(path);
  std::lock_guard lock(current().mutex);
  current().registryFile = std::move(value);
}

extern "C" void KxTamsil_setSpecialFolder(int csidl, const char* path) {
  if (csidl != 26 && csidl != 35) return;
  std::string value = tamsil::settings::text(path);
  std::lock_guard lock(current().mutex);
  // Erasing, rather than storing an empty text, makes specialFolder answer nullopt, so the folder
  // counts as unknown.
  if (value.empty()) current().folders.erase(csidl);
  else current().folders[csidl] = std::move(value);
}

extern "C" void KxTamsil_setPreferencesFolder(const char* path) {
  std::string value = tamsil::settings::text(path);
  std::lock_guard lock(current().mutex);
  current().preferencesFolder = std::move(value);
}

extern "C" void KxTamsil_setLogFunction(KxTamsilLogFunction log) {
  std::lock_guard lock(current().mutex);
  current().log = log;
}
