// varnholt locate [VERSION...] [--json]: what the locator namespace KxQuorvel knows of
// each organizer version, asked through the script state as the photo application asks.
#include <nlohmann/json.hpp>

#include <iostream>

#include "cli/Command.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

// Resolves each requested version to one spelling, puts three questions about it to the script
// module KxQuorvel, and prints the answers as text or as a single JSON array. The runner that
// setup returns checks the names with knownVersion before it creates the Host, so a misspelt
// version fails before there is any script state. After that, locate runs once per version on the
// same Lua state. This list is both the set of accepted versions and the default order of output.
const std::vector<std::string> kVersionsNewestFirst = {"14.0", "13.0", "12.0", "11.0", "10.0",
                                                       "9.0",  "8.0",  "7.0",  "6.0"};

struct Located {
  std::string version, catalogName, currentCatalog;
  std::vector<std::string> folders;
};

// The version as the locator spells it ("14" is 14.0); a version it does not know is a
// command-line mistake.
std::string knownVersion(const std::string& asked) {
  // Only whole spellings match: "14" plus ".0" equals "14.0", while "1" or "14.00" reach the
  // error. The list's own entry is returned, so the script sees one spelling.
  for (const auto& v : kVersionsNewestFirst)
    if (asked == v || asked + ".0" == v) return v;
  std::string all;
  for (const auto& v : kVersionsNewestFirst) all += (all.empty() ? "" : ", ") + v;
  throw CommandError("unknown organizer version \"" + asked + "\"; the versions are " + all, kExitUsage);
}

Located locate(lua_State* L, const std::string& version) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQuorvel");
  // An absolute index, because the results of the calls below stay on the stack and would shift a
  // negative one.
  int ns = lua_gettop(L);
  auto call = [&](const char* fn) {
    lua_getfield(L, ns, fn);
    lua_pushlstring(L, version.data(), version.size());
    lua::protectedCall(L, 1, 1);
  };
  Located out{version, {}, {}, {}};
  call("defaultCatalogNameForVersion");
  out.catalogName = lua::toText(L, -1);
  call("defaultCatalogPathForVersion");
  out.currentCatalog = lua::toText(L, -1);
  call("catalogFoldersForVersion");
  out.folders = lua::toStringArray(L, -1);
  return out;
}

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("locate", "Show where each organizer version keeps its catalogs");
  // Shared pointers, because the parser fills these values after setup has returned and the runner
  // reads them later still.
  auto versions = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  sub->add_option("VERSION", *versions, "Organizer versions such as 14.0 (default: all nine, newest first)");
  sub->add_flag("--json", *json, "Print JSON");
  sub->footer("Example: varnholt locate 14.0 --json");
  return [versions, json](const GlobalOptions& options) {
    // The defaults are already in the locator's spelling and skip knownVersion. Named versions
    // keep the order of the command line, and one named twice is printed twice.
    std::vector<std::string> list = versions->empty() ? kVersionsNewestFirst : std::vector<std::string>{};
    for (const auto& v : *versions) list.push_back(knownVersion(v));
    Host host(options);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : list) {
      Located l = locate(host.L(), v);
      if (*json) {
        out.push_back({{"version", l.version}, {"catalogName", l.catalogName},
                       {"currentCatalogPath", l.currentCatalog}, {"catalogFolders", l.folders}});
        continue;
      }
      std::cout << "Quorvel Organizer " << l.version << "\n";
      std::cout << "  catalog file name:  " << (l.catalogName.empty() ? "(unknown version)" : l.catalogName) << "\n";
      std::cout << "  current catalog:    " << (l.currentCatalog.empty() ? "(none recorded)" : l.currentCatalog) << "\n";
      if (l.folders.empty()) std::cout << "  catalog folders:    (none)\n";
      for (size_t i = 0; i < l.folders.size(); ++i)
        std::cout << (i == 0 ? "  catalog folders:    " : "                      ") << l.folders[i] << "\n";
    }
    if (*json) printJson(out);
    return kExitOk;
  };
}

// Initializing this constant is what calls registerCommand; its value is not read here.
const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
