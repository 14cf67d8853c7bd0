#pragma once
// The private native namespace KxQuorvelPrivate of the other desktop platform: it reads
// the organizer's preference files (property lists, binary or XML) for the script
// locator KxQuorvelMac. Lookups only; no state; never raises.
#include <functional>
#include <string>

#include "kernel/KxKernel.h"
#include "native/varnholt.h"

namespace varnholt::quorvelPrivate {

// The key of the preference file's top-level dictionary whose string value is the
// folder of the organizer's current catalog.
inline constexpr const char* kCurrentCatalogFolderKey = "CurrentCatalogFolder";

// The folder recorded in the preference file `name` of `preferencesFolder`, or "" when
// the file or the value is missing, or the file cannot be read. A name that could
// reach outside the folder (empty, with "/", ".." or a NUL) is refused with "" and a
// warning; a damaged or oversized file gives "" and a warning.
// Messages go to `log` with a level name ("warn", "trace").
using Log = std::function<void(const char* level, const std::string& message)>;
std::string currentCatalogFolderFromPList(const std::string& preferencesFolder, const std::string& name, const Log& log);

// getCurrentCatalogFolderFromPListNamed(name) -> text, "" for anything but a readable
// value; reads the preference-file folder the host set in tamsil and logs on channel
// "KxQuorvel" through the state's TnLogger.  [-0, +1]
int lua_getCurrentCatalogFolderFromPListNamed(lua_State* L);

}  // namespace varnholt::quorvelPrivate

extern "C" {
// Registers the namespace KxQuorvelPrivate into L through the host's
// KxNamespace_exportFunctions; leaves nothing on the stack and returns 0.
VARNHOLT_EXPORT int KxQuorvelPrivateNamespace_load(lua_State* L);
}
