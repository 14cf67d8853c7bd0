#include "modules/pipeline/QVLUpgradeFolderFinder.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "kernel/KxPlainWork.h"
#include "modules/pipeline/QVLUpgradeConversionForecast.h"
#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/client/FileSystem.h"
#include "modules/client/KxHostSettings.h"
#include "modules/client/TnLogger.h"

namespace varnholt::QVLUpgradeFolderFinder {
namespace {

namespace fs = std::filesystem;
namespace PM = QVLUpgradePathMappings;
namespace shared = QVLUpgradeCopyFromQVLSharedUtils;
using client::KxSQLiteDatabase;
using kx::ScriptError;

const client::TnLogger kLog("KxQVLCatalogFile");

// Below this share of a root's photos a folder is taken for a chance of common names
// (IMG_0001.JPG is in many folders), not for where the root went.
constexpr std::int64_t kPartialShareDivisor = 10;

struct Medium {
  std::string path;
  std::int64_t id = 0;
  bool mapped = false;
  size_t root = 0;
};

struct Catalog {
  std::vector<Medium> media;  // distinct paths, in byte order
  std::vector<FolderRoot> roots;
};

class Keys {
 public:
  explicit Keys(bool caseless) : caseless_(caseless) {}
  std::string operator()(std::string_view text) const { return caseless_ ? kx::asciiLower(text) : std::string(text); }

 private:
  bool caseless_;
};

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }
bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string withoutTrailingSlash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The folder part of a '/' path without a trailing '/', or nothing at the top.
std::optional<std::string> parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  return path.substr(0, slash);
}
std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path as text with '/' separators.
std::string slashText(const fs::path& path) {
  std::string text = client::pathText(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Catalog readCatalog(KxSQLiteDatabase& source, const PM::PathMappings& mappings) {
  lua_State* L = source.state();
  Catalog out;
  const auto groups = shared::mappedGroupQueries(mappings, PM::volumeIDsOfMappings(source, mappings),
                                                 client::winEnv(L), PM::caselessPaths(L), shared::convertibleMimeFilter());
  // Builtin and network media only: the first two groups.
  for (size_t g = 0; g < groups.size() && g < 2; ++g) {
    client::Statement statement = source.prepareOrRaise("SELECT media_id, path, mapping FROM ( " + groups[g].sql + " )");
    statement.bindByPosition(groups[g].values);
    while (statement.next()) {
      if (!statement.columnIsText(1) || !statement.columnIsInteger(0)) continue;  // no path: the ledger tells them
      out.media.push_back({std::string(statement.columnText(1)), statement.columnInteger(0),
                           statement.columnValue(2).toInteger().value_or(-1) >= 0, 0});
    }
  }
  std::sort(out.media.begin(), out.media.end(), [](const Medium& a, const Medium& b) { return a.path < b.path; });
  out.media.erase(std::unique(out.media.begin(), out.media.end(),
                              [](const Medium& a, const Medium& b) { return a.path == b.path; }),
                  out.media.end());
  // Only the photos that will be images of the new catalog, so that the counts are the
  // conversion's.
  {
    std::vector<std::string> paths;
    paths.reserve(out.media.size());
    for (const auto& m : out.media) paths.push_back(m.path);
    const auto placement = QVLUpgradeConversionForecast::placementOf(L, paths);
    size_t kept = 0;
    for (size_t i = 0; i < out.media.size(); ++i) {
      if (placement[i]) continue;
      if (kept != i) out.media[kept] = std::move(out.media[i]);
      ++kept;
    }
    out.media.resize(kept);
  }

  // Roots as the folder step makes them: the folders in byte order, a folder below the
  // current root's path (without ASCII letter case) staying in it.
  std::vector<std::string> folders;
  for (const auto& m : out.media)
    if (auto folder = shared::FILE_PARENT_FLDR(m.path)) folders.push_back(*folder);
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::unordered_map<std::string, size_t> rootOfFolder;
  std::string rootKey;
  for (const auto& folder : folders) {
    const std::string k = kx::asciiLower(folder);  // as the folder step compares, on every platform
    if (out.roots.empty() || !startsWith(k, rootKey)) {
      out.roots.push_back({folder, 0, 0, false});
      rootKey = k;
    }
    rootOfFolder[folder] = out.roots.size() - 1;
  }
  std::vector<Medium> placed;
  placed.reserve(out.media.size());
  for (auto& m : out.media) {
    auto folder = shared::FILE_PARENT_FLDR(m.path);
    if (!folder) continue;  // the folder step cannot place it either
    m.root = rootOfFolder.at(*folder);
    FolderRoot& root = out.roots[m.root];
    ++root.photos;
    root.mapped = root.mapped || m.mapped;
    placed.push_back(std::move(m));
  }
  out.media = std::move(placed);

  // A root whose folder is gone has none of its files: one look instead of one per photo.
  std::vector<bool> folderThere(out.roots.size());
  for (size_t i = 0; i < out.roots.size(); ++i)
    folderThere[i] = client::fileKind(L, out.roots[i].path) == std::optional<std::string>("directory");
  for (const auto& m : out.media)
    if (folderThere[m.root] && client::fileKind(L, m.path) == std::optional<std::string>("file")) ++out.roots[m.root].onDisk;
  return out;
}

// The organizer's recorded file size of each wanted medium (the last value read wins, as
// the copy reads them); sizes of 0 or less say nothing.
std::unordered_map<std::int64_t, std::int64_t> recordedSizes(KxSQLiteDatabase& source,
                                                            const std::unordered_set<std::int64_t>& wanted) {
  std::unordered_map<std::int64_t, std::int64_t> sizes;
  std::string ids;
  for (const auto& v : source.gatherArray("SELECT id FROM metadata_description_table WHERE identifier = 'qvl:FileSize'"))
    if (auto id = v.toInteger()) ids += (ids.empty() ? "" : ",") + std::to_string(*id);
  if (ids.empty()) return sizes;
  client::Statement statement = source.prepareOrRaise(
      "SELECT mm.media_id, mi.value FROM media_to_metadata_table AS mm, metadata_integer_table AS mi "
      "WHERE mi.id = mm.metadata_id AND mi.description_id IN ( " + ids + " )");
  while (statement.next()) {
    if (!statement.columnIsInteger(0) || !statement.columnIsInteger(1)) continue;
    const std::int64_t id = statement.columnInteger(0);
    if (wanted.count(id)) sizes[id] = statement.columnInteger(1);
  }
  return sizes;
}

// A photo of a missing root, as the walk looks for it.
struct Wanted {
  size_t root = 0;
  std::string relativeFolderKey;  // below the root, no trailing '/'; empty for the root's own
  std::optional<std::int64_t> size;
};

struct Vote {
  std::string folder;  // as the file system spells it
  std::unordered_set<std::uint32_t> media;
  std::int64_t equal = 0, differ = 0, unknown = 0;
  std::int64_t matched() const { return static_cast<std::int64_t>(media.size()) - differ; }
};

struct Walk {
  const std::vector<Wanted>& wanted;
  const std::unordered_map<std::string, std::vector<std::uint32_t>>& byName;
  const Keys& key;
  std::vector<std::unordered_map<std::string, Vote>>& votes;  // per root, by folder key
  SearchResult& result;
  lua_State* L;

  void file(const std::string& folderText, const std::string& folderKey, const fs::directory_entry& entry) {
    auto hit = byName.find(key(client::pathText(entry.path().filename())));
    if (hit == byName.end()) return;
    ++result.filesCompared;
    std::error_code ec;
    const auto size = entry.file_size(ec);  // the walk's own stat: the file is not opened
    for (std::uint32_t w : hit->second) {
      const Wanted& m = wanted[w];
      size_t keep = folderKey.size();
      if (!m.relativeFolderKey.empty()) {
        if (!endsWith(folderKey, "/" + m.relativeFolderKey)) continue;
        keep -= m.relativeFolderKey.size() + 1;
      }
      Vote& vote = votes[m.root][folderKey.substr(0, keep)];
      if (vote.folder.empty()) vote.folder = folderText.substr(0, keep);
      if (!vote.media.insert(w).second) continue;  // a second spelling of one name (caseless)
      if (!m.size) ++vote.unknown;
      else if (!ec && static_cast<std::int64_t>(size) == *m.size) ++vote.equal;
      else ++vote.differ;
    }
  }

  void folder(const fs::path& top) {
    std::vector<fs::path> pending{top};
    while (!pending.empty()) {
      const fs::path dir = std::move(pending.back());
      pending.pop_back();
      const std::string dirText = withoutTrailingSlash(slashText(dir));
      const std::string dirKey = key(dirText);
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++result.entriesWalked;
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        if (statusError) continue;
        if (fs::is_directory(status)) pending.push_back(it->path());
        else if (fs::is_regular_file(status) || (fs::is_symlink(status) && fs::is_regular_file(it->status(statusError))))
          file(dirText, dirKey, *it);
      }
      if (ec) {
        kLog.warn(L, "cannot read the folder", dirText, ec.message());
        result.unreadable.push_back(dirText);
      }
    }
  }
};

Finding::Verdict verdictOf(const Finding& f);

Finding findingOf(const FolderRoot& root, const std::vector<const Vote*>& ranked) {
  const Vote& best = *ranked.front();
  Finding f;
  f.roots = {root.path};
  f.from = withoutTrailingSlash(root.path);
  f.to = best.folder;
  f.photos = root.photos;
  f.found = static_cast<std::int64_t>(best.media.size());
  f.sizesEqual = best.equal;
  f.sizesDiffer = best.differ;
  f.sizesUnknown = best.unknown;
  for (size_t i = 1; i < ranked.size(); ++i)
    if (ranked[i]->matched() == best.matched() && ranked[i]->media.size() == best.media.size())
      f.alternatives.push_back(ranked[i]->folder);
  f.verdict = verdictOf(f);
  return f;
}

// Whether the photos found make a move safe to apply: nowhere else as many, no size
// that differs, and at least half of them there (the rest found nowhere: a catalog
// always has some photos whose file was gone before the move).
Finding::Verdict verdictOf(const Finding& f) {
  if (!f.alternatives.empty()) return Finding::Verdict::ambiguous;
  return f.sizesDiffer == 0 && f.found * 2 >= f.photos ? Finding::Verdict::sure : Finding::Verdict::partial;
}

// Sure findings of roots that moved together become one move of a common parent: the
// nearest one that takes the most roots along, as far up as the names stay the same and
// every other root below that parent either was found where the same move puts it or was
// found nowhere.
std::vector<Finding> joinedMoves(std::vector<Finding> sure, const std::vector<FolderRoot>& notFound,
                                 const std::vector<FolderRoot>& roots, const Keys& key) {
  std::unordered_map<std::string, size_t> sureByRoot;
  for (size_t i = 0; i < sure.size(); ++i) sureByRoot[key(sure[i].roots.front())] = i;
  std::unordered_map<std::string, const FolderRoot*> lost;
  for (const auto& r : notFound) lost[key(r.path)] = &r;

  // The joined finding of the move from -> to, when every root below `from` agrees.
  auto joinAt = [&](const std::string& from, const std::string& to) -> std::optional<std::pair<Finding, std::vector<size_t>>> {
    Finding f;
    f.from = from;
    f.to = to;
    std::vector<size_t> members;
    const std::string below = key(from) + "/";
    for (const auto& r : roots) {
      const std::string k = key(r.path);
      if (!startsWith(k, below) || r.photos == 0) continue;
      if (auto s = sureByRoot.find(k); s != sureByRoot.end()) {
        const Finding& m = sure[s->second];
        if (key(m.to) != key(to + m.from.substr(from.size()))) return std::nullopt;
        members.push_back(s->second);
        f.found += m.found;
        f.sizesEqual += m.sizesEqual;
        f.sizesUnknown += m.sizesUnknown;
      } else if (!lost.count(k)) {
        return std::nullopt;  // on disk, mapped, or found elsewhere or in part: not ours to move
      }
      f.roots.push_back(r.path);
      f.photos += r.photos;
    }
    if (members.empty() || verdictOf(f) != Finding::Verdict::sure) return std::nullopt;
    f.verdict = Finding::Verdict::sure;
    return std::make_pair(std::move(f), std::move(members));
  };

  std::vector<bool> taken(sure.size());
  std::vector<Finding> out;
  for (size_t i = 0; i < sure.size(); ++i) {
    if (taken[i]) continue;
    std::optional<std::pair<Finding, std::vector<size_t>>> best;
    std::string from = sure[i].from, to = sure[i].to;
    while (key(lastComponent(from)) == key(lastComponent(to))) {
      auto up = parentOf(from), upTo = parentOf(to);
      // A drive or the top of the file system is no folder that moves.
      if (!up || !upTo || up->find('/') == std::string::npos) break;
      auto joined = joinAt(*up, *upTo);
      if (!joined) break;
      // The nearest parent that takes the most roots along: higher ones say no more.
      if (!best || joined->first.roots.size() > best->first.roots.size()) best = std::move(joined);
      from = *up;
      to = *upTo;
    }
    if (!best || best->first.roots.size() == 1) {
      taken[i] = true;
      out.push_back(sure[i]);
      continue;
    }
    for (size_t m : best->second) taken[m] = true;
    out.push_back(std::move(best->first));
  }
  return out;
}

}  // namespace

const char* verdictName(Finding::Verdict verdict) {
  switch (verdict) {
    case Finding::Verdict::sure: return "sure";
    case Finding::Verdict::ambiguous: return "ambiguous";
    case Finding::Verdict::partial: return "partial";
  }
  return "partial";
}

std::vector<FolderRoot> folderRoots(KxSQLiteDatabase& source, const PM::PathMappings& mappings) {
  return readCatalog(source, mappings).roots;
}

SearchResult searchMissingRoots(KxSQLiteDatabase& source, const PM::PathMappings& mappings,
                                const std::vector<std::string>& folders) {
  lua_State* L = source.state();
  std::vector<fs::path> tops;
  for (const auto& folder : folders) {
    if (client::fileKind(L, folder) != std::optional<std::string>("directory"))
      throw ScriptError("the folder \"" + folder + "\" to search does not exist or is no folder");
    std::error_code ec;
    fs::path top = fs::absolute(client::fsPath(client::fileSystemPath(L, folder)), ec).lexically_normal();
    if (ec) top = client::fsPath(folder);
    if (!top.has_filename() && top.has_parent_path() && top != top.root_path()) top = top.parent_path();
    tops.push_back(std::move(top));
  }

  const Keys key(PM::caselessPaths(L));
  Catalog catalog = readCatalog(source, mappings);
  SearchResult result;
  result.roots = catalog.roots;
  std::vector<bool> missing(catalog.roots.size());
  for (size_t i = 0; i < catalog.roots.size(); ++i) {
    const FolderRoot& r = catalog.roots[i];
    missing[i] = r.photos > 0 && r.onDisk == 0 && !r.mapped && r.path != "/";
  }
  std::unordered_set<std::int64_t> wantedIDs;
  for (const auto& m : catalog.media)
    if (missing[m.root]) wantedIDs.insert(m.id);
  if (wantedIDs.empty()) return result;
  const auto sizes = recordedSizes(source, wantedIDs);

  std::vector<Wanted> wanted;
  std::unordered_map<std::string, std::vector<std::uint32_t>> byName;
  for (const auto& m : catalog.media) {
    if (!missing[m.root]) continue;
    const std::string relative = m.path.substr(catalog.roots[m.root].path.size());
    const auto slash = relative.rfind('/');
    Wanted w{m.root, slash == std::string::npos ? std::string() : key(relative.substr(0, slash)), std::nullopt};
    if (auto s = sizes.find(m.id); s != sizes.end() && s->second > 0) w.size = s->second;
    byName[key(slash == std::string::npos ? relative : relative.substr(slash + 1))].push_back(
        static_cast<std::uint32_t>(wanted.size()));
    wanted.push_back(std::move(w));
  }

  std::vector<std::unordered_map<std::string, Vote>> votes(catalog.roots.size());
  Walk walk{wanted, byName, key, votes, result, L};
  for (const auto& top : tops) walk.folder(top);

  std::vector<Finding> sure, others;
  for (size_t i = 0; i < catalog.roots.size(); ++i) {
    if (!missing[i]) continue;
    std::vector<const Vote*> ranked;
    for (const auto& [k, vote] : votes[i]) ranked.push_back(&vote);
    std::sort(ranked.begin(), ranked.end(), [](const Vote* a, const Vote* b) {
      if (a->matched() != b->matched()) return a->matched() > b->matched();
      if (a->media.size() != b->media.size()) return a->media.size() > b->media.size();
      return a->folder < b->folder;
    });
    const FolderRoot& root = catalog.roots[i];
    if (ranked.empty() || ranked.front()->matched() * kPartialShareDivisor < root.photos) {
      result.notFound.push_back(root);
      continue;
    }
    Finding f = findingOf(root, ranked);
    (f.verdict == Finding::Verdict::sure ? sure : others).push_back(std::move(f));
  }
  result.findings = joinedMoves(std::move(sure), result.notFound, catalog.roots, key);
  // A root found nowhere that a joined move takes along is told with that move.
  std::unordered_set<std::string> joinedRoots;
  for (const auto& f : result.findings)
    for (const auto& r : f.roots) joinedRoots.insert(key(r));
  std::erase_if(result.notFound, [&](const FolderRoot& r) { return joinedRoots.count(key(r.path)) > 0; });
  std::stable_sort(others.begin(), others.end(), [](const Finding& a, const Finding& b) { return a.found > b.found; });
  for (auto& f : others) result.findings.push_back(std::move(f));
  kLog.info(L, "searched", folders.size(), "folders:", result.entriesWalked, "entries,", result.filesCompared,
            "files compared,", result.findings.size(), "findings");
  return result;
}

}  // namespace varnholt::QVLUpgradeFolderFinder
