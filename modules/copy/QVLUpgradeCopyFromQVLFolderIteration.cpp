#include "modules/copy/QVLUpgradeCopyFromQVLFolderIteration.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "kernel/KxPlainWork.h"
#include "modules/client/TnLogger.h"
#include "modules/client/ToolkitUUID.h"

namespace varnholt::QVLUpgradeCopyFromQVLFolderIteration {
namespace {

using client::KxSQLiteDatabase;
using client::Statement;
using kx::asciiLower;
using kx::Value;
namespace shared = QVLUpgradeCopyFromQVLSharedUtils;

const client::TnLogger kLog("KxQVLCatalogFileUpgrade");

struct FolderRow {
  std::string folder;
  std::int64_t id = 0;
};

// Every distinct folder path that directly holds a convertible medium, once, with the
// first medium seen in it. Case variants are ordered next to each other (NOCASE folds
// ASCII letters only, as every comparison here does), so everything that lies below a
// root, in any spelling, directly follows it; a parent still comes before its children.
std::vector<FolderRow> collectMediaFolders(KxSQLiteDatabase& source) {
  KxSQLiteDatabase work(source.state(), ":memory:");
  work.exec("CREATE TABLE qvlFolders( folder, id )");
  Statement insert = work.prepareOrRaise("INSERT INTO qvlFolders( folder, id ) VALUES( ?, ? )");
  std::unordered_set<std::string> seen;
  shared::iterateQVLImageAndVideos(source, [&](const shared::MediaRow& media) {
    auto folder = shared::FILE_PARENT_FLDR(media.path);
    if (!folder) return;  // cannot be placed; the image step reports it
    if (!seen.insert(*folder).second) return;
    shared::runInserter(insert, {Value(*folder), Value(media.media_id)});
  });
  insert.finalize();
  std::vector<FolderRow> rows;
  for (auto& row : work.gatherArrayOfArray("SELECT folder, id FROM qvlFolders ORDER BY folder COLLATE NOCASE, folder")) {
    const std::string* folder = row.at(0).text();
    if (!folder) continue;
    rows.push_back({*folder, row.at(1).integer().value_or(0)});
  }
  work.close();
  return rows;
}

struct Root {
  std::string lcPath;
  size_t len = 0;
  std::int64_t id = 0;
  std::int64_t folderID = 0;  // the root's own folder
};

struct StoredFolder {
  std::string form;  // the spelling first met
  std::int64_t id = 0;
};

struct FoldState {
  FolderMap folderPathToIDMap;
  const NextID& id_local_iter;
  Statement& addRootStmt;
  Statement& addFolderStmt;
  client::UUIDGenerator& uuids;
  std::optional<Root> lastRoot;
  std::unordered_map<std::string, StoredFolder> pathsFromRootAdded;  // lower-cased path below the root
};

void addFolderPath(FoldState& state, const std::string& path) {
  const std::string lc = asciiLower(path);
  if (state.lastRoot && lc.starts_with(state.lastRoot->lcPath)) {
    const Root& root = *state.lastRoot;
    const std::string rel = path.substr(root.len);
    // A spelling of the root itself: its media belong in the root's own folder.
    if (rel.empty()) state.folderPathToIDMap[path] = root.folderID;
    std::string acc;
    size_t start = 0;
    while (start < rel.size()) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) break;  // folder paths end in '/'
      acc += rel.substr(start, slash + 1 - start);
      start = slash + 1;
      const bool ownFolder = acc.size() == rel.size();
      auto found = state.pathsFromRootAdded.find(asciiLower(acc));
      if (found != state.pathsFromRootAdded.end()) {
        acc = found->second.form;
        // A spelling of a folder already placed names that folder.
        if (ownFolder) state.folderPathToIDMap[path] = found->second.id;
        continue;
      }
      std::int64_t id = state.id_local_iter();
      state.pathsFromRootAdded.emplace(asciiLower(acc), StoredFolder{acc, id});
      shared::runInserter(state.addFolderStmt, {Value(id), Value(state.uuids.generate()), Value(acc), Value(root.id)});
      if (ownFolder) state.folderPathToIDMap[path] = id;
    }
    return;
  }
  const std::int64_t rootID = state.id_local_iter();
  const std::int64_t folderID = state.id_local_iter();
  state.folderPathToIDMap[path] = folderID;
  shared::runInserter(state.addRootStmt,
                      {Value(rootID), Value(state.uuids.generate()), Value(path), Value(rootFolderName(path))});
  shared::runInserter(state.addFolderStmt, {Value(folderID), Value(state.uuids.generate()), Value(""), Value(rootID)});
  state.lastRoot = Root{lc, lc.size(), rootID, folderID};
  state.pathsFromRootAdded.clear();
}

FolderMap addFolders(KxSQLiteDatabase& destination, const std::vector<FolderRow>& list, const NextID& nextID) {
  if (list.empty()) return {};
  client::Transaction transaction(destination);
  try {
    FolderMap map = shared::runWithStatement(
        destination,
        " REPLACE INTO KxLibraryRootFolder ( id_local, id_global, absolutePath, name, relativePathFromCatalog ) "
        "VALUES( ?, ?, ?, ?, NULL ) ",
        [&](Statement& addRoot) {
          return shared::runWithStatement(
              destination, " REPLACE INTO KxLibraryFolder ( id_local, id_global, pathFromRoot, rootFolder ) VALUES( ?, ?, ?, ? ) ",
              [&](Statement& addFolder) {
                FoldState state{{}, nextID, addRoot, addFolder, client::uuidGenerator(destination.state()), std::nullopt, {}};
                for (const auto& row : list) addFolderPath(state, row.folder);
                return std::move(state.folderPathToIDMap);
              });
        });
    transaction.commit();
    return map;
  } catch (const std::exception& e) {
    kLog.error(destination.state(), "addFolders fails with", e.what());
    if (client::isDatabaseFault(e)) throw;
    return {};  // the transaction rolls back on the way out
  }
}

}  // namespace

std::string rootFolderName(std::string_view path) {
  if (path.size() <= 3 || path.back() != '/') return "";
  size_t previous = path.rfind('/', path.size() - 2);
  if (previous == std::string_view::npos) return "";
  return std::string(path.substr(previous + 1, path.size() - previous - 2));
}

std::pair<bool, FolderMap> migrateLibraryFolders(KxSQLiteDatabase& source, KxSQLiteDatabase& destination,
                                                 const NextID& nextID) {
  std::vector<FolderRow> list = collectMediaFolders(source);
  FolderMap map = addFolders(destination, list, nextID);
  bool placed = !list.empty() && !map.empty();
  return {placed, std::move(map)};
}

}  // namespace varnholt::QVLUpgradeCopyFromQVLFolderIteration
