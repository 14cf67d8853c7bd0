#pragma once
// The categories of the conversion ledger: what can become of an organizer medium, with
// the key each is stored under (and named by in JSON). The one list of them, for the
// toolkit's ledger and for whoever reads a finished catalog's ledger; it needs nothing
// but the C++ library.
#include <array>
#include <optional>
#include <string_view>

namespace varnholt::QVLUpgradeConversionLedger {

enum class Category {
  image,              // arrived as a photo, its file read
  video,              // arrived as a video, its file read
  fileMissing,        // arrived, but no file was found at its path
  fileUnreadable,     // arrived, but its file could not be read (detail: why)
  removableVolume,    // not converted: on a removable volume (volume: its label)
  otherVolume,        // not converted: on an optical volume or one of unknown kind
  unconvertibleKind,  // not converted: a type the host does not take (detail: the type)
  duplicatePath,      // not converted: its path is another medium's (detail: that medium's id)
  noPath,             // not converted: no file path, no usable id, or no folder for its path
  refused,            // not converted: the host refused its record (detail: the error)
  perImageStep,       // arrived, then dropped by a per-image step (detail: the error)
};

struct CategoryInfo {
  Category category;
  const char* key;  // as stored and in JSON
  bool arrived;     // whether the medium is an image of the new catalog
};

// Every category, in the order in which reports list them.
inline constexpr std::array<CategoryInfo, 11> kCategories = {{
    {Category::image, "image", true},
    {Category::video, "video", true},
    {Category::fileMissing, "fileMissing", true},
    {Category::fileUnreadable, "fileUnreadable", true},
    {Category::removableVolume, "removableVolume", false},
    {Category::otherVolume, "otherVolume", false},
    {Category::unconvertibleKind, "unconvertibleKind", false},
    {Category::duplicatePath, "duplicatePath", false},
    {Category::noPath, "noPath", false},
    {Category::refused, "refused", false},
    {Category::perImageStep, "perImageStep", false},
}};

inline const std::array<CategoryInfo, 11>& categories() { return kCategories; }

inline const CategoryInfo& infoOf(Category category) {
  for (const auto& c : kCategories)
    if (c.category == category) return c;
  return kCategories.front();  // every enumerator is listed
}

inline std::optional<Category> categoryOfKey(std::string_view key) {
  for (const auto& c : kCategories)
    if (key == c.key) return c.category;
  return std::nullopt;
}

}  // namespace varnholt::QVLUpgradeConversionLedger
