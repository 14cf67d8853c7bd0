#pragma once
// What probe, upgrade, import and report share of the folder finder (KxQVLCatalogFile's
// folderRootsAtPath and searchMissingFoldersAtPath): the folder roots with how many of
// their photos are on disk, the search for the missing ones under --search folders, the
// lines that show what was found, and the --move arguments that bring it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/UpgradeSupport.h"

namespace varnholt::cli {

struct RootOnDisk {
  std::string path;  // ends in '/'
  std::int64_t photos = 0, onDisk = 0;
  bool mapped = false;
  bool missing() const { return photos > 0 && onDisk == 0; }
};

struct FolderFinding {
  std::string verdict;  // "sure", "ambiguous", "partial"
  std::vector<std::string> roots;
  std::string from, to;
  std::int64_t photos = 0, found = 0, sizesEqual = 0, sizesDiffer = 0, sizesUnknown = 0;
  std::vector<std::string> alternatives;
  bool sure() const { return verdict == "sure"; }
};

struct FolderSearch {
  std::vector<std::string> folders;  // searched
  std::vector<RootOnDisk> roots;
  std::vector<FolderFinding> findings;
  std::vector<RootOnDisk> notFound;
  std::vector<std::string> unreadable;
  std::int64_t entriesWalked = 0, filesCompared = 0;
};

// --search DIR...: folders to look in for photos whose folder is missing.
void addSearchOption(CLI::App* sub, std::vector<std::string>& folders);

// The source's folder roots with given mappings. Raises ScriptError.
std::vector<RootOnDisk> folderRootsOf(lua_State* L, const std::string& source, const PathMappingOptions& mappings);

// Looks for the missing roots under `folders`. Raises ScriptError (a sentence for a
// search folder that is no folder).
FolderSearch searchFolders(lua_State* L, const std::string& source, const PathMappingOptions& mappings,
                           const std::vector<std::string>& folders);

// `text` as it stands in a suggested command (shellWord: quoted for this platform's shells when it needs it).
std::string shellQuoted(const std::string& text);
// The ready argument: --move 'FROM=TO'.
std::string moveArgument(const std::string& from, const std::string& to);

// The probe's lines about roots: how many, how many photos on disk, the missing ones
// (the largest first, at most `shown` unless 0), and the command that looks for them.
void printRoots(std::ostream& out, const std::vector<RootOnDisk>& roots, const std::string& source, size_t shown,
                const std::string& indent);
// The search's lines: each finding with its evidence and its --move argument, what was
// not found and what could not be read.
void printSearch(std::ostream& out, const FolderSearch& search, const std::string& indent);

// Adds the sure findings' moves to `mappings` and says so on `out`; the others are
// named as not applied. Returns how many were applied.
size_t applySureFindings(std::ostream& out, const FolderSearch& search, PathMappingOptions& mappings);

nlohmann::json rootsJson(const std::vector<RootOnDisk>& roots);
nlohmann::json searchJson(const FolderSearch& search);

}  // namespace varnholt::cli
