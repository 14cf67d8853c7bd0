/*
 * Calls the two Lua finder functions, copies the tables they return into plain structs, and turns
 * those structs into terminal lines, JSON and --move arguments. folderRootsOf and searchFolders
 * are the two ways in from Lua; both set up their call with pushFinderCall and read the result
 * through the small field helpers. From there on printing and JSON work on the structs alone and
 * need no Lua state. applySureFindings feeds a search back into the path mappings, so it has to
 * run after the search and before the mappings are used, as runImport does.
 */
#include "cli/FolderSearch.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cli/JsonText.h"
#include "cli/TerminalText.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

// An absent field reads as 0, because lua_tonumber gives 0 for nil; a fraction is cut off by the
// cast. The stack is left as it was found.
std::int64_t numberField(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  const auto n = static_cast<std::int64_t>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return n;
}
// lua_isstring also accepts numbers, so a numeric field arrives as its text; anything else, nil
// included, becomes an empty string.
std::string textField(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  std::string text = lua_isstring(L, -1) ? lua::toText(L, -1) : std::string();
  lua_pop(L, 1);
  return text;
}
std::vector<std::string> listField(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  std::vector<std::string> list = lua_istable(L, -1) ? lua::toStringArray(L, -1) : std::vector<std::string>();
  lua_pop(L, 1);
  return list;
}

// `list` must be an absolute stack index, since each entry is pushed on top of it while the loop
// still reads from it. The list itself stays on the stack for the caller to remove.
std::vector<RootOnDisk> toRoots(lua_State* L, int list) {
  std::vector<RootOnDisk> out;
  // The condition tests the list and not the entry: a value that is no table gives an empty result
  // at once. For a real list the loop ends at the first entry that is no table, normally the nil
  // after the last one.
  for (int i = 1; lua_istable(L, list); ++i) {
    lua_rawgeti(L, list, i);
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    const int t = lua_gettop(L);
    RootOnDisk r{textField(L, t, "path"), numberField(L, t, "photos"), numberField(L, t, "onDisk"), false};
    lua_getfield(L, t, "mapped");
    r.mapped = lua_toboolean(L, -1) != 0;
    // Pops two values, the mapped flag and the entry, so that the next round starts with the same
    // stack height.
    lua_pop(L, 2);
    out.push_back(std::move(r));
  }
  return out;
}

// Leaves the function and its first two arguments on the stack, with the module table already
// removed from below them. The caller pushes further arguments and counts them all in its
// protectedCall: 2 for the roots, 3 for the search.
void pushFinderCall(lua_State* L, const char* fn, const std::string& source, const PathMappingOptions& mappings) {
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, fn);
  lua_remove(L, -2);
  lua_pushlstring(L, source.data(), source.size());
  pushPathMappings(L, mappings);
}

// A lone "/" stays as it is, since cutting it would leave an empty path.
std::string withoutSlash(const std::string& path) {
  return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// Without --json a search names this many folders of a move, and this many not found.
constexpr size_t kNamesShown = 6, kNotFoundShown = 10;

std::string photosText(std::int64_t n) { return formatCount(n) + (n == 1 ? " photo" : " photos"); }

// The roots of a finding as a person names them: the folders right below the moved one
// when it holds several, else the root itself.
std::string rootNames(const FolderFinding& f) {
  if (f.roots.size() == 1 && withoutSlash(f.roots.front()) == f.from) return f.roots.front();
  std::vector<std::string> names;
  for (const auto& root : f.roots) {
    // Cuts the moved folder and its slash off the root, then keeps the first folder below it: with
    // from "/old/Pics", the root "/old/Pics/2019/May/" gives "2019/". Roots that share that first
    // folder are named once. The min keeps substr from throwing when a root is shorter than from.
    std::string rest = root.substr(std::min(root.size(), f.from.size() + 1));
    std::string name = rest.substr(0, rest.find('/') + 1);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  // Six names are all shown, but seven become five and "and 2 more folders", so the rest is never
  // a single folder that could have been named in its place.
  const size_t shown = names.size() > kNamesShown ? kNamesShown - 1 : names.size();
  for (size_t i = 0; i < shown; ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  if (shown < names.size()) out += " and " + formatCount(static_cast<std::int64_t>(names.size() - shown)) + " more folders";
  return out;
}

std::string sizesPhrase(const FolderFinding& f) {
  // The order of the tests matters: a differing size is reported first and hides the count of
  // unknown ones, and "sizes equal" without a number is said only when no size differs or is
  // unknown.
  if (f.sizesDiffer > 0) return formatCount(f.sizesDiffer) + " of them with another size than the organizer recorded";
  if (f.sizesUnknown == 0) return "sizes equal";
  if (f.sizesEqual == 0) return "the organizer recorded no sizes to compare";
  return "sizes equal for " + formatCount(f.sizesEqual) + ", " + formatCount(f.sizesUnknown) +
         " without a recorded size";
}

std::string evidence(const FolderFinding& f) {
  std::string text = formatCount(f.found) + " of " + photosText(f.photos) + ", " + sizesPhrase(f);
  // A sure finding may still lack photos: 118 found of 120 adds "the other 2 were not found".
  // Other verdicts leave the gap to the "118 of 120" alone.
  if (f.sure() && f.found < f.photos) text += "; the other " + formatCount(f.photos - f.found) + " were not found with their recorded size";
  return text;
}

}  // namespace

void addSearchOption(CLI::App* sub, std::vector<std::string>& folders) {
  // One --search takes one folder, because allow_extra_args(false) keeps it from swallowing a
  // positional argument that follows; take_all collects the folders of repeated options. CLI11
  // writes into `folders` while parsing, so the vector has to live until then.
  sub->add_option("--search", folders,
                  "DIR...: look under these folders for the folders of photos that are not where the catalog has "
                  "them (by their paths below the folder, names and recorded sizes; no file is opened)")
      ->take_all()
      ->allow_extra_args(false);
}

std::vector<RootOnDisk> folderRootsOf(lua_State* L, const std::string& source, const PathMappingOptions& mappings) {
  lua::StackGuard guard(L);
  pushFinderCall(L, "folderRootsAtPath", source, mappings);
  lua::protectedCall(L, 2, 1);
  return toRoots(L, lua_gettop(L));
}

FolderSearch searchFolders(lua_State* L, const std::string& source, const PathMappingOptions& mappings,
                           const std::vector<std::string>& folders) {
  // The result table, the findings list and the entry that ends the loop are not popped below; the
  // guard takes them off. runImport depends on that, as it expects its module table on top again
  // after the search.
  lua::StackGuard guard(L);
  pushFinderCall(L, "searchMissingFoldersAtPath", source, mappings);
  lua::pushStringArray(L, folders);
  lua::protectedCall(L, 3, 1);
  const int t = lua_gettop(L);
  FolderSearch out;
  out.folders = folders;
  lua_getfield(L, t, "roots");
  out.roots = toRoots(L, lua_gettop(L));
  lua_getfield(L, t, "notFound");
  out.notFound = toRoots(L, lua_gettop(L));
  lua_pop(L, 2);
  out.unreadable = listField(L, t, "unreadable");
  out.entriesWalked = numberField(L, t, "entriesWalked");
  out.filesCompared = numberField(L, t, "filesCompared");
  lua_getfield(L, t, "findings");
  const int list = lua_gettop(L);
  for (int i = 1; lua_istable(L, list); ++i) {
    lua_rawgeti(L, list, i);
    // Leaving without a pop is fine here, as nothing reads the stack by relative index after the
    // loop.
    if (!lua_istable(L, -1)) break;
    const int f = lua_gettop(L);
    FolderFinding finding;
    finding.verdict = textField(L, f, "verdict");
    finding.roots = listField(L, f, "roots");
    finding.from = textField(L, f, "from");
    finding.to = textField(L, f, "to");
    finding.photos = numberField(L, f, "photos");
    finding.found = numberField(L, f, "found");
    finding.sizesEqual = numberField(L, f, "sizesEqual");
    finding.sizesDiffer = numberField(L, f, "sizesDiffer");
    finding.sizesUnknown = numberField(L, f, "sizesUnknown");
    finding.alternatives = listField(L, f, "alternatives");
    lua_pop(L, 1);
    out.findings.push_back(std::move(finding));
  }
  return out;
}

std::string shellQuoted(const std::string& text) { return shellWord(text); }

// FROM=TO is quoted as one word, so a space in either folder does not split the argument in the
// shell.
std::string moveArgument(const std::string& from, const std::string& to) { return "--move " + shellQuoted(from + "=" + to); }

void printRoots(std::ostream& out, const std::vector<RootOnDisk>& roots, const std::string& source, size_t shown,
                const std::string& indent) {
  std::int64_t photos = 0, onDisk = 0, missingPhotos = 0;
  // Pointers into `roots`, so sorting them leaves the caller's order alone.
  std::vector<const RootOnDisk*> missing;
  for (const auto& r : roots) {
    photos += r.photos;
    onDisk += r.onDisk;
    if (r.missing()) {
      missing.push_back(&r);
      missingPhotos += r.photos;
    }
  }
  out << indent << "on disk:          " << formatCount(onDisk) << " of the " << formatCount(photos)
      << " that will arrive, in " << formatCount(static_cast<std::int64_t>(roots.size())) << " top folders\n";
  if (missing.empty()) return;
  // Stable, so folders with equally many photos keep the order in which the finder listed them.
  std::stable_sort(missing.begin(), missing.end(), [](const RootOnDisk* a, const RootOnDisk* b) { return a->photos > b->photos; });
  out << indent << "missing folders:  " << formatCount(static_cast<std::int64_t>(missing.size())) << " with "
      << formatCount(missingPhotos) << " photos, none of them on disk\n";
  for (size_t i = 0; i < missing.size(); ++i) {
    // With `shown` 10 and 13 missing folders, ten are named and the last line sums up the photos
    // of the other 3. A `shown` of 0 never cuts the list.
    if (shown != 0 && i == shown) {
      std::int64_t rest = 0;
      for (size_t j = i; j < missing.size(); ++j) rest += missing[j]->photos;
      out << indent << "  … and " << formatCount(static_cast<std::int64_t>(missing.size() - i)) << " more with "
          << formatCount(rest) << " photos (--json lists every folder)\n";
      break;
    }
    out << indent << "  " << missing[i]->path << ": " << photosText(missing[i]->photos) << "\n";
  }
  out << indent << "If they moved, look for them: varnholt probe " << shellQuoted(source)
      << " --search FOLDER (where they may be now), or say where they are: --move OLD=NEW\n";
}

void printSearch(std::ostream& out, const FolderSearch& search, const std::string& indent) {
  std::string searched;
  for (const auto& f : search.folders) searched += (searched.empty() ? "" : ", ") + f;
  out << indent << "search of " << searched << ": " << formatCount(search.entriesWalked) << " entries, "
      << formatCount(search.filesCompared) << " files with a photo's name\n";
  if (search.findings.empty() && search.notFound.empty()) out << indent << "  no folder is missing: nothing to look for\n";
  for (const auto& f : search.findings) {
    if (f.sure()) {
      out << indent << "  " << rootNames(f) << " found " << (f.roots.size() == 1 && withoutSlash(f.roots.front()) == f.from ? "at " : "under ")
          << f.to << ": " << evidence(f) << "\n"
          << indent << "    " << moveArgument(f.from, f.to) << "\n";
    } else if (f.verdict == "ambiguous") {
      // `to` is itself one of the places and is not repeated in the alternatives, hence the + 1:
      // two alternatives make three places and three --move lines.
      out << indent << "  " << rootNames(f) << " found in " << formatCount(static_cast<std::int64_t>(f.alternatives.size() + 1))
          << " places, each with " << evidence(f) << "; say which one with --move:\n";
      out << indent << "    " << moveArgument(f.from, f.to) << "\n";
      for (const auto& a : f.alternatives) out << indent << "    " << moveArgument(f.from, a) << "\n";
    } else {
      // Every verdict other than sure and ambiguous lands here, so a new verdict from the finder
      // would be worded as a partial find.
      out << indent << "  " << rootNames(f) << " found in part at " << f.to << ": " << evidence(f)
          << "; check the folder, then " << moveArgument(f.from, f.to) << " brings what is there\n";
    }
  }
  for (size_t i = 0; i < search.notFound.size(); ++i) {
    if (i == kNotFoundShown) {
      out << indent << "  … and " << formatCount(static_cast<std::int64_t>(search.notFound.size() - i))
          << " more folders not found (--json lists every folder)\n";
      break;
    }
    out << indent << "  not found: " << search.notFound[i].path << " (" << photosText(search.notFound[i].photos) << ")\n";
  }
  if (!search.unreadable.empty())
    out << indent << "  " << formatCount(static_cast<std::int64_t>(search.unreadable.size()))
        << " folders could not be read and were skipped (the log names them)\n";
}

size_t applySureFindings(std::ostream& out, const FolderSearch& search, PathMappingOptions& mappings) {
  size_t applied = 0;
  for (const auto& f : search.findings) {
    const std::string argument = f.from + "=" + f.to;
    // Compares the part before the first '=', so a move the user gave wins over a finding for the
    // same folder: with --move /old=/a, a sure /old=/b is not applied. Moves added by this loop
    // count too, so of two sure findings for one folder the first stays.
    const bool given = std::any_of(mappings.moves.begin(), mappings.moves.end(), [&](const std::string& m) {
      return m.substr(0, m.find('=')) == f.from;
    });
    if (!f.sure() || given) {
      out << "Not applied (" << (given ? "--move names that folder already" : f.verdict == "ambiguous" ? "found in several places" : "found only in part")
          << "): " << rootNames(f) << "\n";
      continue;
    }
    // The mapping gets the plain FROM=TO; the quoted form is only for the line shown to the user.
    mappings.moves.push_back(argument);
    ++applied;
    // "See above" refers to the evidence from printSearch, which therefore has to be called first
    // and on the same stream.
    out << "Applying " << moveArgument(f.from, f.to) << " (found for sure, see above)\n";
  }
  return applied;
}

nlohmann::json rootsJson(const std::vector<RootOnDisk>& roots) {
  // Starting from array() makes an empty list come out as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : roots)
    out.push_back({{"folder", r.path}, {"photos", r.photos}, {"onDisk", r.onDisk}, {"mapped", r.mapped}, {"missing", r.missing()}});
  return out;
}

// Nothing is cut here, unlike in printSearch, whose shortened lists point to --json. Each finding
// carries an argument, also an ambiguous or partial one, so a reader has to look at the verdict
// before using it.
nlohmann::json searchJson(const FolderSearch& search) {
  nlohmann::json findings = nlohmann::json::array();
  for (const auto& f : search.findings)
    findings.push_back({{"verdict", f.verdict},
                        {"roots", f.roots},
                        {"from", f.from},
                        {"to", f.to},
                        {"photos", f.photos},
                        {"found", f.found},
                        {"sizesEqual", f.sizesEqual},
                        {"sizesDiffer", f.sizesDiffer},
                        {"sizesUnknown", f.sizesUnknown},
                        {"alternatives", f.alternatives},
                        {"argument", moveArgument(f.from, f.to)}});
  nlohmann::json notFound = nlohmann::json::array();
  for (const auto& r : search.notFound) notFound.push_back({{"folder", r.path}, {"photos", r.photos}});
  return {{"folders", search.folders},      {"findings", findings},
          {"notFound", notFound},           {"unreadable", search.unreadable},
          {"entriesWalked", search.entriesWalked}, {"filesCompared", search.filesCompared}};
}

}  // namespace varnholt::cli
