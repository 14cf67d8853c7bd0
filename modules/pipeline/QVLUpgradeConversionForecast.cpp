/*
 * Works out from the source catalog how many photos and videos a conversion would bring in, and
 * counts the rest by ledger category. Media outside the walk are counted first, then those the
 * walk skips; the paths it yields go through placementOf, which can still turn some away. Walk
 * order matters, since the first of two clashing paths is the one that arrives.
 */
#include "modules/pipeline/QVLUpgradeConversionForecast.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/KxPlainWork.h"
#include "modules/source/QVLUpgradeConversionLedger.h"
#include "modules/copy/QVLUpgradeCopyFromQVLImageIteration.h"
#include "modules/source/QVLUpgradeCopyFromQVLSharedUtils.h"

namespace varnholt::QVLUpgradeConversionForecast {
namespace {

namespace ledger = QVLUpgradeConversionLedger;
namespace shared = QVLUpgradeCopyFromQVLSharedUtils;
using ledger::Category;
using kx::asciiLower;

// Subtracting addresses gives the index, which holds only while infoOf returns a reference into
// the contiguous array behind categories().
size_t indexOf(Category category) { return static_cast<size_t>(&ledger::infoOf(category) - ledger::categories().data()); }

}  // namespace

std::vector<std::optional<Category>> placementOf(lua_State* L, const std::vector<std::string>& paths) {
  // The folder step places every folder path, another spelling of a placed folder naming
  // that folder; in one folder a name (without letter case) is one file.
  std::unordered_set<std::string> files;  // lower-cased folder and name
  // One entry per path, in input order; an empty entry means the file arrives.
  std::vector<std::optional<Category>> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto folder = shared::FILE_PARENT_FLDR(p);
    auto names = folder ? QVLUpgradeCopyFromQVLImageIteration::fileNameFields(p) : std::nullopt;
    // The first reason that fits wins, and only a path passing the first two checks claims its
    // name. Of two supported paths differing only in ASCII case, the first gets an empty entry and
    // the second duplicatePath.
    if (!names) out.emplace_back(Category::noPath);
    else if (!QVLUpgradeCopyFromQVLImageIteration::pathHasSupportedTNExtension(L, p))
      out.emplace_back(Category::unconvertibleKind);
    else if (!files.insert(asciiLower(*folder) + names->lc_idx_filename).second) out.emplace_back(Category::duplicatePath);
    else out.emplace_back(std::nullopt);
  }
  return out;
}

Forecast conversionForecast(client::KxSQLiteDatabase& source, const QVLUpgradePathMappings::PathMappings& mappings) {
  lua_State* L = source.state();
  // Must outlive the walk below, which is not handed the mappings itself.
  QVLUpgradePathMappings::ScopedPathMappings inEffect(L, mappings);
  Forecast f;
  auto notArriving = [&](Category c) { ++f.notArriving[indexOf(c)]; };
  ledger::forEachMediumOutsideTheWalk(source, [&](const ledger::Entry& e) { notArriving(e.category); });

  struct Walked {
    std::string path;
    bool video = false;
  };
  std::vector<Walked> walked;
  shared::WalkSkips skips;
  skips.withoutPathOrID = [&](const kx::Value&, const std::optional<std::string>&) { notArriving(Category::noPath); };
  skips.duplicatePath = [&](std::int64_t, const std::string&, std::int64_t) { notArriving(Category::duplicatePath); };
  shared::iterateQVLImageAndVideos(source, [&](const shared::MediaRow& m) {
    walked.push_back({m.path, asciiLower(m.mime_type).rfind("video/", 0) == 0});
  }, &skips);

  std::vector<std::string> paths;
  paths.reserve(walked.size());
  for (const auto& m : walked) paths.push_back(m.path);
  const auto placement = placementOf(L, paths);
  // Relies on placement[i] belonging to walked[i].
  for (size_t i = 0; i < walked.size(); ++i) {
    if (placement[i]) {
      notArriving(*placement[i]);
      continue;
    }
    ++f.arrive;
    ++(walked[i].video ? f.videos : f.photos);
  }
  // Counted over the whole table, independently of the tallies above.
  auto count = source.firstRow("SELECT count( * ) FROM media_table");
  f.media = count ? count->at(0).toInteger().value_or(0) : 0;
  return f;
}

}  // namespace varnholt::QVLUpgradeConversionForecast
