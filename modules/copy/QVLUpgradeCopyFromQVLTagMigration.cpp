/*
 * Reads the organizer's tag trees and writes them to the destination as keywords, face regions and
 * collections, then swaps the copied ids for fresh ones. Rows of tag_table become a TagTree in
 * pre-order, which is re-rooted or stripped of one tag where needed and then inserted node by
 * node. The copied rows at first keep their organizer tag ids, so link rows can refer to them
 * directly. For that reason everything that stores such an id must be written before the matching
 * id fixer runs, and collection stacks are then corrected with the map that the collection fixer
 * returns.
 */
#include "modules/copy/QVLUpgradeCopyFromQVLTagMigration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/client/FileSystem.h"
#include "modules/client/KxCatalogFile.h"
#include "modules/client/KxImageIO.h"
#include "modules/client/KxLibraryFaces.h"
#include "kernel/KxPlainWork.h"
#include "modules/client/TnLogger.h"

namespace varnholt::QVLUpgradeCopyFromQVLTagMigration {
namespace {

using client::Transaction;
using kx::Value;
namespace worker = client::KxCatalogFile_worker;
namespace utils = QVLUpgradeCopyFromQVLSharedUtils;

const client::TnLogger kLog("KxQuorvelUpgrade");

// SQL cannot bind a table name as a parameter, so it is pasted into the text. The search resumes
// behind the pasted name, so a name that itself held "%s" would not be expanded again.
std::string withTable(std::string_view sql, const std::string& name) {
  std::string out(sql);
  for (auto at = out.find("%s"); at != std::string::npos; at = out.find("%s", at + name.size()))
    out.replace(at, 2, name);
  return out;
}

// One usable tag: the id is at least 1 and the name is never null, since the reader puts an empty
// text in place of a null.
struct TagRow {
  std::int64_t id;
  Value name;
};

// tag_table read once: children of each parent id, in the order the table gives them
// (the order a per-parent query returns too). Rows whose id is no positive whole number
// are kept aside, so the loader can name them when it meets them.
struct TagChildren {
  std::unordered_map<std::int64_t, std::vector<TagRow>> byParent;
  std::unordered_map<std::int64_t, std::vector<Value>> badIdsByParent;
};

// Reads the whole table in one query and groups it by parent, so that walking a tree needs no
// further query per tag.
TagChildren readTagChildren(client::KxSQLiteDatabase& source) {
  TagChildren children;
  client::Statement statement = source.prepareOrRaise("SELECT id, name, parent_id FROM tag_table");
  worker::iterateThenFinalizeStatement(statement, [&](const kx::Row& row) {
    auto parent = row.at(2).toInteger();
    // Without a whole-number parent a row cannot be reached from any namespace, so it is dropped
    // without a warning.
    if (!parent) return;
    auto id = row.at(0).toInteger();
    // Namespace tags have parent_id 0. A tag with id 0 would therefore seem to have all of them as
    // its children.
    if (!id || *id < 1) {
      children.badIdsByParent[*parent].push_back(row.at(0));
      return;
    }
    Value name = row.at(1).isNull() ? Value("") : row.at(1);
    children.byParent[*parent].push_back({*id, std::move(name)});
  });
  return children;
}

// Rebuilds the tree in pre-order without the tag `dropID`: its children take its place
// among its siblings, and every genealogy is made again from `prefix`, with `topParent`
// as the parent of the top-level tags.
TagTree relinkTree(const TagTree& tree, const std::string& prefix, std::optional<std::int64_t> topParent,
                   std::optional<std::int64_t> dropID = std::nullopt) {
  TagTree out;
  // With room for every node reserved up front, the push below never moves the nodes, and the
  // reference to the parent stays valid.
  out.nodes.reserve(tree.nodes.size());
  struct Pending {
    // Index into the nodes of the input tree, while newParent is an index into the output; the two
    // differ as soon as a tag has been dropped.
    std::size_t oldIndex;
    std::optional<std::size_t> newParent;  // none: top level
  };
  std::vector<Pending> stack;
  auto pushChildren = [&](const std::vector<std::size_t>& children, std::optional<std::size_t> newParent) {
    // Pushed last to first, so the first sibling is popped first and the output keeps the order of
    // the input.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, newParent});
  };
  pushChildren(tree.topLevel, std::nullopt);
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    const TagNode& old = tree.nodes[p.oldIndex];
    if (dropID && old.id == *dropID) {
      // The dropped tag's children land on the stack above its remaining siblings and so come out
      // in its place. With siblings A, D, B, where D has the children X and Y, dropping D gives A,
      // X, Y, B.
      pushChildren(old.children, p.newParent);
      continue;
    }
    TagNode node;
    node.id = old.id;
    node.name = old.name;
    if (p.newParent) {
      // A child is pushed only after its parent was placed, so the parent's new genealogy is
      // already final here.
      const TagNode& parent = out.nodes[*p.newParent];
      node.parent = parent.id;
      node.genealogy = parent.genealogy + genealogySegment(old.id);
    } else {
      node.parent = topParent;
      // With the prefix "/11" (a root with id 1), the top-level tag 42 gets "/11/242".
      node.genealogy = prefix + genealogySegment(old.id);
    }
    const std::size_t index = out.nodes.size();
    out.nodes.push_back(std::move(node));
    if (p.newParent)
      out.nodes[*p.newParent].children.push_back(index);
    else
      out.topLevel.push_back(index);
    pushChildren(old.children, index);
  }
  return out;
}

bool hasTag(const TagTree& tree, std::int64_t id) {
  return std::any_of(tree.nodes.begin(), tree.nodes.end(), [&](const TagNode& n) { return n.id == id; });
}

}  // namespace

// A path step is a slash, the number of digits and the digits themselves: 42 gives "/242" and
// 1234567890 gives "/101234567890". remapGenealogy relies on this form to read ids back.
std::string genealogySegment(std::int64_t id) {
  const std::string digits = std::to_string(id);
  return "/" + std::to_string(digits.size()) + digits;
}

// Walks depth first with an explicit stack, so deep nesting cannot exhaust the call stack. No
// result means that the namespace tag is missing or has no usable id; a namespace without children
// gives an empty tree instead. A caller that passes `seen` carries the visited ids from one load
// into the next, so a tag taken by an earlier tree is skipped in a later one.
std::optional<TagTree> loadNamespaceTree(client::KxSQLiteDatabase& source, const std::string& namespaceName,
                                         std::unordered_set<std::int64_t>* seen) {
  lua_State* L = source.state();
  auto top = worker::getFirstRow(source, "SELECT id FROM tag_table WHERE parent_id = 0 AND name = ?", {namespaceName});
  if (!top) return std::nullopt;
  auto namespaceID = (*top)["id"].toInteger();
  // Children of an id of 0 would be every namespace tag: such a namespace holds nothing.
  if (!namespaceID || *namespaceID < 1) {
    kLog.warn(L, "skipping a namespace tag without a usable id:", namespaceName, (*top)["id"]);
    return std::nullopt;
  }

  const TagChildren children = readTagChildren(source);
  std::unordered_set<std::int64_t> localSeen;
  std::unordered_set<std::int64_t>& visited = seen ? *seen : localSeen;
  // The namespace counts as visited from the start, so a row that leads back to it ends there
  // instead of looping.
  visited.insert(*namespaceID);

  TagTree tree;
  struct Pending {
    // Points into `children`, which is not changed after it is read and outlives the walk.
    const TagRow* row;
    std::optional<std::size_t> parent;  // index in tree.nodes; none below the namespace
    // Counts the real nesting, also for flattened tags. Tags at kMaxTagDepth still take children
    // of their own, but a tag one level deeper hands its own parent on, so its children become its
    // siblings and the built tree is at most kMaxTagDepth + 1 levels deep.
    std::size_t depth;                  // 1 for the namespace's children
  };
  std::vector<Pending> stack;
  // One warning per load is enough, however many branches pass the limit.
  bool warnedDepth = false;
  auto pushChildrenOf = [&](std::int64_t parentID, std::optional<std::size_t> parentIndex, std::size_t depth) {
    if (auto bad = children.badIdsByParent.find(parentID); bad != children.badIdsByParent.end())
      for (const auto& id : bad->second) kLog.warn(L, "skipping a tag without a usable id below tag", parentID, id);
    // Rows without a usable id are reported only when their parent is reached, so a load stays
    // silent about those in other namespaces.
    auto it = children.byParent.find(parentID);
    if (it == children.byParent.end()) return;
    if (depth > kMaxTagDepth && !warnedDepth) {
      warnedDepth = true;
      kLog.warn(L, "placing the tags below tag", parentID, "which is nested", kMaxTagDepth,
                    "levels deep, under that tag");
    }
    // Pushed last to first, so siblings come off the stack in query order.
    for (auto row = it->second.rbegin(); row != it->second.rend(); ++row) stack.push_back({&*row, parentIndex, depth});
  };
  pushChildrenOf(*namespaceID, std::nullopt, 1);

  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    const std::int64_t id = p.row->id;
    // The tag is skipped without pushing its children, so a cycle ends here. Children are looked
    // up by id, so they were already pushed when the id was first met, unless an earlier load did
    // so.
    if (!visited.insert(id).second) {
      kLog.warn(L, "skipping a tag that occurs twice in the tag tree:", id, p.row->name);
      continue;
    }
    TagNode node;
    node.id = id;
    node.name = p.row->name;
    // Nodes are addressed by index here because nothing is reserved and each push may move the
    // vector. The parent's genealogy is copied before the push for the same reason.
    const std::size_t index = tree.nodes.size();
    if (p.parent) {
      node.parent = tree.nodes[*p.parent].id;
      node.genealogy = tree.nodes[*p.parent].genealogy + genealogySegment(id);
      tree.nodes.push_back(std::move(node));
      tree.nodes[*p.parent].children.push_back(index);
    } else {
      // Paths start at the namespace's children and do not contain the namespace; migrateKeywords
      // puts its own root in front later.
      node.genealogy = genealogySegment(id);
      tree.nodes.push_back(std::move(node));
      tree.topLevel.push_back(index);
    }
    // Below the depth limit the tree is flattened: deeper tags hang under the ancestor at
    // the limit, so genealogies stay bounded and no keyword (nor its images) is lost.
    pushChildrenOf(id, p.depth <= kMaxTagDepth ? std::optional<std::size_t>(index) : p.parent, p.depth + 1);
  }
  return tree;
}

// The ids come in pre-order. A missing tree and an empty one both give an empty list, so callers
// need not tell them apart.
std::vector<std::int64_t> flattenTagIds(const std::optional<TagTree>& tree) {
  std::vector<std::int64_t> ids;
  if (!tree) return ids;
  ids.reserve(tree->nodes.size());
  for (const auto& node : tree->nodes) ids.push_back(node.id);
  return ids;
}

// Binds id, genealogy, parent, name and, when a generator is given, a global id. The placeholders
// of the statement must follow that order, while literals such as 'person' may stand between them.
// A tag without a parent binds null. Only the pointer is captured, so the generator must outlive
// the returned function.
TreeInserter makeTreeInserter(client::UUIDGenerator* uuids) {
  return [uuids](client::Statement& statement, const TagTree& tree) {
    std::vector<Value> values;
    for (const auto& node : tree.nodes) {
      values = {node.id, node.genealogy, node.parent ? Value(*node.parent) : Value(), node.name};
      if (uuids) values.emplace_back(uuids->generate());
      utils::runInserter(statement, values);
    }
  };
}

void migrateKeywords(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination) {
  // One set for both trees: a tag listed in both is a keyword once, the user's.
  std::unordered_set<std::int64_t> seen;
  // The load order decides who gets a shared tag: the user tree fills `seen` first, and the person
  // tree then skips what it finds there.
  auto userTree = loadNamespaceTree(source, "user_ns", &seen);
  auto userIDs = flattenTagIds(userTree);
  auto personTree = loadNamespaceTree(source, "person_ns", &seen);
  auto personIDs = flattenTagIds(personTree);

  std::vector<std::int64_t> allIDs = userIDs;
  allIDs.insert(allIDs.end(), personIDs.begin(), personIDs.end());
  // Without any tag to copy, the keywords already in the destination stay as they are, since the
  // delete comes after this test.
  if (allIDs.empty()) return;

  Transaction transaction(destination);
  destination.exec("DELETE FROM KxLibraryKeyword");

  const auto [smallest, largest] = std::minmax_element(allIDs.begin(), allIDs.end());
  // The root needs an id that no tag uses. Tag ids start at 1, so 1 is free when the smallest is
  // greater; otherwise one past the largest is taken. The ids 5 and 9 give root 1, the ids 1 and 9
  // give root 10. fixKeywordIDs later renumbers the root with the rest.
  const std::int64_t rootID = *smallest > 1 ? 1 : *largest + 1;
  const std::string rootGenealogy = genealogySegment(rootID);
  destination.exec("INSERT INTO KxLibraryKeyword ( id_local, genealogy, id_global ) VALUES( ?, ?, ? )", rootID,
                   rootGenealogy, client::generateUUID(destination.state()));

  const TreeInserter insertTree = makeTreeInserter(&client::uuidGenerator(destination.state()));
  // A non-empty id list also proves that the optional holds a tree, which the dereference below
  // needs.
  if (!userIDs.empty()) {
    utils::runWithStatement(destination,
                            "INSERT INTO KxLibraryKeyword ( id_local, genealogy, parent, name, id_global ) "
                            "VALUES( ?, ?, ?, ?, ? )",
                            [&](client::Statement& s) { insertTree(s, relinkTree(*userTree, rootGenealogy, rootID)); });
  }
  if (!personIDs.empty()) {
    utils::runWithStatement(destination,
                            "INSERT INTO KxLibraryKeyword ( id_local, genealogy, parent, keywordType, name, id_global ) "
                            "VALUES( ?, ?, ?, 'person', ?, ? )",
                            [&](client::Statement& s) { insertTree(s, relinkTree(*personTree, rootGenealogy, rootID)); });
  }
  destination.exec("UPDATE KxLibraryKeyword SET lc_name = LOWER( name )");
  transaction.commit();
}

// Turns pixel corners into fractions of the image size. The corners 50, 20, 250, 120 in an image
// of 1000 by 400 give 0.05, 0.05, 0.25, 0.3.
std::optional<FaceRect> normaliseFaceRect(double x1, double y1, double x2, double y2, double width, double height) {
  // NaN fails every comparison, so it would slip through the range tests below unchanged.
  for (double v : {x1, y1, x2, y2, width, height})
    if (!std::isfinite(v)) return std::nullopt;
  // A start outside the image falls back to 0, so -30 to 200 at width 1000 becomes 0 to 0.2. The
  // end is then raised to the start if it lies before it, so no side is negative; this has to
  // follow the reset, as it compares with the corrected start.
  if (x1 < 0 || x1 > width) x1 = 0;
  if (y1 < 0 || y1 > height) y1 = 0;
  if (x2 < x1) x2 = x1;
  if (y2 < y1) y2 = y1;
  if (!(width > 0 && height > 0)) return std::nullopt;
  return FaceRect{x1 / width, y1 / height, x2 / width, y2 / height};
}

// Starts from the normal orientation and asks the image file only when the medium has a path and
// client::fileKind yields a result for it. The fallback is cached like a real answer, so each
// medium is examined once per cache.
std::string orientationForImage(lua_State* L, std::int64_t mediaID, const PathOf& pathOf, OrientationCache& cache) {
  if (auto cached = cache.find(mediaID); cached != cache.end()) return cached->second;
  std::string code = client::KxImageIO::normalOrientation(L);
  if (auto path = pathOf(mediaID); path && client::fileKind(L, *path)) {
    if (auto orientation = client::KxImageIO::orientationOfImage(L, *path)) code = *orientation;
  }
  cache.emplace(mediaID, code);
  return code;
}

namespace {

// Gives nothing both when the identifier is unknown and when its id is no whole number.
std::optional<std::int64_t> descriptionID(client::KxSQLiteDatabase& source, const char* identifier) {
  auto row = worker::getFirstRow(source, "SELECT id FROM metadata_description_table WHERE identifier = ?", {identifier});
  if (!row) return std::nullopt;
  return (*row)["id"].toInteger();
}

// How a face value's leading tag id is treated; accepted belongs to tag 0 alone, a face that no
// person is named for.
enum class FaceTagKind { rejected, person, accepted };

struct ImageSize {
  std::optional<double> width, height;
};

}  // namespace

// Writes nothing when the source lacks one of the three metadata descriptions. Person links are
// stored under organizer tag ids, so this must run before fixKeywordIDs, which rewrites them in
// KxLibraryKeywordFace.
void migrateFaces(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination, const ImageIDSet& images) {
  const auto widthID = descriptionID(source, "tiff:ImageWidth");
  const auto heightID = descriptionID(source, "tiff:ImageHeight");
  const auto faceID = descriptionID(source, "qvl:FaceData");
  if (!widthID || !heightID || !faceID) return;

  // A medium's size is looked up when one of its faces needs it: a map of every medium
  // would grow with the catalog.
  client::Statement sizeOf = source.prepareOrRaise(
      "SELECT mit.description_id, mit.value FROM media_to_metadata_table AS mmt, metadata_integer_table AS mit WHERE "
      "mmt.media_id = ? AND mmt.metadata_id = mit.id AND (mit.description_id = " + std::to_string(*widthID) +
      " OR mit.description_id = " + std::to_string(*heightID) + ") ORDER BY mmt.rowid");
  // If a medium has several values for one dimension, the last in rowid order wins. A dimension
  // without a value stays empty, and the face is then skipped.
  auto imageSize = [&](std::int64_t media) {
    ImageSize size;
    sizeOf.bindInteger(1, media);
    kx::Row row;
    while (sizeOf.step(row)) {
      auto description = row.at(0).toInteger();
      if (description == widthID)
        size.width = row.at(1).toNumber();
      else if (description == heightID)
        size.height = row.at(1).toNumber();
    }
    // Resets the statement so that the next medium can be bound to it.
    sizeOf.rewind();
    return size;
  };

  utils::MediaFilePaths paths(source);
  const PathOf pathOf = [&](std::int64_t media) { return paths.pathOf(media); };

  std::unordered_map<std::int64_t, FaceTagKind> kinds;
  // Later assignments win: a tag in both namespaces counts as a person. Loaded ids are at least 1,
  // so the entry for 0 collides with none of them.
  for (auto id : flattenTagIds(loadNamespaceTree(source, "rejected_face_ns"))) kinds[id] = FaceTagKind::rejected;
  for (auto id : flattenTagIds(loadNamespaceTree(source, "person_ns"))) kinds[id] = FaceTagKind::person;
  kinds[0] = FaceTagKind::accepted;

  lua_State* L = destination.state();
  const double detector = client::KxLibraryFaces::detectorVersionForImportedFaceRegions(L);
  const double origination = client::KxLibraryFaces::importedOrigination(L);
  OrientationCache orientations;
  std::unordered_set<std::int64_t> withHistory;
  std::unordered_set<std::int64_t> facesWritten;
  // Numbers the keyword links and the history rows together, while a face takes its metadata id
  // instead.
  std::int64_t running = 1;

  // Each insert is prepared once, not once a face: the three texts are the literals below.
  std::unordered_map<std::string_view, client::Statement> prepared;
  // The map keys are views of the SQL text and do not own it, so callers must pass string
  // literals; a temporary string would leave a dangling key.
  auto insert = [&](std::string_view sql, const std::vector<Value>& values) {
    auto statement = prepared.find(sql);
    if (statement == prepared.end()) statement = prepared.emplace(sql, destination.prepareOrRaise(sql)).first;
    utils::runInserter(statement->second, values);
  };

  Transaction transaction(destination);
  client::Statement faces = source.prepareOrRaise(
      "SELECT * FROM media_to_metadata_table AS mmt, metadata_string_table AS mst WHERE mmt.metadata_id = mst.id AND "
      "mst.description_id = " + std::to_string(*faceID));
  worker::iterateThenFinalizeStatement(faces, [&](const kx::Row& row) {
    const auto media = row["media_id"].toInteger();
    const auto metadataID = row["metadata_id"].toInteger();
    const std::string* value = row["value"].text();
    if (!media || !metadataID || !value || !images.count(*media)) return;

    // A value such as "17#50,20,250,120" holds the tag id and the corners x1, y1, x2, y2. Parts
    // after a second "#" are ignored.
    const auto parts = kx::split(*value, "#");
    if (parts.size() < 2) return;
    auto tag = Value(parts[0]).toInteger();
    if (!tag) return;
    auto kind = kinds.find(*tag);
    // A tag outside the two face namespaces, other than 0, says nothing usable about the face, so
    // the value is skipped.
    if (kind == kinds.end()) return;

    const auto coordinates = kx::split(parts[1], ",");
    if (coordinates.size() != 4) return;
    std::optional<double> c[4];
    for (std::size_t i = 0; i < 4; ++i) c[i] = Value(coordinates[i]).toNumber();
    // Looked up only once the value has proved well formed, which spares a query for the others.
    const ImageSize size = imageSize(*media);
    if (!c[0] || !c[1] || !c[2] || !c[3] || !size.width || !size.height) return;
    auto rect = normaliseFaceRect(*c[0], *c[1], *c[2], *c[3], *size.width, *size.height);
    if (!rect) return;

    // The face's id is its metadata id: a value linked twice gives one region.
    if (!facesWritten.insert(*metadataID).second) {
      kLog.warn(L, "skipping a face value that is linked to media twice:", *metadataID, "medium", *media);
      return;
    }
    Value ignored;
    // A rejected face is still written, marked as ignored. Its tag becomes 0 so that no keyword is
    // linked to it; for other kinds the ignored column stays null.
    if (kind->second == FaceTagKind::rejected) {
      ignored = 1;
      tag = 0;
    }
    if (*tag != 0) {
      insert("INSERT INTO KxLibraryKeywordFace ( id_local, face, tag, userPick, userReject ) VALUES( ?, ?, ?, ?, ? )",
             {running, *metadataID, *tag, 1, 0});
      ++running;
    }
    // Comes after all the checks because it may have to read the image file.
    const std::string orientation = orientationForImage(L, *media, pathOf, orientations);
    insert("INSERT INTO KxLibraryFace ( id_local, bl_x, bl_y, br_x, br_y, ignored, image, imageOrientation, "
           "orientation, origination, regionType, tl_x, tl_y, touchCount, touchTime, tr_x, tr_y, version) "
           "VALUES( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )",
           {*metadataID, rect->x1, rect->y2, rect->x2, rect->y2, ignored, *media, orientation, 0, origination, 1,
            rect->x1, rect->y1, 0, 0, rect->x2, rect->y1, detector});
    // One history row per medium, written with its first face; media without a written face get
    // none.
    if (withHistory.insert(*media).second) {
      // A whole number crosses the script boundary as an integer: the cast keeps the
      // detector version a real, as the text column has always shown it ("1.0").
      insert("INSERT INTO Kavro_libraryImageFaceProcessHistory ( id_local, image, lastFaceDetector, "
             "lastImageOrientation, lastTryStatus, userTouched) VALUES( ?, ?, CAST( ? AS REAL ), ?, ?, ?)",
             {running, *media, detector, orientation, 1, 1});
      ++running;
    }
  });
  transaction.commit();
}

void migrateCollections(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination) {
  auto loaded = loadNamespaceTree(source, "collection_ns");
  std::optional<std::int64_t> viivID;
  // The special album is found by its type, not by its name, so its name does not matter.
  if (auto row = worker::getFirstRow(source, "SELECT id FROM tag_table WHERE type_name == 'collection_intel_viiv'"))
    viivID = (*row)["id"].toInteger();

  // The special album goes before anything is written: its child albums take its place
  // under its parent, and its own images, having no collection left, are not written.
  TagTree tree;
  // An empty prefix and no top parent keep the remaining paths in the form the loader gave them,
  // only without the dropped album. When the namespace is missing the tree stays empty and no
  // collection is written.
  if (loaded) tree = viivID && hasTag(*loaded, *viivID) ? relinkTree(*loaded, "", std::nullopt, viivID) : std::move(*loaded);

  Transaction transaction(destination);
  // Every album starts as a group; the update that follows turns those without children into
  // collections.
  utils::runWithStatement(destination,
                          "INSERT INTO KxLibraryCollection ( id_local, creationId, genealogy, parent, name ) "
                          "VALUES( ?, 'com.kavro.kx.library.group', ?, ?, ? )",
                          [&](client::Statement& s) { makeTreeInserter(nullptr)(s, tree); });

  utils::runWithStatement(
      destination, "UPDATE KxLibraryCollection SET creationId = 'com.kavro.kx.library.collection' WHERE id_local = ?",
      [&](client::Statement& s) {
        // Leaves are judged after the special album is gone: a parent whose only child was that
        // album, itself without children, becomes a collection.
        for (const auto& node : tree.nodes)
          if (node.children.empty()) utils::runUpdater(s, {node.id});
      });

  const std::vector<std::int64_t> albumIDs = flattenTagIds(tree);
  if (!albumIDs.empty()) {
    // The image records must already be in the destination, since a link to a medium without one
    // is dropped.
    const ImageIDSet images = QVLUpgradeImageIDSet::readImageIDSet(destination);
    // One pass over the links instead of one query per album: the organizer's table may
    // have no index on tag_id, and a scan per album grows with albums times links.
    struct Member {
      std::int64_t media;
      Value position;
    };
    std::unordered_map<std::int64_t, std::vector<Member>> members;
    std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> placed;
    // Seeding an entry for each album lets the lookup in the walk reject links to any other tag.
    for (auto id : albumIDs) members[id];
    client::Statement links = source.prepareOrRaise("SELECT media_id, tag_id, media_index FROM tag_to_media_table");
    worker::iterateThenFinalizeStatement(links, [&](const kx::Row& row) {
      auto tag = row.at(1).toInteger();
      auto media = row.at(0).toInteger();
      if (!tag || !media) return;
      auto album = members.find(*tag);
      if (album == members.end() || !images.count(*media)) return;
      // A medium listed twice in one album appears there once.
      if (!placed[*tag].insert(*media).second) return;
      // Positions start at 1, so index 0 becomes 1 and 2.5 becomes 3.5. A missing or negative
      // index leaves the text "z", which SQLite sorts after every number, so such images come
      // last.
      Value position("z");
      if (auto index = row.at(2).toInteger(); index && *index >= 0)
        position = *index + 1;
      else if (auto real = row.at(2).toNumber(); real && *real >= 0 && std::isfinite(*real))
        position = *real + 1;
      album->second.push_back({*media, std::move(position)});
    });

    utils::runWithStatement(destination,
                            "INSERT INTO KxLibraryCollectionImage ( id_local, collection, image, positionInCollection ) "
                            "VALUES( ?, ?, ?, ? )",
                            [&](client::Statement& s) {
                              std::int64_t running = 1;
                              // Follows the album list rather than the map, whose order is
                              // unspecified, so the row ids are the same on each run over the same
                              // data.
                              for (auto id : albumIDs)
                                for (const auto& m : members[id]) utils::runInserter(s, {running++, id, m.media, m.position});
                            });
  }
  transaction.commit();
}

// Builds the path anew from the ids it can read and map. With 1 mapped to 100 and 42 to 7,
// "/11/242" becomes "/3100/17". A step that is malformed or whose id is not in the map is left
// out.
std::string remapGenealogy(const std::string& genealogy, const IdMap& map) {
  std::string out;
  std::size_t at = 0;
  while (at < genealogy.size()) {
    std::size_t end = genealogy.find('/', at);
    if (end == std::string::npos) end = genealogy.size();
    const std::string_view segment(genealogy.data() + at, end - at);
    at = end + 1;
    if (segment.empty() || !std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // The digit count has as many digits as it needs (ten or more for long ids): the
    // split is the one where the count read equals the number of digits after it.
    for (std::size_t k = 1; k < segment.size(); ++k) {
      std::size_t count = 0;
      auto [ptr, ec] = std::from_chars(segment.data(), segment.data() + k, count);
      if (ec != std::errc() || ptr != segment.data() + k || segment[0] == '0') break;
      // For "101234567890" the first try reads count 1 with 11 digits left and goes on; the second
      // reads 10 with 10 left and matches.
      if (count != segment.size() - k) continue;
      std::int64_t id = 0;
      // An id too large for 64 bits fails to parse here, and its step is dropped.
      auto [idEnd, idEc] = std::from_chars(segment.data() + k, segment.data() + segment.size(), id);
      if (idEc == std::errc() && idEnd == segment.data() + segment.size())
        if (auto it = map.find(id); it != map.end()) out += genealogySegment(it->second);
      break;
    }
  }
  return out;
}

IdFixer makeIdFixer(std::string table, std::string referenceColumn, std::string firstLinkTable,
                    std::optional<std::string> secondLinkTable) {
  // Captures the names by value, so the returned function does not depend on the arguments of this
  // call.
  return [=](client::KxSQLiteDatabase& destination, const NextID& nextID) {
    std::vector<std::int64_t> oldIDs;
    for (const auto& v : destination.gatherArray(withTable("SELECT id_local FROM %s", table)))
      if (auto id = v.integer()) oldIDs.push_back(*id);
    std::vector<std::string> oldGenealogies;
    std::unordered_set<std::string> distinct;
    // Rows that share a genealogy are all changed by one update, so each distinct text is kept
    // once.
    for (const auto& v : destination.gatherArray(withTable("SELECT genealogy FROM %s", table)))
      if (const std::string* g = v.text(); g && distinct.insert(*g).second) oldGenealogies.push_back(*g);

    // New ids must differ from all old ones, because the updates run one after another. With the
    // old ids 5 and 6, giving 6 to the first would turn references to 5 into 6, and the update for
    // the old 6 would then move them again.
    const std::unordered_set<std::int64_t> inUse(oldIDs.begin(), oldIDs.end());
    IdMap map;
    map.reserve(oldIDs.size());
    // Keeps the order read, which the map does not, for the updates and for the recorded pairs.
    std::vector<std::pair<std::int64_t, std::int64_t>> entries;  // old, new in the order read
    entries.reserve(oldIDs.size());

    Transaction transaction(destination);
    auto setID = worker::makeDBUpdater(destination, withTable("UPDATE %s SET id_local = ? WHERE id_local = ?", table));
    for (auto oldID : oldIDs) {
      const std::int64_t newID = nextID();
      // An id that a row still holds would merge two rows' references.
      if (inUse.count(newID) || !map.emplace(oldID, newID).second)
        throw kx::ScriptError("the entity counter gave an id already in use in " + table + ": " + std::to_string(newID));
      entries.emplace_back(oldID, newID);
      setID(newID, oldID);
    }
    // Both link tables must name their reference column alike, as one column name serves for both.
    auto rewrite = [&](const std::string& linkTable) {
      auto update = worker::makeDBUpdater(
          destination, "UPDATE " + linkTable + " SET " + referenceColumn + " = ? WHERE " + referenceColumn + " = ?");
      for (const auto& [oldID, newID] : entries) update(newID, oldID);
    };
    rewrite(firstLinkTable);
    {
      auto setParent = worker::makeDBUpdater(destination, withTable("UPDATE %s SET parent = ? WHERE parent = ?", table));
      for (const auto& [oldID, newID] : entries) setParent(newID, oldID);
    }
    {
      auto setGenealogy =
          worker::makeDBUpdater(destination, withTable("UPDATE %s SET genealogy = ? WHERE genealogy = ?", table));
      // Works on the texts read before any change. Paths made of this table's ids hold only new
      // ids once rewritten, so a later old path cannot match them.
      for (const auto& g : oldGenealogies) setGenealogy(remapGenealogy(g, map), g);
    }
    if (secondLinkTable) rewrite(*secondLinkTable);
    // Only for keywords is the pairing also stored in the database; for other tables the returned
    // map is the sole record of it.
    if (table == "KxLibraryKeyword") {
      destination.exec("CREATE TABLE IF NOT EXISTS qvlKwdToTNKwd( qvlID, tnID );");
      auto record = worker::makeDBUpdater(destination, "INSERT INTO qvlKwdToTNKwd( qvlID, tnID ) VALUES( ?, ? )");
      for (const auto& [oldID, newID] : entries) record(oldID, newID);
    }
    transaction.commit();
    return map;
  };
}

// Link rows must be complete by now: one added later under an organizer tag id would not be
// rewritten.
IdMap fixKeywordIDs(client::KxSQLiteDatabase& destination, const NextID& nextID) {
  // Built once and reused; it holds only table and column names, so nothing carries over from one
  // call to the next.
  static const IdFixer fixer = makeIdFixer("KxLibraryKeyword", "tag", "KxLibraryKeywordImage", "KxLibraryKeywordFace");
  return fixer(destination, nextID);
}

// No stack table is touched here, so the returned map must go to fixCollectionStackIDs.
// migrateCollectionStacks matches collections by their organizer tag id and therefore has to run
// first.
IdMap fixCollectionIDs(client::KxSQLiteDatabase& destination, const NextID& nextID) {
  static const IdFixer fixer = makeIdFixer("KxLibraryCollection", "collection", "KxLibraryCollectionImage");
  return fixer(destination, nextID);
}

void fixCollectionStackIDs(client::KxSQLiteDatabase& destination, const IdMap& collectionMap) {
  Transaction transaction(destination);
  for (const char* table : {"KxLibraryCollectionStack", "KxLibraryCollectionStackImage", "KxLibraryCollectionStackData"}) {
    auto update = worker::makeDBUpdater(destination, withTable("UPDATE %s SET collection = ? WHERE collection = ?", table));
    // The map's unspecified order does no harm, because the fixer made sure that no new id equals
    // an old one.
    for (const auto& [oldID, newID] : collectionMap) update(newID, oldID);
  }
  transaction.commit();
}

}  // namespace varnholt::QVLUpgradeCopyFromQVLTagMigration
