#pragma once
// tamsil, the host's native platform library: what a plug-in's native code needs of the
// platform besides Lua (namespace export, the registry, UTF-16, the special folders that
// stand in for the shell's elsewhere). The host application sets, at start-up, where the
// stand-ins for Windows' services find what Windows would supply; tamsil keeps no other
// state and knows nothing of the host's own code.
#include <string>

#if defined(_WIN32)
#if defined(TAMSIL_BUILD)
#define TAMSIL_API __declspec(dllexport)
#else
#define TAMSIL_API __declspec(dllimport)
#endif
#else
#define TAMSIL_API __attribute__((visibility("default")))
#endif

extern "C" {
// Levels of the messages tamsil hands to the host's loggers.
enum { KxTamsilLog_trace = 0, KxTamsilLog_debug = 1, KxTamsilLog_info = 2, KxTamsilLog_warn = 3, KxTamsilLog_error = 4 };
typedef void (*KxTamsilLogFunction)(int level, const char* channel, const char* message);

// The setters copy their text; any thread may call them, and lookups made afterwards see
// the new value. A null or empty text clears the setting.
// The registry export (.reg) that stands for HKEY_CURRENT_USER; none: nothing is recorded.
// Ignored on Windows, where the registry answers.
TAMSIL_API void KxTamsil_setRegistryFile(const char* path);
// The folder (UTF-8) of the shell's special folder `csidl`: 26 the roaming and 35 the
// all-users application data; others are ignored. None: the folder is unknown.
TAMSIL_API void KxTamsil_setSpecialFolder(int csidl, const char* path);
// The other desktop platform's folder of per-user preference files (property lists).
TAMSIL_API void KxTamsil_setPreferencesFolder(const char* path);
// Receives tamsil's messages (an unreadable registry export, a namespace that could not
// be published); none: they are written to stderr. Called on the thread that logs.
TAMSIL_API void KxTamsil_setLogFunction(KxTamsilLogFunction log);
}

namespace tamsil {

// The preference-file folder set by the host, "" when none.
TAMSIL_API std::string preferencesFolder();

}  // namespace tamsil
