#pragma once
// The host's one door to the image-metadata library: XMP data sets and what an image
// file says about itself. Nothing of the library crosses this header; its errors become
// ScriptError naming the file. Data read from files is distrusted: damaged files give
// errors, never crashes. Every function may be called from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::host::KxExiv2 {

// Sets the XMP toolkit up (with a lock, so later parses on several threads are safe).
// Runs once per process; called when the host library loads and again, harmlessly, by
// every function below.
void initialize();

struct FileInfo;
FileInfo readFile(const std::string& path, bool wantMetadata);
FileInfo readBlocks(const std::string& path, std::string_view exif, std::string_view xmp, bool wantMetadata);

// An XMP data set. Keys are "Xmp.<prefix>.<Property>" (for example "Xmp.exif.GPSLatitude");
// a key with an unknown prefix raises ScriptError. Copies are deep.
class XmpDocument {
 public:
  XmpDocument();
  ~XmpDocument();
  XmpDocument(const XmpDocument& other);
  XmpDocument& operator=(const XmpDocument& other);
  XmpDocument(XmpDocument&& other) noexcept;
  XmpDocument& operator=(XmpDocument&& other) noexcept;

  // Parses an XMP packet; "" gives an empty set. Raises ScriptError "bad XMP: ..." when
  // the packet is not XMP.
  static XmpDocument parse(std::string_view packet);

  // An XMP packet (with its wrapper) that parse() reads back to the same set; for an empty
  // set, an empty packet (wrapper and an empty RDF element). U+FFFE and U+FFFF, which XML
  // cannot hold, are written as U+FFFD. Raises ScriptError when the set cannot be written.
  std::string serialize() const;

  bool empty() const;
  size_t size() const;
  // Whether parse(serialize()) is sure to give back this very set, value for value. False
  // where the writer changes or drops values (control characters, empty items, U+FFFE and
  // U+FFFF written as U+FFFD), and for anything but plain texts, arrays
  // and language alternatives: it answers for the cases it knows, never guesses.
  bool readsBackAsWritten() const;
  std::vector<std::string> keys() const;

  // A simple property's text; the default-language text of a language alternative; the
  // first item of an array. Nothing when absent.
  std::optional<std::string> text(std::string_view key) const;
  // text() of each key, in one pass over the set; keys in the form "Xmp.<prefix>.<Property>"
  // with a registered prefix, as the set spells them.
  std::vector<std::optional<std::string>> texts(const std::vector<std::string_view>& keys) const;
  // Every item of an array property (one item for a simple one); empty when absent.
  std::vector<std::string> items(std::string_view key) const;

  // Replaces the property with a simple text value (or, for properties the library knows
  // as arrays or language alternatives, a one-item value of that kind).
  void setText(std::string_view key, std::string_view value);
  // Replaces the property with an unordered array of the items.
  void setBag(std::string_view key, const std::vector<std::string>& items);
  void erase(std::string_view key);
  // Copies every property of `other` over this one (properties of the same key replaced).
  void overlay(const XmpDocument& other);

 private:
  friend FileInfo readFile(const std::string& path, bool wantMetadata);
  friend FileInfo readBlocks(const std::string& path, std::string_view exif, std::string_view xmp, bool wantMetadata);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The packet that serialize() gives for an empty set.
const std::string& emptyPacket();

// What an image file says about itself.
struct FileInfo {
  std::string mimeType;               // the library's type name, "image/jpeg" ...
  std::int64_t pixelWidth = 0;        // 0 when the file does not say
  std::int64_t pixelHeight = 0;
  std::optional<int> exifOrientation; // 1 to 8 as stored; nothing when absent or out of range
  bool hasExif = false;               // whether the file holds EXIF data the library read
  // Its EXIF and IPTC turned into XMP, with the file's own XMP over them (filled only
  // when metadata was asked for). What the library's conversion leaves out is added:
  // the original capture time as exif:DateTimeOriginal (from EXIF DateTimeOriginal with
  // its sub-seconds and offset, which win over the XMP's; else IPTC DateCreated and
  // TimeCreated as photoshop:DateCreated when the XMP has none), the ISO a maker's block
  // holds when EXIF has none, and the lens model as exifEX:LensModel.
  XmpDocument metadata;
  // Why the file's own XMP packet could not be read, when it could not (the rest of the
  // file was read).
  std::optional<std::string> xmpDefect;
};

// Reads the file's metadata (not its pixels). Raises ScriptError naming the file when it is
// no regular file, is empty, is of no known image type or is damaged.
FileInfo readFile(const std::string& path, bool wantMetadata);

// Reads metadata blocks that another library took out of the file at `path` (a HEIF
// file's): `exif` from its TIFF header on and `xmp` a packet, either possibly empty. Gives
// what readFile gives for a file holding those blocks, without a size or type (those are
// the caller's). A damaged EXIF block is logged and left out; a damaged packet is the
// result's xmpDefect.
FileInfo readBlocks(const std::string& path, std::string_view exif, std::string_view xmp, bool wantMetadata);

}  // namespace varnholt::host::KxExiv2
