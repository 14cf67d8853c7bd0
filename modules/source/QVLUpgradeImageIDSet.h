#pragma once
// The id_local values of a destination's Kavro_images, as the copy and fix-up steps ask
// whether an organizer medium became an image. Kept as one sorted array: eight bytes an
// image, where a hash set of a million images would hold some fifty megabytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "modules/client/KxSQLiteDatabase.h"

namespace varnholt::QVLUpgradeImageIDSet {

class ImageIDSet {
 public:
  ImageIDSet() = default;
  ImageIDSet(std::initializer_list<std::int64_t> ids) : ids_(ids) { normalise(); }
  explicit ImageIDSet(std::vector<std::int64_t> ids) : ids_(std::move(ids)) { normalise(); }

  std::size_t count(std::int64_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id) ? 1 : 0; }
  std::size_t size() const { return ids_.size(); }

 private:
  void normalise() {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    ids_.shrink_to_fit();
  }

  std::vector<std::int64_t> ids_;
};

// Every image of `destination` (integer ids only: no other can be an organizer medium's).
// Raises SQL errors. A template over the database type, so that a step still holding a
// database of another kind (one with the same prepareOrRaise/next/column calls) reads it too.
template <class Database = client::KxSQLiteDatabase>
ImageIDSet readImageIDSet(Database& destination) {
  std::vector<std::int64_t> ids;
  auto statement = destination.prepareOrRaise("SELECT id_local FROM Kavro_images ORDER BY id_local");
  while (statement.next())
    if (statement.columnIsInteger(0)) ids.push_back(statement.columnInteger(0));
  return ImageIDSet(std::move(ids));
}

}  // namespace varnholt::QVLUpgradeImageIDSet
