#pragma once
// Image records: every convertible medium of the organizer catalog becomes a file record
// (KxLibraryFile) and an image record (Kavro_images) that keeps the medium's id, and
// every video gets its duration (KxVideoInfo).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/client/KxSQLiteDatabase.h"
#include "modules/copy/QVLUpgradeCopyFromQVLFolderIteration.h"

namespace varnholt::QVLUpgradeCopyFromQVLImageIteration {

using QVLUpgradeCopyFromQVLFolderIteration::FolderMap;
using QVLUpgradeCopyFromQVLFolderIteration::NextID;

// Adds a file and an image record for every convertible medium whose folder is in
// `folderMap` and whose extension the host supports, in one transaction, and a
// conversion ledger row for every medium of the organizer catalog in the same one. A
// medium that cannot be converted is skipped and its category recorded (logged once);
// so is one whose path, letter case aside, names a file already added (a duplicate of
// that file's medium). When an image record cannot be written its file record is
// removed again. Raises what the
// walk or the metadata reads raise, after logging it and rolling the transaction back
// (no file or image row remains).
bool migrateImageRecords(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination, const NextID& nextID,
                         const FolderMap& folderMap);

// Records the duration of every video image that has an "xmpDM:Duration" in the source.
// True when the destination holds at least one video, false when it holds none.
// Raises on an SQL error.
bool setVideoDurations(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination, const NextID& nextID);

// Whether the lower-case extension of the path's file name is one the host of L takes
// (its lists are asked once per state).
bool pathHasSupportedTNExtension(lua_State* L, std::string_view path);

// The name fields of a medium's file; nothing when the path does not end in a file
// name after a '/'.
struct FileNameFields {
  std::string idx_filename;
  std::string originalFilename;
  std::string extension;
  std::string baseName;
  std::string lc_idx_filename;
  std::string lc_idx_filenameExtension;
};
std::optional<FileNameFields> fileNameFields(std::string_view path);

// The six parts (year, month, day, hour, minute, second) of a compact date such as
// 20100315T142530, matched whole; nothing for any other text.
std::optional<std::array<std::string, 6>> compactDateParts(std::string_view text);
// The host time of a compact date; nothing when it is not one or names no real time.
std::optional<double> hostTimeOfCompactDate(std::string_view text);
// "%s:%s:%s" of capture time, file name and size, numbers as %.14g; nothing when either number is missing.
std::optional<std::string> importHash(std::optional<double> captureHostTime, std::string_view fileName,
                                      std::optional<double> fileSize);

}  // namespace varnholt::QVLUpgradeCopyFromQVLImageIteration
