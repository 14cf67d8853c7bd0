#pragma once
// Finds where photos went: the folder roots of an organizer catalog (as the new catalog
// will have them), how many of each root's photos are on disk, and, for the roots whose
// photos are all gone, where under folders a person names they are now. A folder found
// becomes a move mapping (QVLUpgradePathMappings) ready to apply.
//
// The search walks each folder once and opens no file: it matches a medium by its path
// below its root and its name, then by the size the organizer recorded against the size
// the directory walk reports. Only builtin and network media take part (removable and
// optical volumes are mapped by their label); media a given mapping moves are left to it.
#include <cstdint>
#include <string>
#include <vector>

#include "modules/source/QVLUpgradePathMappings.h"
#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeFolderFinder {

// A root folder as the folder step makes it: the topmost of a run of folders that hold
// convertible media, in path order, compared without ASCII letter case.
struct FolderRoot {
  std::string path;          // mappings applied, '/' separators, ending in '/'
  std::int64_t photos = 0;   // distinct convertible paths below it
  std::int64_t onDisk = 0;   // of them, files found at that path now
  bool mapped = false;       // a given mapping moves its photos
};

// Every root, in path order. Each medium's file is looked up on disk unless its root's
// folder is missing (then none of them is). Raises what the database raises.
std::vector<FolderRoot> folderRoots(client::KxSQLiteDatabase& source,
                                    const QVLUpgradePathMappings::PathMappings& mappings);

// One place where the photos of missing roots are.
struct Finding {
  enum class Verdict {
    // No other folder as good, no recorded size differs, and at least half of the photos
    // there (the rest found nowhere: some files of a catalog were gone before any move).
    sure,
    ambiguous,  // another folder holds as many of them
    partial,    // fewer of the photos, or sizes that differ
  };
  Verdict verdict = Verdict::partial;
  std::vector<std::string> roots;  // the missing roots it brings, as the catalog spells them
  std::string from, to;            // the move: --move from=to ('/' separators, no trailing '/')
  std::int64_t photos = 0;         // photos of those roots
  std::int64_t found = 0;          // found there by path and name
  std::int64_t sizesEqual = 0, sizesDiffer = 0, sizesUnknown = 0;  // of `found`
  std::vector<std::string> alternatives;  // other folders as good as `to` (ambiguous)
};

struct SearchResult {
  std::vector<FolderRoot> roots;          // as folderRoots gives them
  std::vector<Finding> findings;          // the sure ones first, then by photos found
  std::vector<FolderRoot> notFound;       // missing roots of which nothing was found
  std::vector<std::string> unreadable;    // folders the walk could not read (logged, skipped)
  std::int64_t entriesWalked = 0;         // directory entries the walks looked at
  std::int64_t filesCompared = 0;         // of them, files whose name a missing photo has
};

// Looks for the missing roots (no photo on disk, not mapped) below each of `folders`,
// each walked once. Symbolic links to folders are not followed (no loops); a folder that
// cannot be read is logged and skipped. Sure findings of roots that moved together are
// one move of their common parent, as far up as the names stay the same and every other
// root below it was found where that move puts it, or nowhere. Raises ScriptError with a sentence when a search
// folder is no folder, and what the database raises.
SearchResult searchMissingRoots(client::KxSQLiteDatabase& source, const QVLUpgradePathMappings::PathMappings& mappings,
                                const std::vector<std::string>& folders);

const char* verdictName(Finding::Verdict verdict);

}  // namespace varnholt::QVLUpgradeFolderFinder
