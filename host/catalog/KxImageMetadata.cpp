#include "host/catalog/KxImageMetadata.h"

#include <regex>

#include "host/catalog/KxHarvestedMetadata.h"
#include "kernel/tamsil/KxUnicode.h"

namespace varnholt::host::KxImageMetadata {
namespace {

struct IptcField {
  const char* column;
  const char* key;
  bool isList = false;  // an array of which every item counts (a language alternative is no list)
};
// KxLibraryIPTC's columns, in the order of the statement below, and the XMP they come from.
constexpr IptcField kIptcFields[] = {
    {"caption", "Xmp.dc.description"},
    {"copyright", "Xmp.dc.rights"},
    {"creator", "Xmp.dc.creator", true},
    {"headline", "Xmp.photoshop.Headline"},
    {"title", "Xmp.dc.title"},
    {"city", "Xmp.photoshop.City"},
    {"country", "Xmp.photoshop.Country"},
    {"location", "Xmp.iptc.Location"},
    {"state", "Xmp.photoshop.State"},
    {"jobIdentifier", "Xmp.photoshop.TransmissionReference"},
    {"instructions", "Xmp.photoshop.Instructions"},
};

// "2009-06-01T12:30:00" from an XMP date with or without seconds, fraction and zone (the
// camera's clock time: the zone is not applied), or of a day alone (its midnight);
// nothing for any other text.
std::optional<std::string> captureTimeText(const std::optional<std::string>& xmpDate) {
  if (!xmpDate) return std::nullopt;
  static const std::regex kDate(R"(^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}))?|$))");
  std::smatch m;
  if (!std::regex_search(*xmpDate, m, kDate) || m[1].str() == "0000") return std::nullopt;
  if (!m[4].matched) return m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T00:00:00";
  return m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T" + m[4].str() + ":" + m[5].str() + ":" +
         (m[6].matched ? m[6].str() : std::string("00"));
}

// The original capture time, in the order the photo metadata guidelines give it (EXIF's,
// which the file reader put in exif:DateTimeOriginal; the XMP's photoshop:DateCreated;
// IPTC's, which the reader put there when the XMP had none); the digitized time only
// when the file has no original one.
std::optional<std::string> captureTimeOf(const KxMetadata& metadata) {
  for (const char* key : {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated", "Xmp.xmp.CreateDate"}) {
    if (auto text = captureTimeText(metadata.property(key))) return text;
  }
  return std::nullopt;
}

// A field's text: every item of a list (several creators) kept, one per "; ", without the
// blanks that pad fixed-size fields at their ends; nothing for text that is only blanks.
std::optional<std::string> fieldText(const KxMetadata& metadata, const IptcField& field) {
  std::vector<std::string> items;
  if (field.isList) {
    items = metadata.propertyItems(field.key);
  } else if (auto one = metadata.property(field.key)) {
    items.push_back(std::move(*one));
  }
  std::string text;
  for (const auto& item : items) {
    const size_t end = item.find_last_not_of(std::string_view(" \t\r\n\0", 5));
    if (end == std::string::npos) continue;
    if (!text.empty()) text += "; ";
    text.append(item, 0, end + 1);
  }
  if (text.empty()) return std::nullopt;
  return text;
}

bool isValidUTF8(const std::string& text) {
  int err = 0;
  tamsil::UTF8ToUTF16(text, &err);
  return err == 0;
}

}  // namespace

void initializeMetadataForImage(KxLibraryImage& image, const KxMetadata& metadata,
                                const std::optional<KxImageIO::AdditionalInfo>& additionalInfo) {
  const std::string imageText = "image " + std::to_string(image.id());
  if (metadata.defect()) throw ScriptError(*metadata.defect());

  std::optional<KxMetadata> withFile;
  if (additionalInfo) {
    withFile = metadata;
    if (additionalInfo->width > 0 && additionalInfo->height > 0) {
      withFile->setProperty("Xmp.tiff.ImageWidth", std::to_string(additionalInfo->width));
      withFile->setProperty("Xmp.tiff.ImageLength", std::to_string(additionalInfo->height));
    }
    if (auto exif = KxImageIO::exifOrientationForCode(additionalInfo->orientation)) {
      withFile->setProperty("Xmp.tiff.Orientation", std::to_string(*exif));
    }
  }
  const KxMetadata& applied = withFile ? *withFile : metadata;
  const std::string& packet = applied.serialize();
  if (!isValidUTF8(packet)) throw ScriptError("the metadata of " + imageText + " is not valid UTF-8 text");

  KxStoreSession& catalog = image.catalog();
  std::vector<Value> iptc{catalog.nextLocalID(), image.id()};
  for (const auto& field : kIptcFields) {
    iptc.push_back(applied.isEmpty() ? Value() : Value(fieldText(applied, field)));
  }
  catalog.run(R"SQL(INSERT INTO KxLibraryIPTC ( id_local, image, caption, copyright, creator, headline, title,
      city, country, location, state, jobIdentifier, instructions ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )
      ON CONFLICT ( image ) DO UPDATE SET caption = excluded.caption, copyright = excluded.copyright,
      creator = excluded.creator, headline = excluded.headline, title = excluded.title, city = excluded.city,
      country = excluded.country, location = excluded.location, state = excluded.state,
      jobIdentifier = excluded.jobIdentifier, instructions = excluded.instructions)SQL",
              iptc);

  Value fileFormat, orientation, dimensions;
  bool isRaw = false;
  if (additionalInfo) {
    fileFormat = additionalInfo->fileFormat;
    orientation = additionalInfo->orientation;
    if (additionalInfo->width > 0 && additionalInfo->height > 0) {
      dimensions = std::to_string(additionalInfo->width) + "x" + std::to_string(additionalInfo->height);
    }
    isRaw = additionalInfo->fileFormat == "RAW" || additionalInfo->fileFormat == "DNG";
  }
  catalog.run(R"SQL(INSERT INTO Kavro_AdditionalMetadata ( id_local, image, xmp, fileFormat, orientation,
      dimensions, isRawFile ) VALUES ( ?, ?, ?, ?, ?, ?, ? )
      ON CONFLICT ( image ) DO UPDATE SET xmp = excluded.xmp, fileFormat = excluded.fileFormat,
      orientation = excluded.orientation, dimensions = excluded.dimensions, isRawFile = excluded.isRawFile)SQL",
              {catalog.nextLocalID(), image.id(), packet, fileFormat, orientation, dimensions, isRaw});
  KxHarvestedMetadata::notePacketWritten(image.id(), packet, applied);

  if (!additionalInfo) return;
  Value width, height;
  if (additionalInfo->width > 0 && additionalInfo->height > 0) {
    width = additionalInfo->width;
    height = additionalInfo->height;
  }
  Value rating;
  if (auto r = applied.property("Xmp.xmp.Rating")) {
    if (auto n = Value(*r).toNumber(); n && *n >= -1 && *n <= 5) rating = *n;
  }
  auto captured = captureTimeOf(applied);
  catalog.run(R"SQL(UPDATE Kavro_images SET orientation = ?, fileWidth = COALESCE( ?, fileWidth ),
      fileHeight = COALESCE( ?, fileHeight ), rating = COALESCE( rating, ? ),
      captureTime = COALESCE( captureTime, ? ) WHERE id_local = ?)SQL",
              {additionalInfo->orientation, width, height, rating, Value(captured), image.id()});
}

}  // namespace varnholt::host::KxImageMetadata
