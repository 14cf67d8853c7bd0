// varnholt choose [--json]: the upgrade dialog in the terminal, as the photo application
// shows it (KxQuorvelUpgrade.maybeChooseQVLCatalogAndRelaunch on the host's event loop),
// answered from stdin. When the flow asks the host to open an organizer catalog, the
// command plays the relaunched host: it takes the destination and the removable volumes'
// folders stored for that catalog and upgrades it as `varnholt upgrade` does.
#include <algorithm>
#include <iostream>
#include <optional>

#include "cli/CommandPlatform.h"
#include "cli/UpgradeSupport.h"
#include "host/app/KxDialogs.h"
#include "host/threads/KxEventLoop.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

// Whether the search found any catalog the dialog could offer.
bool anyCandidate(lua_State* L) {
  lua::StackGuard guard(L);
  callUpgrade(L, "cachedUpgradeables", std::nullopt, true);
  return lua_istable(L, -1) && lua_objlen(L, -1) > 0;
}

// Runs the upgrade choice to its end; the organizer catalog the host was asked to open, if any.
std::optional<std::string> chooseCatalog(Host& host) {
  lua_State* L = host.L();
  {
    lua::StackGuard guard(L);
    callUpgrade(L, "maybeChooseQVLCatalogAndRelaunch", std::nullopt);
  }
  auto loop = host::eventLoopOf(L);
  while (loop->runPending(L) > 0) {
  }
  return host::scriptContext(L).moduleState<host::KxDialogs::ApplicationRequests>().openLibraryPath;
}

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand(
      "choose", "Ask which Quorvel Organizer catalog to upgrade and where (answers from stdin), then upgrade it");
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Print the summary as JSON");
  sub->footer(forPlatform("Example: varnholt --registry-file user.reg choose", "Example: varnholt choose"));
  return [json](const GlobalOptions& options) {
    std::optional<std::string> source;
    {
      Host host(options);
      if (!anyCandidate(host.L()))
        throw CommandError("no Quorvel Organizer catalog that can be upgraded was found (" +
                           whereToLookSettings(options) +
                           "; `varnholt locate` shows where it looked); to upgrade one found elsewhere, run "
                           "`varnholt upgrade SRC DEST`");
      source = chooseCatalog(host);
    }
    if (!source) throw CommandError("no catalog was chosen; nothing was stored or upgraded");
    // The relaunched host: a fresh script state that finds the request in the preferences.
    Host host(options);
    lua_State* L = host.L();
    std::optional<std::string> destination;
    PathMappingOptions mappings;  // the folders the dialog was given for removable volumes, and its moves
    {
      lua::StackGuard guard(L);
      callUpgrade(L, "pathMatchesQVLCatalogExt", *source);
      if (!lua_toboolean(L, -1))
        throw CommandError(*source + " is not a Quorvel Organizer catalog; nothing was upgraded");
      callUpgrade(L, "getStoredDestPathForCatalogUpgrade", *source);
      if (lua_type(L, -1) == LUA_TSTRING) destination = lua::toText(L, -1);
      callUpgrade(L, "getStoredVolumeFoldersForCatalogUpgrade", *source);
      if (lua_istable(L, -1)) {
        const int stored = lua_gettop(L);
        // The folders given for removable volumes, and the moves the dialog's search found.
        for (auto [field, list] : {std::pair<const char*, std::vector<std::string>*>{"volumes", &mappings.volumes},
                                   {"moves", &mappings.moves}}) {
          lua_getfield(L, stored, field);
          const int table = lua_gettop(L);
          if (lua_istable(L, table))
            for (lua_pushnil(L); lua_next(L, table) != 0; lua_pop(L, 1))
              if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
                list->push_back(lua::toText(L, -2) + "=" + lua::toText(L, -1));
          lua_settop(L, stored);
          std::sort(list->begin(), list->end());
        }
      }
    }
    if (!destination) throw CommandError("no destination was stored for " + *source + "; nothing was upgraded");
    upgradeAndSummarize(L, *source, *destination, mappings, *json);
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
