// varnholt probe PATH... [--volume LABEL=FOLDER]... [--move OLD=NEW]... [--json]: whether
// each organizer catalog can be upgraded, its photo count, which media a conversion will
// not take and why, the removable and optical volumes a mapping can bring in, and what
// given mappings would do; asked of KxQVLCatalogFile through the script state as the
// photo application asks.
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

#include "cli/CommandPlatform.h"
#include "cli/FolderSearch.h"
#include "cli/JsonText.h"
#include "cli/TerminalText.h"
#include "cli/UpgradeSupport.h"
#include "host/app/TnLogger.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

// What probe learned about one catalog, later turned into text or JSON by the runner in setup.
// probe fills it in steps, the upgrade answer first, then the counts, the forecast and the
// folders, so a step that raises leaves the later fields at their defaults. A set error therefore
// goes with whatever was read before it: photoCount can hold a number while offlineCount is still
// empty.
struct Probed {
  std::string path;
  bool upgradeable = false;
  // Empty means the question was not answered, which JSON shows as null, so that it is not
  // mistaken for a catalog with 0 photos.
  std::optional<long long> photoCount;
  std::optional<long long> offlineCount;
  std::vector<std::string> offlineVolumes;
  // Unconverted media sharing a category and a volume or kind. An absent volume or kind stays
  // empty here and becomes null in JSON.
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
  // Not empty makes the whole command return kExitFailed, even when the catalog itself can be
  // upgraded.
  std::string mappingProblem;
  // The numbers of the planned conversion. They are plain zeros when the catalog could not be
  // read, so error has to be checked before they are shown.
  struct Forecast {
    long long media = 0, arrive = 0, photos = 0, videos = 0;
    std::vector<std::pair<std::string, long long>> notArriving;  // ledger category, count (non-zero)
  } forecast;
  // Comes from folderRootsOf, and is replaced by the search's own list when folders were searched.
  std::vector<RootOnDisk> roots;
  std::optional<FolderSearch> search;
  std::string error;  // why the counts are missing
};

// Without --json the probe names this many missing folders.
constexpr size_t kMissingRootsShown = 10;

// The --volume argument for a label, quoted for this platform's shells.
std::string volumeArgument(const std::string& label, const std::string& folder = "FOLDER") {
  // Label and folder are quoted together, so a label with a space stays one argument: My Disk is
  // quoted as the single text My Disk=FOLDER.
  return "--volume " + quotedArgument(label + "=" + folder);
}

// Asks the script for the volumes and copies its array of tables into plain structs, reading from
// index 1 to the first entry that is not a table. Raises ScriptError when the call fails; probe
// then reports the catalog as unreadable.
std::vector<Probed::Volume> mappableVolumes(lua_State* L, const std::string& path) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, "mappableVolumesAtPath");
  lua_pushlstring(L, path.data(), path.size());
  lua::protectedCall(L, 1, 1);
  std::vector<Probed::Volume> out;
  // An absolute index, because every value pushed in the loop would shift a relative one.
  const int list = lua_gettop(L);
  // The test is on the result itself: when the script gives no table the loop never starts and the
  // list is empty.
  for (int i = 1; lua_istable(L, list); ++i) {
    lua_rawgeti(L, list, i);
    if (!lua_istable(L, -1)) break;
    Probed::Volume v;
    lua_getfield(L, -1, "label");
    v.label = lua::toText(L, -1);
    // The label still lies on the stack above the entry, so the entry is now at -2, and at -3 for
    // the next field.
    lua_getfield(L, -2, "type");
    v.type = lua::toText(L, -1);
    lua_getfield(L, -3, "photos");
    v.photos = static_cast<long long>(lua_tonumber(L, -1));
    // Takes off the three field values and the entry, so that each round starts from the same
    // height.
    lua_pop(L, 4);
    out.push_back(std::move(v));
  }
  return out;
}

// Calls KxQVLCatalogFile[fn](path), leaving nresults on the stack. Raises ScriptError.
void callProbe(lua_State* L, const char* fn, const std::string& path, int nresults) {
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, fn);
  // Drops the module from under the function, so that after the call nothing but the results is
  // left for the caller to index from the top.
  lua_remove(L, -2);
  lua_pushlstring(L, path.data(), path.size());
  lua::protectedCall(L, 1, nresults);
}

// What the conversion will make of the media, in the ledger's categories. Raises ScriptError.
Probed::Forecast forecastOf(lua_State* L, const std::string& path, const PathMappingOptions& mappings) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, "conversionForecastAtPath");
  lua_pushlstring(L, path.data(), path.size());
  // Has to leave exactly one value, since the call below takes two arguments: the path and the
  // mappings.
  pushPathMappings(L, mappings);
  lua::protectedCall(L, 2, 1);
  Probed::Forecast f;
  const int t = lua_gettop(L);
  // Reads one numeric field and pops it again, so the stack height is unchanged. A missing field
  // or one that is no number reads as 0.
  auto number = [&](int table, const char* name) {
    lua_getfield(L, table, name);
    const auto n = static_cast<long long>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return n;
  };
  f.media = number(t, "media");
  f.arrive = number(t, "arrive");
  f.photos = number(t, "photos");
  f.videos = number(t, "videos");
  // Stays on top of the stack during the loop, which finds it by lua_gettop; that works because
  // number pops what it pushes. The order of the result is that of categoryWords, and a key the
  // script returns that is not among those words is not picked up.
  lua_getfield(L, t, "notArriving");
  for (const auto& w : categoryWords())
    if (long long n = number(lua_gettop(L), w.key.c_str()); n > 0) f.notArriving.emplace_back(w.key, n);
  return f;
}

// Asks the questions in turn and sorts failures by what they mean. A ScriptError from the counts
// ends in error, one from the mapping check in mappingProblem, while one from the first question
// or from the folder search passes through to the runner.
Probed probe(lua_State* L, const std::string& path, const PathMappingOptions& mappings,
             const std::vector<std::string>& search) {
  // The results of the calls below are not popped one by one, and an error can leave the loop
  // halfway through an entry; the guard clears both.
  lua::StackGuard guard(L);
  Probed out;
  out.path = path;
  callProbe(L, "isUpgradeableAtPath", path, 1);
  out.upgradeable = lua_toboolean(L, -1) != 0;
  // The counts raise for what is no catalog; the answer above already says so.
  try {
    callProbe(L, "photoCountAtPath", path, 1);
    out.photoCount = static_cast<long long>(lua_tonumber(L, -1));
    // Two results: the count lies at -2 and the list of volume names on top at -1.
    callProbe(L, "offlinePhotoInfoAtPath", path, 2);
    out.offlineCount = static_cast<long long>(lua_tonumber(L, -2));
    out.offlineVolumes = lua::toStringArray(L, -1);
    callProbe(L, "unconvertedMediaAtPath", path, 1);
    for (int i = 1;; ++i) {
      // The list is at -1 in every round, because the pop at the end of the loop takes off the
      // entry and all its fields.
      lua_rawgeti(L, -1, i);
      if (!lua_istable(L, -1)) break;
      Probed::Group g;
      lua_getfield(L, -1, "category");
      g.category = lua::toText(L, -1);
      lua_getfield(L, -2, "volume");
      // A nil field leaves the optional empty. lua_isstring also accepts a number, which is then
      // kept as text.
      if (lua_isstring(L, -1)) g.volume = lua::toText(L, -1);
      lua_getfield(L, -3, "kind");
      if (lua_isstring(L, -1)) g.kind = lua::toText(L, -1);
      lua_getfield(L, -4, "count");
      g.count = static_cast<long long>(lua_tonumber(L, -1));
      // Four field values and the entry itself; a field added above needs this number raised with
      // it.
      lua_pop(L, 5);
      out.unconverted.push_back(std::move(g));
    }
    out.volumes = mappableVolumes(L, path);
    out.forecast = forecastOf(L, path, mappings);
    out.roots = folderRootsOf(L, path, mappings);
  } catch (const host::ScriptError& e) {
    // The person gets the reason in words; the database's own text goes to the log.
    host::TnLogger("varnholt").debugf("probing", path, e.what());
    out.error = sourceProblem(L, path);
    // Used when sourceProblem finds nothing to say, because an empty error would make the runner
    // treat the catalog as read.
    if (out.error.empty()) out.error = path + " cannot be read as a Quorvel Organizer catalog";
    // Leaves before mappings and search, which would work on the same unreadable catalog.
    return out;
  }
  // Has its own try, so that a mapping that fails here does not cost the counts and the forecast
  // already read.
  if (!mappings.empty()) {
    try {
      out.mappings = pathMappingUses(L, path, mappings, true, out.mappingProblem);
    } catch (const host::ScriptError& e) {
      out.mappingProblem = e.what();
    }
  }
  // Not caught here: the runner turns an error from the search into a usage error for the whole
  // command.
  if (!search.empty()) {
    out.search = searchFolders(L, path, mappings, search);
    // The text and JSON output print roots in either case, so they show the folders as the search
    // saw them.
    out.roots = out.search->roots;
  }
  return out;
}


// What the conversion will make of the media, in the words of its summary: the same
// categories and counts as the ledger of the new catalog (a file missing or unreadable
// only a run can tell: those count as arriving).
void printForecast(const Probed& r) {
  const auto& f = r.forecast;
  long long total = 0;
  for (const auto& [key, n] : f.notArriving) total += n;
  std::cout << "  media:            " << formatCount(f.media) << " in the organizer catalog\n"
            << "  will arrive:      " << formatCount(f.arrive) << " (" << formatCount(f.photos) << " photos, "
            << formatCount(f.videos) << " videos)\n"
            << "  will not convert: " << formatCount(total) << "\n";
  for (const auto& [key, n] : f.notArriving) {
    std::string parts;
    // How many of the n media the named groups explain. With n 12 and groups adding up to 9, the
    // unconvertible kinds end with "by their extension 3".
    long long grouped = 0;
    for (const auto& g : r.unconverted) {
      if (g.category != key) continue;
      grouped += g.count;
      // A volume is put in quotes and wins over a kind, which stands bare; a group with neither
      // shows as "?".
      const std::string name = g.volume ? "\"" + *g.volume + "\"" : g.kind.value_or("?");
      parts += (parts.empty() ? "" : ", ") + name + " " + formatCount(g.count);
    }
    // The rest of a kind the host does not take is told by the copy from the file's extension.
    if (key == "unconvertibleKind" && n > grouped) parts += (parts.empty() ? "" : ", ") + std::string("by their extension ") + formatCount(n - grouped);
    std::cout << "    " << formatCount(n) << " " << wordsOf(key).summary << (parts.empty() ? "" : " (" + parts + ")") << "\n";
    if (key == "removableVolume") std::cout << "      (connecting the drive does not help: --volume says where its files are)\n";
  }
}

// Declares the options and returns the runner that is called with them. The runner checks the
// mappings once, then probes the catalogs in the order given, collecting JSON or printing text as
// it goes.
Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("probe", "Tell whether organizer catalogs can be upgraded, and what they hold");
  // The option values live in shared pointers because parsing writes to them after setup has
  // returned; the runner's copies keep them alive.
  auto paths = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  auto mappings = std::make_shared<PathMappingOptions>();
  sub->add_option("PATH", *paths, "Organizer catalog files")->required()->check(nonEmpty());
  auto search = std::make_shared<std::vector<std::string>>();
  sub->footer(forPlatform("Example: varnholt probe ~/Catalog.qvl14db --search /mnt/newdrive",
                          "Example: varnholt probe C:\\Users\\Anna\\Catalog.qvl14db --search E:\\"));
  sub->add_flag("--json", *json, "Print JSON");
  addPathMappingOptions(sub, *mappings);
  addSearchOption(sub, *search);
  return [paths, json, mappings, search](const GlobalOptions& options) {
    Host host(options);
    // Converts the mappings once before any catalog is opened. Without this a malformed mapping
    // would first raise inside probe, and be reported there as a catalog that cannot be read
    // instead of a wrong command line.
    try {
      lua::StackGuard guard(host.L());
      pushPathMappings(host.L(), *mappings);
    } catch (const host::ScriptError& e) {
      throw CommandError(e.what(), kExitUsage);
    }
    nlohmann::json out = nlohmann::json::array();
    bool all = true;
    for (const auto& p : *paths) {
      Probed r;
      try {
        r = probe(host.L(), p, *mappings, *search);
      } catch (const host::ScriptError& e) {
        // A search folder that is no folder: the command line is wrong.
        throw CommandError(e.what(), kExitUsage);
      }
      // One catalog that cannot be upgraded or has a mapping problem decides the exit code, but
      // the remaining ones are still probed and shown.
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
        nlohmann::json forecast = {{"media", r.forecast.media}, {"arrive", r.forecast.arrive},
                                   {"photos", r.forecast.photos}, {"videos", r.forecast.videos}};
        // Starts with a zero for each category that does not arrive, since the forecast holds only
        // the non-zero ones. Readers of the JSON thus find the same keys whatever the catalog
        // holds.
        nlohmann::json notArriving = nlohmann::json::object();
        for (const auto& w : categoryWords())
          if (!w.arrived) notArriving[w.key] = 0;
        for (const auto& [key, n] : r.forecast.notArriving) notArriving[key] = n;
        forecast["categories"] = notArriving;
        // Null after an error, as the zeros of an unread forecast would look like an empty
        // catalog.
        item["conversion"] = r.error.empty() ? forecast : nlohmann::json();
        item["notConverted"] = r.error.empty() ? nlohmann::json({{"count", total}, {"groups", groups}}) : nlohmann::json();
        nlohmann::json volumes = nlohmann::json::array();
        for (const auto& v : r.volumes)
          volumes.push_back({{"label", v.label}, {"type", v.type}, {"photos", v.photos}, {"argument", volumeArgument(v.label)}});
        item["volumes"] = volumes;
        // The two mapping fields are there only when mappings were given, unlike the others, which
        // are null when unknown.
        if (!mappings->empty()) {
          nlohmann::json uses = nlohmann::json::array();
          for (const auto& u : r.mappings)
            uses.push_back({{"kind", u.kind}, {"source", u.source}, {"target", u.target}, {"photos", u.media},
                            {"onDisk", u.present ? nlohmann::json(*u.present) : nlohmann::json()}});
          item["mappings"] = uses;
          item["mappingProblem"] = r.mappingProblem.empty() ? nlohmann::json() : nlohmann::json(r.mappingProblem);
        }
        item["folders"] = r.error.empty() ? rootsJson(r.roots) : nlohmann::json();
        if (r.search) item["search"] = searchJson(*r.search);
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
      printForecast(r);
      if (!r.volumes.empty()) {
        std::cout << "  volumes to map (say where each is now to convert its photos):\n";
        for (const auto& v : r.volumes)
          std::cout << "    " << v.label << (v.type == "optical_drive" ? " (optical)" : "") << ": " << v.photos
                    << " photos  " << volumeArgument(v.label) << "\n";
      }
      if (!mappings->empty()) {
        std::cout << "  mappings:\n";
        // An unknown number on disk prints as 0 here, where the JSON has null. An empty target is
        // shown as "/".
        for (const auto& u : r.mappings)
          std::cout << "    " << u.source << " -> " << (u.target.empty() ? "/" : u.target) << ": " << u.media
                    << " photos, " << u.present.value_or(0) << " of them on disk\n";
        if (!r.mappingProblem.empty()) std::cout << "  mapping problem:  " << r.mappingProblem << "\n";
      }
      printRoots(std::cout, r.roots, r.path, kMissingRootsShown, "  ");
      if (r.search) printSearch(std::cout, *r.search, "  ");
    }
    // Printed once after the loop, so the output is a single document. A usage error thrown for a
    // later catalog therefore leaves no JSON at all, while text for earlier catalogs is already
    // out.
    if (*json) printJson({{"schema", kJsonSchema}, {"catalogs", out}});
    return all ? kExitOk : kExitFailed;
  };
}

// The initializer does the work: it registers the command during static initialization, with no
// call from elsewhere needed.
const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
