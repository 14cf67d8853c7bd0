#pragma once
// The toolkit's entry for turning an organizer catalog into a new host catalog: the
// host makes an empty catalog at the destination, the host's runner calls the
// upgraders in order on a worker server, and a failed run leaves no destination file.
// Logs on the channel "KxQVLCatalogFileUpgrade".
#include <functional>
#include <string>
#include <vector>

#include "modules/source/QVLUpgradePathMappings.h"
#include "modules/pipeline/QVLUpgradeServerSupport.h"
#include "modules/client/KxCatalogUpgrade.h"

struct lua_State;

namespace varnholt::KxQVLCatalogFileUpgrade {

inline constexpr const char* kModuleName = "KxQVLCatalogFileUpgrade";
inline constexpr const char* kUpgradeAtPathImp = "upgradeAtPathImp";

namespace CU = client::KxCatalogUpgrade;

// The upgraders in the order they run, each calling the host through L. Raises when the
// store provider's shared upgraders cannot be loaded.
std::vector<CU::CustomUpgrader> upgraderList(lua_State* L);

// On the caller's side: runs upgradeAtPathImp on a worker server started for this call
// (and stopped after it, also on error) and leaves its results on the stack unchanged
// (false and the error value when it raised); returns their count. Raises what making
// or asking the server raises. The path mappings (the table at `mappingsIndex`, 0 for
// none) travel to the server with the paths.
int pushUpgradeAtPath(lua_State* L, const QVLUpgradeServerSupport::CallerProgress& progress,
                      const std::string& sourcePath, const std::string& destinationPath, int mappingsIndex);

// On the worker server: takes one snapshot of the source for the run (false and a
// sentence when it cannot, or when KxQVLCatalogFile::catalogProblemAtPath refuses the
// catalog, before anything is made), claims the destination and creates its catalog
// (false, kDestinationCannotBeCreated and the reason for a person when the host cannot,
// with nothing run or deleted), runs the upgraders through the host's runner, marks the
// catalog finished when they all succeeded, and deletes the destination when they did
// not or raised (the error then leaves unchanged); the claim is held until then. A
// destination replaced during the run is never written or marked finished: false and
// an error. A source that changed during the run fails it (raises) before the catalog
// is marked finished.
// Path mappings (the table at `mappingsIndex`, 0 for none) that are malformed, map no
// medium or name a missing folder give false and a sentence before anything is
// claimed; otherwise the run walks with them and the finished catalog records them.
// The runner reports to the function at `progressIndex` (0 for none). Leaves the run's
// results on the stack and returns their count.
int pushUpgradeAtPathImp(lua_State* L, int progressIndex, const std::string& sourcePath,
                         const std::string& destinationPath, const std::vector<CU::CustomUpgrader>& upgraders,
                         int mappingsIndex);

// The same for C++ callers, with the results read back; `progress` (may be empty) is
// asked at each status whether the run goes on.
using KeepGoing = std::function<bool()>;
CU::Results upgradeAtPathImp(lua_State* L, const KeepGoing& progress, const std::string& sourcePath,
                             const std::string& destinationPath);
CU::Results upgradeAtPathImp(lua_State* L, const KeepGoing& progress, const std::string& sourcePath,
                             const std::string& destinationPath, const std::vector<CU::CustomUpgrader>& upgraders,
                             const QVLUpgradePathMappings::PathMappings& mappings = {});

// makeDeleteOnFailure: runs `runner` (which leaves its results on the stack and returns
// their count) and deletes the file at `destinationPath` when it raised (the error is
// raised again after the deletion) or its first result is not true, together with the
// files SQLite keeps beside it. A file that replaced the destination during the run is
// left alone. A failed deletion is ignored. Leaves the runner's results unchanged and
// returns their count.
int runDeletingOnFailure(lua_State* L, const std::string& destinationPath, const std::function<int()>& runner);

// Organizer files missing from a host catalog: paths in walk order.
struct FailureCategories {
  std::vector<std::string> unsupported;  // a MIME type or extension the host does not take
  std::vector<std::string> other;        // of a supported kind, missing for another reason
};

// Compares the host catalog at `catalogPath` with the organizer catalog at
// `sourcePath` (both read only), walking with the path mappings the catalog records.
// Raises ScriptError when either cannot be read. Both are read through L's host.
FailureCategories categorizeFilesThatFailedUpgrade(lua_State* L, const std::string& catalogPath,
                                                   const std::string& sourcePath);

}  // namespace varnholt::KxQVLCatalogFileUpgrade
