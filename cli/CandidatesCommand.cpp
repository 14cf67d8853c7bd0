// varnholt candidates [--json]: the organizer catalogs that the upgrade and import dialogs
// would offer (version, catalog paths, photo count of each) and the current catalog path,
// asked through KxQuorvelUpgrade as the photo application asks.
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

#include "cli/Command.h"
#include "cli/CommandPlatform.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

// One catalog as both outputs show it. photoCount is filled before arrive, so a failure leaves
// either both empty or arrive alone; empty means that the script call raised before giving the
// number.
struct Catalog {
  std::string path, name, title;
  std::optional<double> photoCount;
  std::optional<double> arrive;  // what a conversion brings, as the ledger will count it
  std::string countError;
};

struct Candidate {
  std::string version;
  std::vector<Catalog> catalogs;
};

// The dialogs' label of a catalog: its folder name and the version, as in "Mine (QVL14)".
std::string title(const std::string& version, const std::string& name) {
  // A version "14.1" gives "14"; one without a dot is kept whole, since substr takes npos as the
  // rest of the string.
  std::string major = version.substr(0, version.find('.'));
  return host::localize("$$$/QVLUpgradeCatalogUI/QVL" + major + "CatalogLabel=^1 (QVL" + major + ")", {name});
}

// Turns the script's list, whose elements are pairs of a version and an array of catalog paths,
// into C++ values. `list` holds its absolute stack position, so whatever piles up above it can be
// dropped without losing it.
std::vector<Candidate> candidates(lua_State* L) {
  lua::StackGuard guard(L);
  callUpgrade(L, "cachedUpgradeables", std::nullopt, true);
  int list = lua_gettop(L);
  std::vector<Candidate> out;
  int n = static_cast<int>(lua_objlen(L, list));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    Candidate candidate{lua::toText(L, -2), {}};
    for (const auto& path : lua::toStringArray(L, -1)) {
      Catalog catalog{path, {}, {}, std::nullopt, std::nullopt, {}};
      callUpgrade(L, "nameAtPath", path);
      catalog.name = lua::toText(L, -1);
      lua_pop(L, 1);
      catalog.title = title(candidate.version, catalog.name);
      // Failures of the two counts are kept per catalog, so that an unreadable one still appears
      // and the rest are still listed. An error from nameAtPath above is outside the try and ends
      // the whole listing.
      try {
        callUpgrade(L, "photoCountAtPath", path);
        catalog.photoCount = lua_tonumber(L, -1);
        lua_pop(L, 1);
        host::pushModule(L, "KxQVLCatalogFile");
        lua_getfield(L, -1, "conversionForecastAtPath");
        lua_pushlstring(L, path.data(), path.size());
        lua::protectedCall(L, 1, 1);
        lua_getfield(L, -1, "arrive");
        catalog.arrive = lua_tonumber(L, -1);
        // Drops the arrive number, the forecast table and the module; the call has already
        // replaced the function and its argument with the result.
        lua_pop(L, 3);
      } catch (const std::exception& e) {
        catalog.countError = e.what();
      }
      candidate.catalogs.push_back(std::move(catalog));
    }
    out.push_back(std::move(candidate));
    // Besides the pair, its version and its paths, this clears whatever a call that raised midway
    // left above the list.
    lua_settop(L, list);
  }
  return out;
}

std::optional<std::string> currentCatalogPath(lua_State* L) {
  lua::StackGuard guard(L);
  callUpgrade(L, "currentCatalogPath", std::nullopt);
  // Tests the type itself, since lua_isstring would also accept a number.
  if (lua_type(L, -1) != LUA_TSTRING) return std::nullopt;
  return lua::toText(L, -1);
}

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("candidates", "List the organizer catalogs that can be upgraded or imported");
  // Shared with the returned function, because the flag is parsed after setup has returned and its
  // local variables are gone.
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Print JSON");
  sub->footer(forPlatform("Example: varnholt candidates --registry-file user.reg --appdata ~/AppData/Roaming",
                          "Example: varnholt candidates --json"));
  return [json](const GlobalOptions& options) {
    Host host(options);
    // Both answers are gathered before the first output, so an error here leaves no half-written
    // JSON or text on stdout.
    auto list = candidates(host.L());
    auto current = currentCatalogPath(host.L());
    if (*json) {
      nlohmann::json out = {{"currentCatalogPath", current ? nlohmann::json(*current) : nlohmann::json()},
                            {"candidates", nlohmann::json::array()}};
      for (const auto& c : list) {
        nlohmann::json catalogs = nlohmann::json::array();
        for (const auto& k : c.catalogs) {
          nlohmann::json entry = {{"path", k.path}, {"name", k.name}, {"title", k.title}};
          // The cast makes JSON print 1200 rather than 1200.0; an unknown count is written as
          // null, so the key is present either way.
          entry["photoCount"] = k.photoCount ? nlohmann::json(static_cast<std::int64_t>(*k.photoCount)) : nlohmann::json();
          entry["arrive"] = k.arrive ? nlohmann::json(static_cast<std::int64_t>(*k.arrive)) : nlohmann::json();
          // Can stand beside a photoCount: when the count was read but the forecast raised, the
          // entry has the number, a null arrive and this text.
          if (!k.countError.empty()) entry["error"] = k.countError;
          catalogs.push_back(std::move(entry));
        }
        out["candidates"].push_back({{"version", c.version}, {"catalogs", std::move(catalogs)}});
      }
      printJson(out);
      return kExitOk;
    }
    std::cout << "Current catalog: " << (current ? *current : std::string("(none upgradeable)")) << "\n";
    if (list.empty()) std::cout << "No upgradeable Quorvel Organizer catalogs found.\n";
    for (const auto& c : list) {
      std::cout << "Quorvel Organizer " << c.version << "\n";
      for (const auto& k : c.catalogs) {
        std::cout << "  " << k.title << "\n    path:   " << k.path << "\n    photos: ";
        // The dialog's count is of the organizer's convertible media rows; the conversion
        // brings fewer when some share a file or have no usable name.
        if (k.photoCount && k.arrive)
          std::cout << formatCount(static_cast<std::int64_t>(*k.photoCount)) << " as the dialog counts them; "
                    << formatCount(static_cast<std::int64_t>(*k.arrive)) << " will arrive in a conversion\n";
        else if (k.photoCount) std::cout << formatCount(static_cast<std::int64_t>(*k.photoCount)) << "\n";
        else std::cout << "(cannot be read: " << k.countError << ")\n";
      }
    }
    return kExitOk;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
