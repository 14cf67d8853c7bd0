#pragma once
// Turns per-image functions into an upgrade step over every image of a host catalog,
// through the host's store and image entities, in one write transaction named
// "runFuncsOnLibImgs" with a savepoint per batch of 10 images, with progress and
// cancellation. Logs on "KxQVLCatalogFileUpgrade".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/client/KxLibraryImage.h"
#include "modules/client/TnLogger.h"

namespace varnholt::QVLUpgradeMakeRunOnLibImages {

inline constexpr const char* kLogChannel = "KxQVLCatalogFileUpgrade";
inline constexpr const char* kTransactionName = "runFuncsOnLibImgs";
inline constexpr std::int64_t kBatchSize = 10;
// How many positions ahead of the walk a read-ahead hears of an id.
inline constexpr std::int64_t kReadAheadPositions = 2 * kBatchSize;

// The completed fraction in, true to go on out. An empty function counts as "go on".
using Progress = std::function<bool(double)>;

// A per-image function: the image and the runner's further arguments. Its result is not
// used; it fails only by raising.
template <class... Args>
using PerImageFunction = std::function<void(client::KxLibraryImage&, Args&...)>;

// Told of the id at position i + kReadAheadPositions before position i runs (and of the
// first ones before the walk), inside the walk's transaction, so that a step can start
// slow reads early; it must not write. An id may have gone by the time its turn comes.
using ReadAhead = std::function<void(client::KxStoreSession&, std::int64_t id)>;

// The walk itself, through the host services of L: applies `composite` to every image
// of the catalog (ids from "SELECT id_local FROM Kavro_images", read once in a read-only
// session), one savepoint per 10 positions, calling progress with i / N before position
// i. Returns true unless an id failed to load (warning logged, image skipped); true also
// for no images and for a walk that progress stopped. Raises what composite raises (the
// very exception): its batch is rolled back, the batches before it are committed and the
// store closed first. Raises what opening the catalog raises.
bool runOnLibImgs(lua_State* L, const std::function<void(client::KxLibraryImage&)>& composite,
                  const Progress& progress, const std::string& catalogPath, const ReadAhead& readAhead = {});

// The runner of makeRunFuncsOnLibImgs: runner(L, progress, catalogPath, args...) hands
// args to every function after the image. Keeps nothing between calls but its functions.
template <class... Args>
class RunFuncsOnLibImgs {
 public:
  explicit RunFuncsOnLibImgs(std::vector<PerImageFunction<Args...>> funcs) : funcs_(std::move(funcs)) {}

  // The walk's read-ahead (none by default).
  RunFuncsOnLibImgs& withReadAhead(ReadAhead readAhead) {
    readAhead_ = std::move(readAhead);
    return *this;
  }

  bool operator()(lua_State* L, const Progress& progress, const std::string& catalogPath, Args&... args) const {
    auto composite = [&](client::KxLibraryImage& image) {
      // Every function runs on every image unless one raises.
      for (const auto& func : funcs_) {
        try {
          func(image, args...);
        } catch (const std::exception& e) {
          client::TnLogger(kLogChannel).warn(L, "runFuncsOnLibImgs failed for id", image.id(), e.what());
          throw;
        }
      }
      return true;
    };
    return runOnLibImgs(L, composite, progress, catalogPath, readAhead_);
  }

 private:
  std::vector<PerImageFunction<Args...>> funcs_;
  ReadAhead readAhead_;
};

// Validates the functions in order: raises ScriptError "no funcs passed in" for none and
// "makeRunFuncsOnLibImgs passed wrong type nil" for the first empty one.
template <class... Args>
RunFuncsOnLibImgs<Args...> makeRunFuncsOnLibImgs(std::vector<PerImageFunction<Args...>> funcs) {
  if (funcs.empty()) throw client::ScriptError("no funcs passed in");
  for (const auto& func : funcs) {
    if (!func) throw client::ScriptError("makeRunFuncsOnLibImgs passed wrong type nil");
  }
  return RunFuncsOnLibImgs<Args...>(std::move(funcs));
}

}  // namespace varnholt::QVLUpgradeMakeRunOnLibImages
