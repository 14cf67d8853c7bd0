// varnholt probe PATH... [--json]: whether each organizer catalog can be upgraded, its
// photo count and its offline media, asked of KxQVLCatalogFile through the script state
// as the photo application asks.
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

#include "cli/Command.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

struct Probed {
  std::string path;
  bool upgradeable = false;
  std::optional<long long> photoCount;
  std::optional<long long> offlineCount;
  std::vector<std::string> offlineVolumes;
  std::string error;  // why the counts are missing
};

// Calls KxQVLCatalogFile[fn](path), leaving nresults on the stack. Raises ScriptError.
void callProbe(lua_State* L, const char* fn, const std::string& path, int nresults) {
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, fn);
  lua_remove(L, -2);
  lua_pushlstring(L, path.data(), path.size());
  lua::protectedCall(L, 1, nresults);
}

Probed probe(lua_State* L, const std::string& path) {
  lua::StackGuard guard(L);
  Probed out;
  out.path = path;
  callProbe(L, "isUpgradeableAtPath", path, 1);
  out.upgradeable = lua_toboolean(L, -1) != 0;
  // The counts raise for what is no catalog; the answer above already says so.
  try {
    callProbe(L, "photoCountAtPath", path, 1);
    out.photoCount = static_cast<long long>(lua_tonumber(L, -1));
    callProbe(L, "offlinePhotoInfoAtPath", path, 2);
    out.offlineCount = static_cast<long long>(lua_tonumber(L, -2));
    out.offlineVolumes = lua::toStringArray(L, -1);
  } catch (const host::ScriptError& e) {
    out.error = e.what();
  }
  return out;
}

std::string number(const std::optional<long long>& n) { return n ? std::to_string(*n) : "?"; }

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("probe", "Tell whether organizer catalogs can be upgraded, and what they hold");
  auto paths = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  sub->add_option("PATH", *paths, "Organizer catalog files")->required();
  sub->add_flag("--json", *json, "Print JSON");
  return [paths, json](const GlobalOptions& options) {
    Host host(options);
    nlohmann::json out = nlohmann::json::array();
    bool all = true;
    for (const auto& p : *paths) {
      Probed r = probe(host.L(), p);
      all = all && r.upgradeable;
      if (*json) {
        nlohmann::json item = {{"path", r.path}, {"upgradeable", r.upgradeable}};
        item["photoCount"] = r.photoCount ? nlohmann::json(*r.photoCount) : nlohmann::json();
        item["offlineCount"] = r.offlineCount ? nlohmann::json(*r.offlineCount) : nlohmann::json();
        item["offlineVolumes"] = r.offlineVolumes;
        if (!r.error.empty()) item["error"] = r.error;
        out.push_back(std::move(item));
        continue;
      }
      std::cout << r.path << "\n";
      std::cout << "  can be upgraded:  " << (r.upgradeable ? "yes" : "no") << "\n";
      if (!r.error.empty()) {
        std::cout << "  not readable:     " << r.error << "\n";
        continue;
      }
      std::cout << "  photos:           " << number(r.photoCount) << "\n";
      std::cout << "  offline photos:   " << number(r.offlineCount);
      if (!r.offlineVolumes.empty()) {
        std::cout << " on ";
        for (size_t i = 0; i < r.offlineVolumes.size(); ++i) std::cout << (i ? ", " : "") << r.offlineVolumes[i];
      }
      std::cout << "\n";
    }
    if (*json) std::cout << out.dump(2) << "\n";
    return all ? kExitOk : kExitFailed;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
