// varnholt report CATALOG [SRC] [--paths] [--json]: what became of the organizer's media
// that did not arrive as they were, read from the ledger the conversion left in the
// catalog: grouped by category, then by volume (or kind) and folder, counts first.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "cli/FolderSearch.h"
#include "cli/JsonText.h"
#include "cli/UpgradeSupport.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/files/KxFileDigest.h"
#include "host/files/KxFileUtils.h"
#include "host/files/KxPlatformFiles.h"

namespace varnholt::cli {
namespace {

// Without --paths a group shows this many folders.
constexpr size_t kFoldersShown = 10;

// One ledger row about a medium that did not arrive as it was. readLists sorts these rows into
// folders, groups and categories, which listsJson and printLists then only walk through. A NULL
// path or detail is kept as an empty string and becomes null again in JSON.
struct Medium {
  std::optional<std::int64_t> id;
  std::string path, detail;
};
// Media lying directly in one folder. The name keeps its last separator, and is empty when the
// path has none or is missing.
struct Folder {
  std::string name;
  std::vector<Medium> media;
};
// Media of one category on one volume or of one kind. At most one of the two is set, because
// readLists clears the volume when it sets a kind; with neither, the group is printed without a
// heading of its own.
struct Group {
  std::optional<std::string> volume, kind;
  std::int64_t count = 0;
  std::vector<Folder> folders;
};
// The count is the ledger's own total for the category, while the counts of the groups are added
// up from the rows read.
struct CategoryList {
  std::string key;
  std::int64_t count = 0;
  std::vector<Group> groups;
};

// The folder part of a path, with its last separator (the platform's: '\\' or '/' on Windows).
std::string folderOf(const std::string& path) {
  // /a/b/c.jpg gives /a/b/, and a bare c.jpg gives an empty name.
  auto slash = path.find_last_of(host::platform::kSeparators);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A folder's place among folders of the same count: separators sort as '/' does, so that
// a catalog lists its folders in the same order on every platform.
std::string folderOrder(std::string folder) {
  // The zero byte is tested first because strchr also finds the terminating zero of the separator
  // list, and would have such a byte replaced by '/'.
  for (char& c : folder)
    if (c != '\0' && std::strchr(host::platform::kSeparators, c)) c = '/';
  return folder;
}

// Sorts largest count first and equal counts by ascending name. Folders and groups share it, each
// passing two small functions that read count and name from an item.
template <class T>
void byCountThenName(std::vector<T>& items, auto count, auto name) {
  std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    if (count(a) != count(b)) return count(a) > count(b);
    return name(a) < name(b);
  });
}

// Reads the rows into nested maps, then builds the lists in the order of the ledger's counts and
// sorts them by size. Going by the counts keeps a category that has a count but no rows: it
// appears with an empty list of groups.
std::vector<CategoryList> readLists(const std::string& catalog, const Ledger& ledger) {
  host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
  // Category, then volume and kind, then folder, then the media in the order the rows came.
  std::map<std::string, std::map<std::pair<std::string, std::string>, std::map<std::string, std::vector<Medium>>>> tree;
  // The map keys above use "" for a missing volume or kind; this keeps the optionals, so that a
  // missing one can still be told from a name on output.
  std::map<std::pair<std::string, std::string>, std::pair<std::optional<std::string>, std::optional<std::string>>> labels;
  // Images and videos that arrived as they were are left out. Sorting by path in the query matters
  // for the output, as the media inside a folder are not sorted again.
  for (const auto& row : db.gatherArrayOfArray(
           "SELECT category, medium, path, volume, detail FROM KxConversionLedger WHERE category NOT IN ( 'image', 'video' ) "
           "ORDER BY category, volume, path")) {
    const std::string key = row.at(0).toString();
    Medium m{row.at(1).integer(), row.at(2).text() ? *row.at(2).text() : "", row.at(4).text() ? *row.at(4).text() : ""};
    std::optional<std::string> volume, kind;
    if (row.at(3).text()) volume = *row.at(3).text();
    // Media of a kind the host does not take are told apart by their kind, not their volume.
    if (key == "unconvertibleKind") kind = m.detail, volume.reset();
    const std::pair<std::string, std::string> group{volume.value_or(""), kind.value_or("")};
    labels[group] = {volume, kind};
    // std::move is only a cast, so folderOf still reads the full path; the medium is emptied when
    // push_back takes it.
    tree[key][group][folderOf(m.path)].push_back(std::move(m));
  }
  std::vector<CategoryList> out;
  for (const auto& [key, n] : ledger.counts) {
    // The same two categories as in the query are skipped, as are those with a count of zero.
    if (n == 0 || key == "image" || key == "video") continue;
    CategoryList list{key, n, {}};
    for (auto& [g, folders] : tree[key]) {
      Group group{labels[g].first, labels[g].second, 0, {}};
      for (auto& [name, media] : folders) {
        // Has to come before the move on the next line, which leaves media without its elements.
        group.count += static_cast<std::int64_t>(media.size());
        group.folders.push_back({name, std::move(media)});
      }
      byCountThenName(group.folders, [](const Folder& f) { return f.media.size(); },
                      [](const Folder& f) { return folderOrder(f.name); });
      list.groups.push_back(std::move(group));
    }
    byCountThenName(list.groups, [](const Group& g) { return g.count; },
                    [](const Group& g) { return g.volume.value_or(g.kind.value_or("")); });
    out.push_back(std::move(list));
  }
  return out;
}

// One file's line for --paths. A medium without a path is named by its id, as in "(no path),
// medium 17"; a duplicate names the medium it repeats, and other details follow in parentheses.
std::string mediumLine(const std::string& key, const Medium& m) {
  std::string where = m.path.empty() ? "(no path), medium " + (m.id ? std::to_string(*m.id) : "without an id") : m.path;
  if (key == "duplicatePath" && !m.detail.empty()) return where + "  (the same file as medium " + m.detail + ")";
  // For an unconvertible kind the detail is the kind, which already stands in the group's heading.
  if (!m.detail.empty() && key != "unconvertibleKind") return where + "  (" + m.detail + ")";
  return where;
}

// Gives the lists in full, with no limit on folders. Without paths a folder carries its count and
// has no "media" key, rather than an empty array.
nlohmann::json listsJson(const std::vector<CategoryList>& lists, bool paths) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& list : lists) {
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& g : list.groups) {
      nlohmann::json folders = nlohmann::json::array();
      for (const auto& f : g.folders) {
        nlohmann::json folder = {{"folder", f.name}, {"count", f.media.size()}};
        if (paths) {
          folder["media"] = nlohmann::json::array();
          for (const auto& m : f.media)
            folder["media"].push_back({{"path", m.path.empty() ? nlohmann::json() : nlohmann::json(m.path)},
                                       {"medium", m.id ? nlohmann::json(*m.id) : nlohmann::json()},
                                       {"detail", m.detail.empty() ? nlohmann::json() : nlohmann::json(m.detail)}});
        }
        folders.push_back(std::move(folder));
      }
      groups.push_back({{"volume", g.volume ? nlohmann::json(*g.volume) : nlohmann::json()},
                        {"kind", g.kind ? nlohmann::json(*g.kind) : nlohmann::json()},
                        {"count", g.count},
                        {"folders", std::move(folders)}});
    }
    // Tells readers which categories did arrive, only not as they were; being listed here does not
    // by itself mean a medium is lost.
    out.push_back({{"category", list.key}, {"arrived", wordsOf(list.key).arrived}, {"count", list.count},
                   {"groups", std::move(groups)}});
  }
  return out;
}

void printLists(const std::vector<CategoryList>& lists, bool paths) {
  for (const auto& list : lists) {
    std::cout << "\n" << wordsOf(list.key).heading << ": " << formatCount(list.count) << "\n";
    for (const auto& g : list.groups) {
      std::string indent = "  ";
      if (g.volume || g.kind) {
        std::cout << indent << (g.volume ? "on volume \"" + *g.volume + "\"" : *g.kind) << ": " << formatCount(g.count) << "\n";
        indent += "  ";
      }
      // Counted anew for each group, so the limit holds per group and not for the whole report. A
      // group of 13 folders prints 10 and then "… and 3 more folders"; one of exactly 10 has no
      // such line.
      size_t shown = 0;
      for (const auto& f : g.folders) {
        if (!paths && shown == kFoldersShown) {
          std::cout << indent << "… and " << g.folders.size() - shown << " more folders (--paths lists every file)\n";
          break;
        }
        ++shown;
        std::cout << indent << (f.name.empty() ? "(no folder)" : f.name) << ": " << formatCount(static_cast<std::int64_t>(f.media.size()))
                  << "\n";
        if (paths)
          for (const auto& m : f.media) std::cout << indent << "  " << mediumLine(list.key, m) << "\n";
      }
    }
  }
}

// A top folder of the catalog none of whose photos was found in the conversion.
struct MissingRoot {
  std::string folder;
  std::int64_t photos = 0;
};

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which the bytes of non-ASCII text are where char is signed.
std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The catalog's root folders whose arrived media all came without their file, largest
// first. Folders compare without ASCII letter case, as the conversion placed them.
std::vector<MissingRoot> missingRoots(const std::string& catalog) {
  // Without letter case, and with the platform's separators read as '/': the ledger keeps
  // a Windows path with '\\' where the root folder has '/'.
  auto keyOf = [](const std::string& path) { return lowered(folderOrder(path)); };
  host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
  std::map<std::string, std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> roots;  // key -> path, (photos, missing)
  // Keyed by the folded path, with the path as written kept for display. Root folders that differ
  // only in letter case or separators share one entry.
  for (const auto& row : db.gatherArrayOfArray("SELECT absolutePath FROM KxLibraryRootFolder"))
    if (row.at(0).text()) roots[keyOf(*row.at(0).text())] = {*row.at(0).text(), {0, 0}};
  if (roots.empty()) return {};
  for (const auto& row : db.gatherArrayOfArray(
           "SELECT category, path FROM KxConversionLedger WHERE path IS NOT NULL AND category IN "
           "( 'image', 'video', 'fileMissing', 'fileUnreadable' )")) {
    if (!row.at(1).text()) continue;
    const std::string key = keyOf(*row.at(1).text());
    // Roots do not nest, so the one before the path in order is the only one it can lie in.
    auto it = roots.upper_bound(key);
    // upper_bound gives the first root after the path, so begin means no root sorts before it.
    // With roots /a/ and /m/, the path /m/x.jpg yields the end, and one step back is /m/.
    if (it == roots.begin()) continue;
    --it;
    // Being the nearest root before the path does not mean holding it: /k/x.jpg steps back to /a/,
    // which is no prefix of it, and is passed over.
    if (key.compare(0, it->first.size(), it->first) != 0) continue;
    // Counts the row for the root whatever its category, and the next line counts it again only if
    // the file was missing. An unreadable file was found, so one of them is enough to keep its
    // root off the list.
    ++it->second.second.first;
    if (row.at(0).toString() == "fileMissing") ++it->second.second.second;
  }
  std::vector<MissingRoot> out;
  // The first test drops roots without any rows, for which 0 of 0 would pass as all missing. A
  // root with 40 of 40 missing is listed, one with 39 of 40 is not.
  for (const auto& [key, value] : roots)
    if (value.second.first > 0 && value.second.first == value.second.second) out.push_back({value.first, value.second.first});
  // Stable, so roots with equal counts keep the key order of the map and the report comes out the
  // same each time.
  std::stable_sort(out.begin(), out.end(), [](const MissingRoot& a, const MissingRoot& b) { return a.photos > b.photos; });
  return out;
}

// Names the missing roots with their total, then gives two commands that could bring them in: one
// searching for the folders, one stating where a folder has gone. Prints nothing when no root is
// missing.
void printMissingRoots(const std::vector<MissingRoot>& roots, const SourceRecord& source, bool paths) {
  if (roots.empty()) return;
  std::int64_t photos = 0;
  // The sum covers the roots cut from the list below as well.
  for (const auto& r : roots) photos += r.photos;
  std::cout << "\nFolders none of whose photos were found (moved, or on a drive this machine does not have): "
            << formatCount(static_cast<std::int64_t>(roots.size())) << " with " << formatCount(photos) << " photos\n";
  for (size_t i = 0; i < roots.size(); ++i) {
    if (!paths && i == kFoldersShown) {
      std::cout << "  … and " << roots.size() - i << " more folders (--paths lists them all)\n";
      break;
    }
    std::cout << "  " << roots[i].folder << ": " << formatCount(roots[i].photos) << "\n";
  }
  const std::string src = shellQuoted(source.path);
  // The list is sorted by size, so the example command names the root with the most photos.
  std::string from = roots.front().folder;
  // The final '/' is cut for the argument, except from a root that is "/" alone, which would
  // become empty.
  if (from.size() > 1 && from.back() == '/') from.pop_back();
  std::cout << "To bring them with their files, convert again, looking for them or saying where they are now:\n"
            << "  varnholt upgrade " << src << " NEW.tncat --search FOLDER\n"
            << "  varnholt upgrade " << src << " NEW.tncat " << moveArgument(from, "NEW_FOLDER") << "\n";
}

// Whether the file is a Tolvane catalog, finished or not.
bool isHostCatalog(const std::string& path) {
  return host::KxCatalogFile::isFinishedCatalog(path) || host::KxCatalogFile::isUnfinishedCatalog(path);
}

// The line refusing a source that is not the one the catalog was made from, or empty.
std::string checkSource(const std::string& source, const std::string& catalog, const SourceRecord& recorded) {
  // Tested before the comparison with the record, so that swapped arguments get a hint about their
  // order instead of a message about a different source.
  if (isHostCatalog(source))
    return source + " is a Tolvane catalog; the converted catalog comes first: varnholt report CATALOG [SRC]";
  return recordedSourceProblem(source, catalog, recorded, "its report needs no SRC", "give that one, or none");
}

// Declares the options and returns the runner, which first checks the files, then reads the ledger
// and compares SRC with it, and only then builds the lists. The shared pointers carry the parsed
// values from here into the runner.
Runner setup(CLI::App& app) {
  auto* sub = app.add_subcommand("report", "Tell what became of the organizer media that did not arrive as they were");
  auto catalog = std::make_shared<std::string>();
  auto source = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto paths = std::make_shared<bool>(false);
  sub->add_option("CATALOG", *catalog, "The converted Tolvane catalog")->required()->check(nonEmpty());
  sub->add_option("SRC", *source, "The organizer catalog it was made from (checked when given)");
  sub->add_flag("--paths", *paths, "List every file, not only the folders");
  sub->footer("Example: varnholt report Converted.tncat --json");
  sub->add_flag("--json", *json, "Print JSON");
  return [catalog, source, json, paths](const GlobalOptions&) {
    for (const auto* path : {catalog.get(), source.get()}) {
      // SRC is optional, and an empty one counts as not given here and in the checks below.
      if (path->empty()) continue;
      // A folder of that name is refused too, since the answer has to be "file".
      if (host::KxFileUtils::exists(*path) != std::optional<std::string>("file"))
        throw CommandError(*path + " does not exist");
    }
    // Comes before the next check because isHostCatalog also accepts an unfinished catalog, which
    // would then go on to have its ledger read.
    if (std::string left = host::KxCatalogFile::unfinishedDestinationProblem(*catalog); !left.empty())
      throw CommandError(left);
    if (!isHostCatalog(*catalog))
      throw CommandError(*catalog + " is not a Tolvane catalog" +
                         (source->empty() ? "" : "; the converted catalog comes first: varnholt report CATALOG [SRC]"));
    const Ledger ledger = readLedger(*catalog);
    // Needs the ledger, which holds the record of the source the catalog was made from.
    if (!source->empty()) {
      if (std::string problem = checkSource(*source, *catalog, ledger.source); !problem.empty())
        throw CommandError(problem);
    }
    const auto lists = readLists(*catalog, ledger);
    const auto missing = missingRoots(*catalog);
    // Taken from the media the ledger accounts for, not from the listed rows, as those include
    // categories that arrived in another form. With 1,000 accounted for and 950 arrived it is 50.
    const std::int64_t notArrived = ledger.accounted - ledger.arrived;
    if (*json) {
      nlohmann::json out = {{"schema", kJsonSchema},      {"catalog", *catalog},
                            {"source", sourceJson(ledger.source)}, {"media", ledger.source.mediaCount},
                            {"arrived", ledger.arrived},   {"notArrived", notArrived},
                            {"counts", ledger.countsJson()},            {"categories", listsJson(lists, *paths)}};
      // Set even when nothing is missing, so the key is there with an empty array. The list is
      // complete, whatever --paths says.
      out["missingFolders"] = nlohmann::json::array();
      for (const auto& r : missing) out["missingFolders"].push_back({{"folder", r.folder}, {"photos", r.photos}});
      printJson(out);
      return kExitOk;
    }
    std::cout << formatCount(ledger.arrived) << " of " << formatCount(ledger.source.mediaCount)
              << " photos and videos arrived; " << formatCount(notArrived) << " did not\n"
              << "made from " << ledger.source.path << "\n";
    printLists(lists, *paths);
    printMissingRoots(missing, ledger.source, *paths);
    return kExitOk;
  };
}

// Registers the command through its initializer during static initialization; the value itself is
// not used further here.
const bool kRegistered = registerCommand(setup);

}  // namespace
}  // namespace varnholt::cli
