/*
 * Writes an image's default develop settings in one of two ways: a new image gets its row inserted
 * or overwritten in full, while a known image only has an existing row updated.
 */
#include "host/catalog/KxLibraryCameraRawSettings.h"

#include <sqlite3.h>

namespace varnholt::host::KxLibraryCameraRawSettings {

void resetImageSettings(KxLibraryImage& image, const ResetOptions& options) {
  KxStoreSession& catalog = image.catalog();
  if (options.isNewImage) {
    // On conflict the existing row keeps its id_local, so the freshly drawn number goes unused.
    catalog.run(R"SQL(INSERT INTO Kavro_developSettings ( id_local, image ) VALUES ( ?, ? )
        ON CONFLICT ( image ) DO UPDATE SET processVersion = '1.0', whiteBalance = 'As Shot',
        temperature = NULL, tint = NULL, exposure = 0, contrast = 0, highlights = 0, shadows = 0,
        saturation = 0, sharpness = 25, cropTop = 0, cropLeft = 0, cropBottom = 1, cropRight = 1,
        cropAngle = 0, hasDevelopAdjustments = 0, settingsText = NULL)SQL",
                {catalog.nextLocalID(), image.id()});
    return;
  }
  // The crop columns and processVersion are not set here, so they keep their values.
  catalog.run(R"SQL(UPDATE Kavro_developSettings SET whiteBalance = 'As Shot', temperature = NULL, tint = NULL,
      exposure = 0, contrast = 0, highlights = 0, shadows = 0, saturation = 0, sharpness = 25,
      hasDevelopAdjustments = 0, settingsText = NULL WHERE image = ?)SQL",
              {image.id()});
  // SQLite counts matched rows even when their values stay the same, so zero means no row exists.
  // Read it before another statement changes the count.
  if (sqlite3_changes(catalog.db().handle()) == 0) {
    throw ScriptError("image " + std::to_string(image.id()) + " has no develop settings to reset");
  }
}

}  // namespace varnholt::host::KxLibraryCameraRawSettings
