#include "modules/copy/QVLUpgradeCopyFromQVLStacks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"
#include "modules/client/KxCatalogFile.h"
#include "modules/client/TnLogger.h"
#include "modules/client/ToolkitUUID.h"

namespace varnholt::QVLUpgradeCopyFromQVL {
namespace {

using kx::Value;
namespace worker = client::KxCatalogFile_worker;

const client::TnLogger kLog("KxQuorvelUpgrade");

constexpr const char* kStackTables[] = {"media_stack_to_media_table", "version_stack_to_media_table"};

using Stack = std::vector<std::int64_t>;

// A folder as the stack test compares it: the volume and the stored path's parent folder.
// Stored paths are relative to their volume, so the volume takes part.
using StackFolder = std::pair<Value, std::optional<std::string>>;

// The gathering state of one walk over the stack rows.
struct StackState {
  std::optional<std::int64_t> currStackID;
  Stack currStack;
  std::optional<StackFolder> currStackFolder;
  std::unordered_set<std::int64_t> alreadyAddedToStack;
  std::vector<Stack> validStacks;

  void closeStack() {
    if (currStack.size() > 1) {
      alreadyAddedToStack.insert(currStack.begin(), currStack.end());
      validStacks.push_back(std::move(currStack));
    }
    currStack.clear();
    currStackFolder.reset();
  }

  // One stack row; `folder` is none for collection stacks, which take no folder test.
  // A medium that a kept stack holds already, or that this stack holds, is left out, as
  // the first member too: the first member taken anchors the stack's folder.
  void addRow(std::int64_t media, std::int64_t stackID, const std::optional<StackFolder>& folder) {
    if (currStackID != stackID) {
      closeStack();
      currStackID = stackID;
    }
    if (alreadyAddedToStack.count(media) || std::find(currStack.begin(), currStack.end(), media) != currStack.end())
      return;
    if (currStack.empty()) {
      currStackFolder = folder;
    } else if (folder && currStackFolder != folder) {
      return;
    }
    currStack.push_back(media);
  }
};

std::string withTable(const char* sql, const char* table) {
  std::string out(sql);
  out.replace(out.find("%s"), 2, table);
  return out;
}

// BEGIN, fn with the two prepared inserters, COMMIT. An error while preparing or
// inserting is logged; what was written before it is committed.
template <class Fn>
void insertStacks(client::KxSQLiteDatabase& destination, const char* stackSQL, const char* memberSQL, Fn&& fn) {
  destination.exec("BEGIN");
  try {
    auto insertStack = worker::makeDBUpdater(destination, stackSQL);
    auto insertMember = worker::makeDBUpdater(destination, memberSQL);
    fn(insertStack, insertMember);
  } catch (const std::exception& e) {
    kLog.error(destination.state(), "error while adding stacks:", e.what());
    if (client::isDatabaseFault(e)) {
      try {
        destination.exec("ROLLBACK");
      } catch (const std::exception&) {  // SQLite may have rolled back already
      }
      throw;
    }
  }
  destination.exec("COMMIT");
}

}  // namespace

void migrateFolderStacks(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination, const NextID& nextID,
                         const ImageIDSet& images) {
  StackState state;
  for (const char* table : kStackTables) {
    client::Statement rows = source.prepareOrRaise(withTable(
        "SELECT media_id, stack_tag_id, full_filepath AS path, volume_id FROM %s AS st, media_table AS mt "
        "WHERE st.media_id = mt.id ORDER BY stack_tag_id, media_index",
        table));
    worker::iterateThenFinalizeStatement(rows, [&](const kx::Row& row) {
      auto media = row["media_id"].toInteger();
      auto stackID = row["stack_tag_id"].toInteger();
      if (!media || !stackID || !images.count(*media)) return;
      const std::string* path = row["path"].text();
      StackFolder folder{row["volume_id"], QVLUpgradeCopyFromQVLSharedUtils::FILE_PARENT_FLDR(
                                               path ? std::optional<std::string>(*path) : std::nullopt)};
      state.addRow(*media, *stackID, folder);
    });
    state.closeStack();
    state.currStackID.reset();
  }

  insertStacks(destination, "INSERT INTO KxLibraryFolderStack( id_local, id_global, collapsed ) VALUES( ?, ?, 1 )",
               "INSERT INTO KxLibraryFolderStackImage( id_local, stack, image, position, collapsed ) "
               "VALUES( ?, ?, ?, ?, 1 )",
               [&](worker::DBUpdater& insertStack, worker::DBUpdater& insertMember) {
                 client::UUIDGenerator& uuids = client::uuidGenerator(destination.state());
                 for (const Stack& stack : state.validStacks) {
                   const std::int64_t stackID = nextID();
                   insertStack(stackID, uuids.generate());
                   std::int64_t position = 1;
                   for (auto media : stack) insertMember(nextID(), stackID, media, position++);
                 }
               });
}

void migrateCollectionStacks(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination,
                             const NextID& nextID, const ImageIDSet& images) {
  std::vector<std::int64_t> collections;
  for (const auto& v :
       destination.gatherArray("SELECT id_local FROM KxLibraryCollection WHERE creationId = 'com.kavro.kx.library.collection'"))
    if (auto id = v.integer()) collections.push_back(*id);

  std::map<std::int64_t, StackState> states;
  for (auto id : collections) states[id];
  if (!states.empty()) {
    // One walk per stack table over every album's members, rather than one per album:
    // each album's rows still arrive in stack order, into the album's own state.
    for (const char* table : kStackTables) {
      client::Statement rows = source.prepareOrRaise(withTable(
          "SELECT st.media_id as media_id, stack_tag_id, t2mt.tag_id as tag_id FROM %s AS st, tag_to_media_table AS "
          "t2mt WHERE st.media_id = t2mt.media_id ORDER BY stack_tag_id, st.media_index",
          table));
      worker::iterateThenFinalizeStatement(rows, [&](const kx::Row& row) {
        auto media = row["media_id"].toInteger();
        auto stackID = row["stack_tag_id"].toInteger();
        auto tag = row["tag_id"].toInteger();
        if (!media || !stackID || !tag || !images.count(*media)) return;
        auto state = states.find(*tag);
        if (state != states.end()) state->second.addRow(*media, *stackID, std::nullopt);
      });
      for (auto& [id, state] : states) {
        state.closeStack();
        state.currStackID.reset();
      }
    }
  }

  insertStacks(destination,
               "INSERT INTO KxLibraryCollectionStack( id_local, id_global, collection, collapsed ) VALUES( ?, ?, ?, 1 )",
               "INSERT INTO KxLibraryCollectionStackImage( id_local, collection, stack, image, position, collapsed ) "
               "VALUES( ?, ?, ?, ?, ?, 1 )",
               [&](worker::DBUpdater& insertStack, worker::DBUpdater& insertMember) {
                 client::UUIDGenerator& uuids = client::uuidGenerator(destination.state());
                 for (auto collection : collections) {
                   for (const Stack& stack : states[collection].validStacks) {
                     const std::int64_t stackID = nextID();
                     insertStack(stackID, uuids.generate(), collection);
                     std::int64_t position = 1;
                     for (auto media : stack) insertMember(nextID(), collection, stackID, media, position++);
                   }
                 }
               });
}

}  // namespace varnholt::QVLUpgradeCopyFromQVL
