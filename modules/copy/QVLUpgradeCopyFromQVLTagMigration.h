#pragma once
// The organizer's tag tree turned into the host's keyword tree, person keywords, face
// regions and collections, and the renumbering of keyword and collection identifiers
// at the end of the copy. Every step takes open handles: the source (the organizer
// catalog, only read) and the destination (the host catalog being built). Every value
// is bound into its statement; only identifiers formatted as integers are built into
// SQL text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "modules/client/KxSQLiteDatabase.h"
#include "modules/client/ToolkitUUID.h"
#include "modules/source/QVLUpgradeImageIDSet.h"

namespace varnholt::QVLUpgradeCopyFromQVLTagMigration {

// Hands out a fresh destination id_local on each call (the entity counter).
using NextID = std::function<std::int64_t()>;
// The id_local values of the destination's Kavro_images.
using ImageIDSet = QVLUpgradeImageIDSet::ImageIDSet;
// Old id_local to new id_local, one entry per renumbered row.
using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

// Trees deeper than this are flattened: the tags further down hang, in tree order,
// under their ancestor at this depth (one warning). A genealogy grows with the depth, so
// an unbounded chain would cost memory and catalog space quadratic in its length; at this
// depth every genealogy stays short and the output linear in the catalog's size.
inline constexpr std::size_t kMaxTagDepth = 64;

// One tag of a loaded tree.
struct TagNode {
  std::int64_t id = 0;
  kx::Value name;                   // the organizer's name, unchanged ("" for a missing one)
  std::optional<std::int64_t> parent; // the enclosing tag's id; none below the namespace
  std::string genealogy;              // segments from the top of the tree down to this tag
  std::vector<std::size_t> children;  // indexes into TagTree::nodes, in query order
};

// A namespace tag's subtree. The namespace itself is no node: `topLevel` lists its
// children. `nodes` is in pre-order (a tag, then its subtree, siblings in query order),
// so a parent always comes before its children.
struct TagTree {
  std::vector<TagNode> nodes;
  std::vector<std::size_t> topLevel;
};

// The genealogy segment of one id: "/", the number of decimal digits, the id.
// Exact for every id of 1 or more, ten digits and longer included.
std::string genealogySegment(std::int64_t id);

// Loads the subtree of the top-level tag (parent_id 0) named `namespaceName`, or nothing
// when there is no such tag. Reads tag_table once and builds the tree without recursion.
// A tag reached a second time (a cycle, a repeated id, or one already in `seen`), a tag
// whose id is not a whole number of 1 or more is skipped, and the tags below kMaxTagDepth
// are placed under their ancestor at that depth, with a warning on channel "KxQuorvelUpgrade". Ids loaded are added to `seen`
// when given, so two trees loaded with one set never share a tag. Raises SQL errors.
std::optional<TagTree> loadNamespaceTree(client::KxSQLiteDatabase& source, const std::string& namespaceName,
                                         std::unordered_set<std::int64_t>* seen = nullptr);

// The ids of every node of the tree in pre-order; empty for no tree.
std::vector<std::int64_t> flattenTagIds(const std::optional<TagTree>& tree);

// Writes every node of a tree in pre-order with a prepared statement, binding id,
// genealogy, parent (NULL when none) and name, plus a fresh UUID from `uuids` as fifth
// value when given. Raises what the statement raises. The caller owns the statement.
using TreeInserter = std::function<void(client::Statement&, const TagTree&)>;
TreeInserter makeTreeInserter(client::UUIDGenerator* uuids);

// Writes the "user_ns" tree as keywords and the "person_ns" tree as person keywords under
// one new root keyword, in one transaction, after deleting every keyword row present.
// Does nothing when neither tree has a tag. Raises SQL errors (transaction left open).
void migrateKeywords(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination);

// A face rectangle in fractions of the image size.
struct FaceRect {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// Clamps a pixel rectangle (left, top, right, bottom) into the image and divides by its
// size: a left or top edge outside the image becomes 0, a right or bottom edge before the
// opposite one becomes it; right and bottom are not limited above. Nothing when the size
// is not positive or a value is not a finite number.
std::optional<FaceRect> normaliseFaceRect(double x1, double y1, double x2, double y2, double width, double height);

// The absolute path of a medium's file, nothing for media off the built-in drives.
using PathOf = std::function<std::optional<std::string>(std::int64_t mediaID)>;
using OrientationCache = std::unordered_map<std::int64_t, std::string>;
// The orientation code of a medium's image file as L's host reads it, the host's normal
// orientation ("AB") when it has no path, the file is missing or its metadata gives none.
// Each medium is looked up and its file read at most once (the cache).
std::string orientationForImage(lua_State* L, std::int64_t mediaID, const PathOf& pathOf, OrientationCache& cache);

// Writes a face region per usable "qvl:FaceData" value of an image in `images`, the
// person links and one face-processing history row per image, in one transaction. Bad
// values are skipped. Does nothing when a needed metadata description is missing.
// Raises SQL errors.
void migrateFaces(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination, const ImageIDSet& images);

// Writes the "collection_ns" tree as collection groups and collections with their images,
// in one transaction. The album of type "collection_intel_viiv" (the first such tag) is
// left out: its child albums move up to its parent and its images are not written.
// Raises SQL errors.
void migrateCollections(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination);

// The genealogy with every id replaced through `map`; segments whose id has no entry, or
// that do not read as a segment, are dropped.
std::string remapGenealogy(const std::string& genealogy, const IdMap& map);

// Gives every row of `table` a fresh id_local from nextID and rewrites its references:
// `referenceColumn` in `firstLinkTable` (and in `secondLinkTable` when given), parent and
// genealogy in the table itself; for KxLibraryKeyword also records old to new ids in
// qvlKwdToTNKwd. One transaction. Returns the map. Raises SQL errors, and raises when
// nextID hands out an id the table already uses.
using IdFixer = std::function<IdMap(client::KxSQLiteDatabase& destination, const NextID& nextID)>;
IdFixer makeIdFixer(std::string table, std::string referenceColumn, std::string firstLinkTable,
                    std::optional<std::string> secondLinkTable = std::nullopt);

IdMap fixKeywordIDs(client::KxSQLiteDatabase& destination, const NextID& nextID);
IdMap fixCollectionIDs(client::KxSQLiteDatabase& destination, const NextID& nextID);

// Applies the collection map to the collection column of the three collection-stack
// tables, in one transaction. Raises SQL errors.
void fixCollectionStackIDs(client::KxSQLiteDatabase& destination, const IdMap& collectionMap);

}  // namespace varnholt::QVLUpgradeCopyFromQVLTagMigration
