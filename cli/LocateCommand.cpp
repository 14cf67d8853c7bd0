// varnholt locate [VERSION...] [--json]: what the locator namespace KxQuorvel knows of
// each organizer version, asked through the script state as the photo application asks.
#include <nlohmann/json.hpp>

#include <iostream>

#include "cli/Command.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

const std::vector<std::string> kVersionsNewestFirst = {"14.0", "13.0", "12.0", "11.0", "10.0",
                                                       "9.0",  "8.0",  "7.0",  "6.0"};

struct Located {
  std::string version, catalogName, currentCatalog;
  std::vector<std::string> folders;
};

Located locate(lua_State* L, const std::string& version) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQuorvel");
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
  auto versions = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  sub->add_option("VERSION", *versions, "Organizer versions such as 14.0 (default: all nine, newest first)");
  sub->add_flag("--json", *json, "Print JSON");
  return [versions, json](const GlobalOptions& options) {
    Host host(options);
    const auto& list = versions->empty() ? kVersionsNewestFirst : *versions;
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
    // A version given on the command line need not be UTF-8; JSON must be.
    if (*json) std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
