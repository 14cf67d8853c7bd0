// varnholt probe PATH... [--volume LABEL=FOLDER]... [--move OLD=NEW]... [--json]: whether
// each organizer catalog can be upgraded, its photo count, which media a conversion will
// not take and why, the removable and optical volumes a mapping can bring in, and what
// given mappings would do; asked of KxQVLCatalogFile through the script state as the
// photo application asks.
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

#include "cli/CommandPlatform.h"
#include "cli/JsonText.h"
#include "cli/TerminalText.h"
#include "cli/UpgradeSupport.h"
#include "host/app/TnLogger.h"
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
  struct Group {
    std::string category;
    std::optional<std::string> volume, kind;
    long long count = 0;
  };
  std::vector<Group> unconverted;
  struct Volume {
    std::string label, type;
    long long photos = 0;
  };
  std::vector<Volume> volumes;  // removable and optical, with convertible media
  std::vector<MappingUse> mappings;
  std::string mappingProblem;
  std::string error;  // why the counts are missing
};

// The --volume argument for a label, quoted for this platform's shells.
std::string volumeArgument(const std::string& label, const std::string& folder = "FOLDER") {
  return "--volume " + quotedArgument(label + "=" + folder);
}

std::vector<Probed::Volume> mappableVolumes(lua_State* L, const std::string& path) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, "mappableVolumesAtPath");
  lua_pushlstring(L, path.data(), path.size());
  lua::protectedCall(L, 1, 1);
  std::vector<Probed::Volume> out;
  const int list = lua_gettop(L);
  for (int i = 1; lua_istable(L, list); ++i) {
    lua_rawgeti(L, list, i);
    if (!lua_istable(L, -1)) break;
    Probed::Volume v;
    lua_getfield(L, -1, "label");
    v.label = lua::toText(L, -1);
    lua_getfield(L, -2, "type");
    v.type = lua::toText(L, -1);
    lua_getfield(L, -3, "photos");
    v.photos = static_cast<long long>(lua_tonumber(L, -1));
    lua_pop(L, 4);
    out.push_back(std::move(v));
  }
  return out;
}

// Calls KxQVLCatalogFile[fn](path), leaving nresults on the stack. Raises ScriptError.
void callProbe(lua_State* L, const char* fn, const std::string& path, int nresults) {
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, fn);
  lua_remove(L, -2);
  lua_pushlstring(L, path.data(), path.size());
  lua::protectedCall(L, 1, nresults);
}

Probed probe(lua_State* L, const std::string& path, const PathMappingOptions& mappings) {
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
    callProbe(L, "unconvertedMediaAtPath", path, 1);
    for (int i = 1;; ++i) {
      lua_rawgeti(L, -1, i);
      if (!lua_istable(L, -1)) break;
      Probed::Group g;
      lua_getfield(L, -1, "category");
      g.category = lua::toText(L, -1);
      lua_getfield(L, -2, "volume");
      if (lua_isstring(L, -1)) g.volume = lua::toText(L, -1);
      lua_getfield(L, -3, "kind");
      if (lua_isstring(L, -1)) g.kind = lua::toText(L, -1);
      lua_getfield(L, -4, "count");
      g.count = static_cast<long long>(lua_tonumber(L, -1));
      lua_pop(L, 5);
      out.unconverted.push_back(std::move(g));
    }
    out.volumes = mappableVolumes(L, path);
  } catch (const host::ScriptError& e) {
    // The person gets the reason in words; the database's own text goes to the log.
    host::TnLogger("varnholt").debugf("probing", path, e.what());
    out.error = sourceProblem(L, path);
    if (out.error.empty()) out.error = path + " cannot be read as a Quorvel Organizer catalog";
    return out;
  }
  if (!mappings.empty()) {
    try {
      out.mappings = pathMappingUses(L, path, mappings, true, out.mappingProblem);
    } catch (const host::ScriptError& e) {
      out.mappingProblem = e.what();
    }
  }
  return out;
}

std::string number(const std::optional<long long>& n) { return n ? formatCount(*n) : "?"; }

// Why a category of media will not convert, in words that say what would help.
const char* reasonOf(const std::string& category) {
  if (category == "removableVolume")
    return "on removable volumes: converted only from the folder --volume names, connecting the drive does not help";
  if (category == "otherVolume")
    return "on optical discs or volumes of unknown kind: converted only from the folder --volume names";
  if (category == "unconvertibleKind") return "of a kind Tolvane does not take";
  return "for another reason";
}

void printUnconverted(const Probed& r) {
  long long total = 0;
  for (const auto& g : r.unconverted) total += g.count;
  std::cout << "  will not convert: " << formatCount(total) << "\n";
  for (size_t i = 0; i < r.unconverted.size();) {
    const std::string& category = r.unconverted[i].category;
    long long n = 0;
    std::string parts;
    for (; i < r.unconverted.size() && r.unconverted[i].category == category; ++i) {
      const auto& g = r.unconverted[i];
      n += g.count;
      const std::string name = g.volume ? "\"" + *g.volume + "\"" : g.kind.value_or("?");
      parts += (parts.empty() ? "" : ", ") + name + " " + formatCount(g.count);
    }
    std::cout << "    " << formatCount(n) << " " << reasonOf(category) << " (" << parts << ")\n";
  }
}

Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("probe", "Tell whether organizer catalogs can be upgraded, and what they hold");
  auto paths = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  auto mappings = std::make_shared<PathMappingOptions>();
  sub->add_option("PATH", *paths, "Organizer catalog files")->required()->check(nonEmpty());
  sub->footer(forPlatform("Example: varnholt probe ~/Catalog.qvl14db", "Example: varnholt probe C:\\Users\\Anna\\Catalog.qvl14db"));
  sub->add_flag("--json", *json, "Print JSON");
  addPathMappingOptions(sub, *mappings);
  return [paths, json, mappings](const GlobalOptions& options) {
    Host host(options);
    try {
      lua::StackGuard guard(host.L());
      pushPathMappings(host.L(), *mappings);
    } catch (const host::ScriptError& e) {
      throw CommandError(e.what(), kExitUsage);
    }
    nlohmann::json out = nlohmann::json::array();
    bool all = true;
    for (const auto& p : *paths) {
      Probed r = probe(host.L(), p, *mappings);
      all = all && r.upgradeable && r.mappingProblem.empty();
      if (*json) {
        nlohmann::json item = {{"path", r.path}, {"upgradeable", r.upgradeable}};
        item["photoCount"] = r.photoCount ? nlohmann::json(*r.photoCount) : nlohmann::json();
        item["offlineCount"] = r.offlineCount ? nlohmann::json(*r.offlineCount) : nlohmann::json();
        item["offlineVolumes"] = r.offlineVolumes;
        nlohmann::json groups = nlohmann::json::array();
        long long total = 0;
        for (const auto& g : r.unconverted) {
          total += g.count;
          groups.push_back({{"category", g.category},
                            {"volume", g.volume ? nlohmann::json(*g.volume) : nlohmann::json()},
                            {"kind", g.kind ? nlohmann::json(*g.kind) : nlohmann::json()},
                            {"count", g.count}});
        }
        item["notConverted"] = r.error.empty() ? nlohmann::json({{"count", total}, {"groups", groups}}) : nlohmann::json();
        nlohmann::json volumes = nlohmann::json::array();
        for (const auto& v : r.volumes)
          volumes.push_back({{"label", v.label}, {"type", v.type}, {"photos", v.photos}, {"argument", volumeArgument(v.label)}});
        item["volumes"] = volumes;
        if (!mappings->empty()) {
          nlohmann::json uses = nlohmann::json::array();
          for (const auto& u : r.mappings)
            uses.push_back({{"kind", u.kind}, {"source", u.source}, {"target", u.target}, {"photos", u.media},
                            {"onDisk", u.present ? nlohmann::json(*u.present) : nlohmann::json()}});
          item["mappings"] = uses;
          item["mappingProblem"] = r.mappingProblem.empty() ? nlohmann::json() : nlohmann::json(r.mappingProblem);
        }
        if (!r.error.empty()) item["error"] = r.error;
        out.push_back(std::move(item));
        continue;
      }
      std::cout << r.path << "\n";
      std::cout << "  can be upgraded:  " << (r.upgradeable ? "yes" : "no") << "\n";
      if (!r.error.empty()) {
        std::cout << "  problem:          " << r.error << "\n";
        continue;
      }
      std::cout << "  photos:           " << number(r.photoCount) << "\n";
      printUnconverted(r);
      if (!r.volumes.empty()) {
        std::cout << "  volumes to map (say where each is now to convert its photos):\n";
        for (const auto& v : r.volumes)
          std::cout << "    " << v.label << (v.type == "optical_drive" ? " (optical)" : "") << ": " << v.photos
                    << " photos  " << volumeArgument(v.label) << "\n";
      }
      if (!mappings->empty()) {
        std::cout << "  mappings:\n";
        for (const auto& u : r.mappings)
          std::cout << "    " << u.source << " -> " << (u.target.empty() ? "/" : u.target) << ": " << u.media
                    << " photos, " << u.present.value_or(0) << " of them on disk\n";
        if (!r.mappingProblem.empty()) std::cout << "  mapping problem:  " << r.mappingProblem << "\n";
      }
    }
    if (*json) printJson({{"schema", kJsonSchema}, {"catalogs", out}});
    return all ? kExitOk : kExitFailed;
  };
}

const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
