// varnholt choose [--json]: the upgrade dialog in the terminal, as the photo application
// shows it (KxQuorvelUpgrade.maybeChooseQVLCatalogAndRelaunch on the host's event loop),
// answered from stdin. When the flow asks the host to open an organizer catalog, the
// command plays the relaunched host: it takes the destination stored for that catalog
// and upgrades it as `varnholt upgrade` does.
#include <iostream>
#include <optional>

#include "cli/UpgradeSupport.h"
#include "host/app/KxDialogs.h"
#include "host/threads/KxEventLoop.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

// KxQuorvelUpgrade.<fn>(argument) with one result left on the stack. Raises ScriptError.
void callUpgrade(lua_State* L, const char* fn, const std::optional<std::string>& argument) {
  host::pushModule(L, "KxQuorvelUpgrade");
  lua_getfield(L, -1, fn);
  lua_remove(L, -2);
  if (argument) lua_pushlstring(L, argument->data(), argument->size());
  lua::protectedCall(L, argument ? 1 : 0, 1);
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
  sub->footer("Example: varnholt --registry-file user.reg choose");
  return [json](const GlobalOptions& options) {
    std::optional<std::string> source;
    {
      Host host(options);
      source = chooseCatalog(host);
    }
    if (!source) throw CommandError("no catalog was chosen; nothing was stored or upgraded");
    // The relaunched host: a fresh script state that finds the request in the preferences.
    Host host(options);
    lua_State* L = host.L();
    std::optional<std::string> destination;
    {
      lua::StackGuard guard(L);
      callUpgrade(L, "pathMatchesQVLCatalogExt", *source);
      if (!lua_toboolean(L, -1))
        throw CommandError(*source + " is not a Quorvel Organizer catalog; nothing was upgraded");
      callUpgrade(L, "getStoredDestPathForCatalogUpgrade", *source);
      if (lua_type(L, -1) == LUA_TSTRING) destination = lua::toText(L, -1);
    }
    if (!destination) throw CommandError("no destination was stored for " + *source + "; nothing was upgraded");
    if (std::string problem = checkUpgradeArguments(L, *source, *destination); !problem.empty())
      throw CommandError(problem);
    UpgradeOutcome outcome = runUpgrade(L, *source, *destination);
    requireSuccess(outcome);
    printSummary(summarize(*destination, outcome.seconds), *destination, *json);
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
