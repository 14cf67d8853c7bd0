#pragma once
// The conversion ledger: what became of every medium of the organizer catalog. Each
// medium gets one row in the destination (KxConversionLedger) while the copy runs, in
// exactly one category; the per-image steps move the rows of images they drop or could
// not read; the last step counts the rows, checks that they add up to the organizer's
// media count and records the source the catalog was made from. Logs on
// "KxQVLCatalogFileUpgrade".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/source/QVLUpgradeConversionLedgerCategories.h"
#include "modules/client/KxSQLiteDatabase.h"
#include "modules/client/TnLogger.h"

namespace varnholt::QVLUpgradeConversionLedger {

// An error's text as a person reads it: the statement SQLite names is left out. The
// form with a script state keeps the whole text in its log at debug level.
std::string readableReason(const std::string& error);
std::string readableReason(lua_State* L, const std::string& error);

// One medium's fate.
struct Entry {
  Category category = Category::noPath;
  std::optional<std::int64_t> medium;  // the organizer id; nothing when unusable
  std::optional<std::string> path;
  std::optional<std::string> volume;
  std::optional<std::string> detail;
  std::string rowText;  // the raw id as text, to name a medium without a path in the log
};

// Writes ledger rows into a destination catalog during the copy, logging each medium
// that does not arrive once, with its path or its row id. The caller owns the
// transaction. Raises what the destination raises.
class Recorder {
 public:
  explicit Recorder(client::KxSQLiteDatabase& destination);
  void record(const Entry& entry);

 private:
  lua_State* L_;
  client::Statement insert_;
};

// Records every medium of the organizer catalog that the walk over convertible media
// never reaches (its volume is not a builtin or network one, or its type is no image or
// video), and the source: its absolute path, size, modification time, content digest
// and media count (a file that cannot be read for its digest is recorded without one).
// Raises what either database raises.
void recordMediaOutsideTheWalk(client::KxSQLiteDatabase& source, const std::string& sourcePath, Recorder& recorder,
                               client::KxSQLiteDatabase& destination);

// The media the walk never reaches, classified as recordMediaOutsideTheWalk does, handed
// to fn one by one (for the probe, which tells before a run what will not convert).
void forEachMediumOutsideTheWalk(client::KxSQLiteDatabase& source, const std::function<void(const Entry&)>& fn);

// A per-image step's finding about one image (its id is the medium's).
struct ImageOutcome {
  std::int64_t image = 0;
  Category category = Category::perImageStep;
  std::string path;
  std::string detail;
};
// Moves the images' ledger rows into their new categories. Images the ledger does not
// know (a catalog made without the copy) change nothing. Raises on an SQL error. A
// template over the database type, so that a step holding a database of another kind
// (with the same prepareOrRaise and statement calls) inside its own transaction records
// through it; each outcome is logged at debug level when the database has a script state.
template <class Database = client::KxSQLiteDatabase>
void recordImageOutcomes(Database& destination, const std::vector<ImageOutcome>& outcomes);

// The last step: counts the ledger by category, raises when the counts do not add up to
// the organizer's media count or the arrived ones differ from the images of the catalog,
// and stores the counts. A destination without a source record (no copy ran) raises.
void finishLedger(client::KxSQLiteDatabase& destination);
// finishLedger on the catalog at destinationPath, opened through L, as an upgrade step.
bool finishConversionLedger(lua_State* L, const std::string& sourcePath, const std::string& destinationPath,
                            const std::function<bool(double)>& progress);

template <class Database>
void recordImageOutcomes(Database& destination, const std::vector<ImageOutcome>& outcomes) {
  if (outcomes.empty()) return;
  // The rows lie in the order of the copy's walk, the outcomes come in image order: the
  // rows of every outcome are found first (in the index alone) and rewritten in the order
  // they are stored, so that a large ledger is not read and written at random. The sort
  // is stable: a later outcome for the same row still wins.
  std::vector<std::pair<std::int64_t, std::size_t>> rows;  // ledger row, outcome
  {
    auto find = destination.prepareOrRaise("SELECT id_local FROM KxConversionLedger WHERE medium = ?");
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      find.bindInteger(1, outcomes[i].image);
      while (find.next())
        if (find.columnIsInteger(0)) rows.emplace_back(find.columnInteger(0), i);
      find.rewind();
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto update = destination.prepareOrRaise(
      "UPDATE KxConversionLedger SET category = ?, path = ?, detail = ? WHERE id_local = ?");
  for (const auto& [row, i] : rows) {
    const ImageOutcome& o = outcomes[i];
    if constexpr (requires { destination.state(); })
      client::TnLogger("KxQVLCatalogFileUpgrade").debugf(destination.state(), "ledger:", infoOf(o.category).key, o.path, o.detail);
    const std::vector<kx::Value> values{kx::Value(infoOf(o.category).key), kx::Value(o.path),
                                        o.detail.empty() ? kx::Value() : kx::Value(o.detail), kx::Value(row)};
    if constexpr (requires { update.run(values); }) {
      update.run(values);
    } else {
      struct Resetter {
        decltype(update)& s;
        ~Resetter() { s.reset(); }
      } resetter{update};
      update.bindByPosition(values);
      update.step();
    }
  }
}

}  // namespace varnholt::QVLUpgradeConversionLedger
