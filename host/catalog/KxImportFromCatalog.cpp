#include "host/catalog/KxImportFromCatalog.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/toolkits/KxBrannickToolkit.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/files/KxStringUtils.h"
#include "host/catalog/KxCatalogUpgrade.h"
#include "host/db/KxCatalogFile_worker.h"
#include "host/catalog/KxCatalogSchema.h"
#include "host/files/KxDate.h"
#include "host/files/KxPlatformFiles.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/toolkits/KxStoreProviderToolkit.h"
#include "host/db/KxTransaction.h"
#include "host/files/KxUUID.h"
#include "host/app/TnLogger.h"

namespace varnholt::host::KxImportFromCatalog {
namespace {

using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

// One segment of a genealogy: "/" + digit count + id.
std::string genealogySegment(std::int64_t id) {
  // The digit count tells where the id ends: 57 gives "/257" and 1234 gives "/41234".
  std::string digits = std::to_string(id);
  return "/" + std::to_string(digits.size()) + digits;
}

std::vector<std::string> columnsOf(KxSQLiteDatabase& db, const std::string& table) {
  std::vector<std::string> out;
  auto st = db.prepareOrRaise("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  st.bind(table);
  while (auto row = st.step())
    if (auto* t = row->at(0).text()) out.push_back(*t);
  return out;
}

// Gives nothing both for a value that is not an integer and for an id the map lacks; callers treat
// the two alike as unresolved.
std::optional<std::int64_t> mapped(const IdMap& map, const Value& v) {
  auto id = v.integer();
  if (!id) return std::nullopt;
  auto it = map.find(*id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// One reference column of a copied table and the map that translates it. The map is not owned and
// must already hold the referenced rows when copyRows runs. An optional reference that does not
// resolve is written as null.
struct Ref {
  const char* column;
  const IdMap* map;
  bool required;  // a row whose reference does not resolve is left out
};

// The tables whose rows a merge reads, for the fraction of its progress.
const char* const kMergedTables[] = {
    "KxLibraryRootFolder", "KxLibraryFolder", "KxLibraryFile", "Kavro_images", "KxVideoInfo", "KxLibraryIPTC",
    "Kavro_AdditionalMetadata", "Kavro_developSettings", "Kavro_harvestedMetadata",
    "Kavro_libraryImageFaceProcessHistory", "KxLibraryKeyword", "KxLibraryKeywordImage", "KxLibraryFace",
    "KxLibraryKeywordFace", "KxLibraryCollection", "KxLibraryCollectionImage", "KxLibraryFolderStack",
    "KxLibraryFolderStackImage", "KxLibraryCollectionStack", "KxLibraryCollectionStackImage",
    "KxLibraryCollectionStackData"};

class Merger {
 public:
  Merger(KxSQLiteDatabase& src, KxSQLiteDatabase& dst, std::function<std::int64_t()> nextID,
         std::function<void()> tick)
      : src_(src), dst_(dst), nextID_(std::move(nextID)), tick_(std::move(tick)) {}

  // Copies every row of `table` whose required references resolve, with a fresh
  // id_local (recorded in `own` when given) and every reference rewritten.
  std::int64_t copyRows(const std::string& table, const std::vector<Ref>& refs, IdMap* own = nullptr,
                        const std::function<bool(const Row&)>& keep = {}) {
    // The destination decides the column list: a column only the source has is not copied, and one
    // the source lacks makes the SELECT raise.
    auto columns = columnsOf(dst_, table);
    std::string list, marks;
    for (const auto& c : columns) {
      list += (list.empty() ? "" : ", ") + c;
      marks += marks.empty() ? "?" : ", ?";
    }
    std::vector<std::pair<size_t, const Ref*>> at;
    // One past the last column stands for "not found" and is tested below.
    size_t idIndex = columns.size();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == "id_local") idIndex = i;
      for (const auto& r : refs)
        if (columns[i] == r.column) at.emplace_back(i, &r);
    }
    if (idIndex == columns.size()) throw ScriptError("table without id_local: " + table);
    // Reading in id order makes the fresh ids follow the order of the old ones.
    auto read = src_.prepareOrRaise("SELECT " + list + " FROM " + table + " ORDER BY id_local");
    auto write = dst_.prepareOrRaise("INSERT INTO " + table + " ( " + list + " ) VALUES ( " + marks + " )");
    std::int64_t added = 0;
    Row row;
    while (read.step(row)) {
      // The tick comes before the filter, so rows that are left out also count as progress and a
      // long run of them can still be canceled.
      tick_();
      // The filter sees the row with its source ids, because nothing has been rewritten yet.
      if (keep && !keep(row)) continue;
      auto& values = row.values();
      bool ok = true;
      for (auto [i, ref] : at) {
        auto to = mapped(*ref->map, values[i]);
        if (!to && ref->required) {
          ok = false;
          break;
        }
        values[i] = to ? Value(*to) : Value();
      }
      if (!ok) continue;
      // The id is drawn only once the row is certain to be written, so rows left out use up none.
      std::int64_t fresh = nextID_();
      // The old id must be recorded before the next assignment overwrites it in the row.
      if (own)
        if (auto old = values[idIndex].integer()) (*own)[*old] = fresh;
      values[idIndex] = Value(fresh);
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      write.reset();
      write.bindByPosition(values);
      write.step();
      ++added;
    }
    return added;
  }

  // Works in two passes. The first maps each source root whose path the destination already has
  // and collects the ids of the others; the second copies just those, and copyRows adds them to
  // the same map. Afterwards `roots` covers both kinds, and folders() need not know which is
  // which.
  void rootFolders() {
    auto find = dst_.prepareOrRaise("SELECT id_local FROM KxLibraryRootFolder WHERE absolutePath = ? LIMIT 1");
    Row row;
    auto read = src_.prepareOrRaise("SELECT id_local, absolutePath FROM KxLibraryRootFolder");
    std::unordered_set<std::int64_t> fresh;
    while (read.step(row)) {
      find.reset();
      find.bindByPosition({row.at(1)});
      if (auto hit = find.step()) roots[*row.at(0).integer()] = *hit->at(0).integer();
      else fresh.insert(*row.at(0).integer());
    }
    copyRows("KxLibraryRootFolder", {}, &roots, [&](const Row& r) { return fresh.count(*r["id_local"].integer()) > 0; });
  }

  // The same two passes as for root folders, matching on the root and the path below it. Needs
  // `roots` to be complete.
  void folders() {
    auto find = dst_.prepareOrRaise(
        "SELECT id_local FROM KxLibraryFolder WHERE rootFolder = ? AND pathFromRoot = ? LIMIT 1");
    Row row;
    auto read = src_.prepareOrRaise("SELECT id_local, rootFolder, pathFromRoot FROM KxLibraryFolder");
    std::unordered_set<std::int64_t> fresh;
    while (read.step(row)) {
      // The lookup runs in the destination, so the root must be translated first. A folder without
      // a mapped root is neither matched nor copied, and its files then drop out as well.
      auto root = mapped(roots, row.at(1));
      if (!root) continue;
      find.reset();
      find.bindByPosition({Value(*root), row.at(2)});
      if (auto hit = find.step()) folders_[*row.at(0).integer()] = *hit->at(0).integer();
      else fresh.insert(*row.at(0).integer());
    }
    copyRows("KxLibraryFolder", {{"rootFolder", &roots, true}}, &folders_,
             [&](const Row& r) { return fresh.count(*r["id_local"].integer()) > 0; });
  }

  // A file whose folder already holds its name (letter case aside) is not added, and
  // nothing of its images follows.
  void files() {
    auto find = dst_.prepareOrRaise("SELECT 1 FROM KxLibraryFile WHERE folder = ? AND lc_idx_filename = ? LIMIT 1");
    copyRows("KxLibraryFile", {{"folder", &folders_, true}}, &files_, [&](const Row& r) {
      auto folder = mapped(folders_, r["folder"]);
      if (!folder) return false;
      const std::string* name = r["idx_filename"].text();
      find.reset();
      // ASCII lower case, as the copy spells lc_idx_filename.
      find.bindByPosition({Value(*folder), Value(KxStringUtils::asciiLower(name ? *name : ""))});
      if (find.step()) {
        ++skippedFiles;
        return false;
      }
      return true;
    });
  }

  // Keywords by name path: the root keyword (no parent) is the active catalog's root;
  // below it a keyword of the same name under the same parent is reused.
  void keywords(MergeResult& out) {
    struct Kw {
      std::int64_t id;
      std::optional<std::int64_t> parent;
      std::string name;
    };
    // Source keywords grouped by their source parent; the empty key holds those without one.
    // Everything is loaded first, since a child may have a lower id than its parent.
    std::map<std::optional<std::int64_t>, std::vector<Kw>> children;
    Row row;
    auto read = src_.prepareOrRaise("SELECT id_local, parent, name FROM KxLibraryKeyword ORDER BY id_local");
    while (read.step(row)) {
      const std::string* name = row.at(2).text();
      children[row.at(1).integer()].push_back({*row.at(0).integer(), row.at(1).integer(), name ? *name : ""});
    }
    // The root is matched without regard to its name, so each parentless source keyword lands on
    // the same destination root. If the destination has none, the first one is inserted and the
    // later ones find it.
    auto findRoot = dst_.prepareOrRaise("SELECT id_local, genealogy FROM KxLibraryKeyword WHERE parent IS NULL ORDER BY id_local LIMIT 1");
    auto findChild = dst_.prepareOrRaise(
        "SELECT id_local, genealogy FROM KxLibraryKeyword WHERE parent = ? AND name = ? ORDER BY id_local LIMIT 1");
    auto columns = columnsOf(dst_, "KxLibraryKeyword");
    std::string list, marks;
    for (const auto& c : columns) {
      list += (list.empty() ? "" : ", ") + c;
      marks += marks.empty() ? "?" : ", ?";
    }
    auto readOne = src_.prepareOrRaise("SELECT " + list + " FROM KxLibraryKeyword WHERE id_local = ?");
    auto write = dst_.prepareOrRaise("INSERT INTO KxLibraryKeyword ( " + list + " ) VALUES ( " + marks + " )");
    std::unordered_map<std::int64_t, std::string> genealogy;  // by destination id
    std::vector<Kw> pending = children[std::nullopt];
    // Parents first, breadth by breadth; a keyword whose parent is missing or that sits in
    // a loop is never reached and so left out.
    while (!pending.empty()) {
      std::vector<Kw> next;
      for (const Kw& k : pending) {
        tick_();
        // A keyword already mapped is not handled a second time.
        if (keywords_.count(k.id)) continue;
        Statement& find = k.parent ? findChild : findRoot;
        find.reset();
        // The parent was mapped in an earlier round, so at() finds it. The root lookup has no
        // parameter to bind.
        if (k.parent) find.bindByPosition({Value(keywords_.at(*k.parent)), Value(k.name)});
        // Inserted keywords are found too: of two source siblings with one name, the first is
        // added and the second is mapped to it and counted as reused.
        if (auto hit = find.step()) {
          std::int64_t id = *hit->at(0).integer();
          keywords_[k.id] = id;
          const std::string* g = hit->at(1).text();
          // The existing path is kept so that new children can extend it.
          genealogy[id] = g ? *g : "";
          ++out.keywordsReused;
        } else {
          readOne.reset();
          readOne.bind(k.id);
          auto found = readOne.step();
          // Skipping here also skips the queueing of the children, which keeps the parent lookups
          // above from failing.
          if (!found) continue;  // read a moment ago in this same snapshot; never expected
          auto values = found->values();
          std::int64_t fresh = nextID_();
          // A child's path is its parent's path plus its own segment: under "/15", a fresh id 42
          // gives "/15/242". The source's genealogy cannot be kept, since it spells the old ids.
          std::string parentGenealogy = k.parent ? genealogy[keywords_.at(*k.parent)] : "";
          for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i] == "id_local") values[i] = Value(fresh);
            else if (columns[i] == "parent") values[i] = k.parent ? Value(keywords_.at(*k.parent)) : Value();
            else if (columns[i] == "genealogy") values[i] = Value(parentGenealogy + genealogySegment(fresh));
          }
          write.reset();
          write.bindByPosition(values);
          write.step();
          keywords_[k.id] = fresh;
          genealogy[fresh] = parentGenealogy + genealogySegment(fresh);
          ++out.keywordsAdded;
        }
        // Children are queued whether their parent was added or reused, so new keywords can grow
        // below existing ones.
        for (const Kw& c : children[k.id]) next.push_back(c);
      }
      pending = std::move(next);
    }
  }

  // Collections are always added, parents first, with genealogies of their fresh ids.
  std::int64_t collections() {
    std::map<std::optional<std::int64_t>, std::vector<std::int64_t>> children;
    Row row;
    auto read = src_.prepareOrRaise("SELECT id_local, parent FROM KxLibraryCollection ORDER BY id_local");
    while (read.step(row)) children[row.at(1).integer()].push_back(*row.at(0).integer());
    std::int64_t added = 0;
    std::unordered_map<std::int64_t, std::string> genealogy;
    std::vector<std::int64_t> pending = children[std::nullopt];
    // copyRows carries over the source's genealogy, which names old ids; this statement replaces
    // it once the fresh id is known.
    auto update = dst_.prepareOrRaise("UPDATE KxLibraryCollection SET genealogy = ? WHERE id_local = ?");
    while (!pending.empty()) {
      // Each level is one pass over the whole table that keeps only the rows of that level. The
      // parents were mapped by the pass before, so the parent column resolves.
      std::unordered_set<std::int64_t> level(pending.begin(), pending.end());
      added += copyRows("KxLibraryCollection", {{"parent", &collections_, false}}, &collections_,
                        [&](const Row& r) { return level.count(*r["id_local"].integer()) > 0; });
      std::vector<std::int64_t> next;
      for (std::int64_t old : pending) {
        // Safe from a missing key because the parent reference is optional, so copyRows leaves out
        // no row of this level.
        std::int64_t id = collections_.at(old);
        // The previous level filled parentOf_; a top-level collection has no entry and starts with
        // an empty prefix. Fresh id 12 below fresh id 7 becomes "/17/212".
        auto parentIt = parentOf_.find(old);
        std::string g = (parentIt != parentOf_.end() ? genealogy[collections_.at(parentIt->second)] : "") +
                        genealogySegment(id);
        genealogy[id] = g;
        update.reset();
        update.bind(g, id);
        update.step();
        for (std::int64_t c : children[old]) {
          parentOf_[c] = old;
          // A collection that was already copied is not queued again. One that cannot be reached
          // from a parentless collection is not copied at all.
          if (!collections_.count(c)) next.push_back(c);
        }
      }
      pending = std::move(next);
    }
    return added;
  }

  // Source id to destination id for each table that others refer to. For roots, folders and
  // keywords the destination row may have existed before the merge; for the rest it was added by
  // it.
  IdMap roots, folders_, files_, images, keywords_, faces, collections_, folderStacks, collectionStacks;
  std::unordered_map<std::int64_t, std::int64_t> parentOf_;
  std::int64_t skippedFiles = 0;

 private:
  KxSQLiteDatabase& src_;
  KxSQLiteDatabase& dst_;
  std::function<std::int64_t()> nextID_;
  std::function<void()> tick_;  // once per row read; raises MergeCanceled to stop
};

void requireFinished(const std::string& path, const char* role) {
  if (!KxCatalogFile::isFinishedCatalog(path))
    throw ScriptError(std::string(role) + " " + path + " is not a finished Tolvane catalog");
}

// Stacks whose images (at least one) arrive.
std::function<bool(const Row&)> stacksWithImages(KxSQLiteDatabase& src, const char* table, const IdMap& images) {
  // The set is shared because the returned filter outlives this call and std::function may copy
  // it. It is built from the images mapped so far, so call this only after the images are copied.
  auto keep = std::make_shared<std::unordered_set<std::int64_t>>();
  auto st = src.prepareOrRaise(std::string("SELECT stack, image FROM ") + table);
  Row row;
  while (st.step(row))
    if (mapped(images, row.at(1)))
      if (auto s = row.at(0).integer()) keep->insert(*s);
  return [keep](const Row& r) { return keep->count(r["id_local"].integer().value_or(-1)) > 0; };
}

}  // namespace

void checkCanImportInto(const std::string& activeCatalogPath) {
  // The lock is tested first so that a locked catalog gets its own message.
  if (KxCatalogFile::isLockedByAnotherProgram(activeCatalogPath))
    throw ScriptError("the catalog " + activeCatalogPath + " is locked by another program; close it and try again");
  requireFinished(activeCatalogPath, "the catalog");
}

MergeResult mergeCatalog(const std::string& sourceCatalogPath, const std::string& activeCatalogPath,
                         const MergeOptions& options) {
  // Without a progress function nothing cancels; otherwise an answer of false becomes
  // MergeCanceled, which unwinds from however deep the copying is.
  auto goOn = [&](MergeStage stage, double fraction) {
    if (options.progress && !options.progress(stage, fraction)) throw MergeCanceled();
  };
  goOn(MergeStage::preparing, -1);
  checkCanImportInto(activeCatalogPath);
  requireFinished(sourceCatalogPath, "the catalog to import");
  std::error_code ec;
  // Compares the files themselves, so two spellings or links to one catalog are caught. With the
  // error code passed in, a failed comparison gives false and does not throw.
  if (std::filesystem::equivalent(platform::fsPath(sourceCatalogPath), platform::fsPath(activeCatalogPath), ec))
    throw ScriptError("a catalog cannot be imported into itself: " + activeCatalogPath);
  // An empty path means no origin was given, and then neither this check nor the record made at
  // the end of the merge applies.
  if (!options.srcQVLCatalogPath.empty() &&
      KxBrannickToolkit::hasImportedQVLCatalog(options.srcQVLCatalogPath, activeCatalogPath))
    throw ScriptError("the Quorvel catalog " + options.srcQVLCatalogPath + " was already imported into " +
                      activeCatalogPath + " (or the catalog was made from it)");

  auto counter = KxCatalogFile_worker::getLocalIDIterAndUpdater(activeCatalogPath);
  // The latest id handed out, or 0 while there is none. The counter update near the end relies on
  // it, and so must come after the last use of nextID.
  std::int64_t last = 0;
  auto nextID = [&] { return last = counter.nextID(); };
  MergeResult out;
  {
    // The block closes both connections before the statistics refresh is handed the two paths.
    KxSQLiteDatabase src(sourceCatalogPath, OpenMode::readOnly);
    KxSQLiteDatabase dst(activeCatalogPath, OpenMode::readWrite);
    std::int64_t rows = 0, done = 0;
    for (const char* table : kMergedTables)
      if (auto n = src.firstRow(std::string("SELECT count( * ) FROM ") + table)) rows += n->at(0).integer().value_or(0);
    // Reported before the transaction begins, so a cancel at this point has nothing to undo.
    goOn(MergeStage::merging, 0);
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
    // through the copying, and the lookups for existing rows stay valid until the commit.
    Transaction transaction(dst, "BEGIN IMMEDIATE");
    // A source without rows would otherwise divide by zero.
    auto fraction = [&] { return rows ? std::min(1.0, double(done) / double(rows)) : 0.0; };
    Merger m(src, dst, nextID, [&] {
      // Rows are read more than once by some steps: the fraction never passes 1.
      if (++done % 256 == 0) goOn(MergeStage::merging, fraction());
      // The count only grows, so this is true at most once: with 1001 rows, at row 500. With fewer
      // than two rows it is never true, since counting starts at 1.
      if (done == rows / 2 && !KxCatalogUpgrade::holdIfAsked("merging", [&] {
            return !options.progress || options.progress(MergeStage::merging, fraction());
          }))
        throw MergeCanceled();
    });
    const IdMap none;
    m.rootFolders();
    m.folders();
    m.files();
    out.skippedImages = m.skippedFiles;
    // Images of files left out find no entry in files_ and are dropped; everything below that
    // requires an image follows them.
    out.images = m.copyRows("Kavro_images", {{"rootFile", &m.files_, true}}, &m.images);
    // Nothing copied later refers to the ids of these tables, so no map is kept for them.
    for (const char* table : {"KxVideoInfo", "KxLibraryIPTC", "Kavro_AdditionalMetadata", "Kavro_developSettings",
                              "Kavro_harvestedMetadata", "Kavro_libraryImageFaceProcessHistory"})
      m.copyRows(table, {{"image", &m.images, true}});
    // Must come before the image and face links below, which need the keyword map.
    m.keywords(out);
    m.copyRows("KxLibraryKeywordImage", {{"image", &m.images, true}, {"tag", &m.keywords_, true}});
    out.faces = m.copyRows("KxLibraryFace", {{"image", &m.images, true}}, &m.faces);
    m.copyRows("KxLibraryKeywordFace", {{"face", &m.faces, true}, {"tag", &m.keywords_, true}});
    out.collections = m.collections();
    m.copyRows("KxLibraryCollectionImage", {{"collection", &m.collections_, true}, {"image", &m.images, true}});
    // A stack none of whose images arrive would be empty, so it is left out. The filter is built
    // here, when the image map is complete.
    out.folderStacks = m.copyRows("KxLibraryFolderStack", {}, &m.folderStacks,
                                  stacksWithImages(src, "KxLibraryFolderStackImage", m.images));
    m.copyRows("KxLibraryFolderStackImage", {{"image", &m.images, true}, {"stack", &m.folderStacks, true}});
    // Needs both its collection and at least one arriving image.
    out.collectionStacks = m.copyRows("KxLibraryCollectionStack", {{"collection", &m.collections_, true}},
                                      &m.collectionStacks,
                                      stacksWithImages(src, "KxLibraryCollectionStackImage", m.images));
    m.copyRows("KxLibraryCollectionStackImage", {{"collection", &m.collections_, true},
                                                 {"image", &m.images, true},
                                                 {"stack", &m.collectionStacks, true}});
    // The parent stack is optional: where it was not copied, the row stays and its stackParent
    // becomes null. The stack map is complete by now, so the order of the stacks does not matter.
    m.copyRows("KxLibraryCollectionStackData", {{"collection", &m.collections_, true},
                                                {"stack", &m.collectionStacks, true},
                                                {"stackParent", &m.collectionStacks, false}});
    if (!options.srcQVLCatalogPath.empty())
      KxBrannickToolkit::recordImportedQVLCatalog(dst, options.srcQVLCatalogPath, out.images, nextID);
    // The counter moves inside the transaction, so a failed merge leaves it as it was.
    if (last) dst.exec("UPDATE KxEntityCounter SET value = max( value, ? ) WHERE id_local = 1", last + 1);
    goOn(MergeStage::merging, 1);  // the last moment the merge can still be undone
    transaction.commit();
  }
  KxCatalogUpgrade::holdIfAsked("committed", {});
  // The statistics are a cache the host can rebuild: failing to refresh them does not
  // undo a merge that is committed.
  try {
    KxStoreProviderToolkit::initKeywordStats(sourceCatalogPath, activeCatalogPath, [](double f) {
      if (f > 0 && f < 1) KxCatalogUpgrade::holdIfAsked("keyword-statistics", {});
      return true;  // a committed merge is not stopped
    });
  } catch (const ScriptError& e) {
    TnLogger("KxImportFromCatalog").warn("keyword statistics not refreshed for", activeCatalogPath, e.what());
  }
  TnLogger("KxImportFromCatalog").info("merged", sourceCatalogPath, "into", activeCatalogPath, "images:", out.images,
                                       "skipped:", out.skippedImages);
  return out;
}

}  // namespace varnholt::host::KxImportFromCatalog
