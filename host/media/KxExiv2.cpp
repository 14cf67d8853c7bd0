#include "host/media/KxExiv2.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "host/files/KxPlatformFiles.h"
#include "host/media/KxExiv2Files.h"
#include "host/script/ScriptError.h"
#include "host/app/TnLogger.h"

namespace varnholt::host::KxExiv2 {
namespace {

// The library's own complaints about odd files go to our log rather than to stderr.
void logHandler(int level, const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Callers report what a failed read means; the library's own words are detail.
  TnLogger("KxExiv2").debugf(logLevelName(level >= Exiv2::LogMsg::error ? LogLevel::error : LogLevel::warn), text);
}

// Held around every use of the XMP toolkit: its parser and writer share tables of
// namespaces and prefixes, which a parse on one thread changes under a write on another
// (a packet then came out with a prefix it never declared). Recursive: the library takes
// it again, through lockUnlock, while it registers a namespace inside a write.
std::recursive_mutex& xmpToolkitMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
using ToolkitLock = std::lock_guard<std::recursive_mutex>;

void lockUnlock(void* data, bool lock) {
  auto* mutex = static_cast<std::recursive_mutex*>(data);
  if (lock) mutex->lock();
  else mutex->unlock();
}

// At library load: the process is still on one thread.
[[maybe_unused]] const bool kInitializedAtLoad = (initialize(), true);

// The begin attribute holds a UTF-8 byte order mark. parse() compares against this text byte for
// byte, so a packet that differs even in spacing goes through the parser instead.
const char kEmptyPacket[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

std::string errorText(const std::exception& e) { return e.what(); }

// Exiv2 throws for a malformed key or an unregistered prefix; rethrowing as ScriptError keeps the
// library's exception type from reaching callers.
Exiv2::XmpKey makeKey(std::string_view key) {
  try {
    return Exiv2::XmpKey(std::string(key));
  } catch (const Exiv2::Error& e) {
    throw ScriptError("bad XMP key " + std::string(key) + ": " + errorText(e));
  }
}

}  // namespace

void initialize() {
  static std::once_flag once;
  // A thread that arrives while another is still inside call_once waits, so none returns before
  // the lock callback is in place.
  std::call_once(once, [] {
    Exiv2::LogMsg::setHandler(logHandler);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::XmpParser::initialize(lockUnlock, &xmpToolkitMutex());
  });
}

const std::string& emptyPacket() {
  static const std::string packet = kEmptyPacket;
  return packet;
}

namespace {

// Whether U+FFFE or U+FFFF, which no XML parser takes, starts at `at` of UTF-8 `text`.
bool isNoncharacterAt(std::string_view text, size_t at) {
  // The two sequences are EF BF BE and EF BF BF; masking the last bit of the third byte matches
  // both with one comparison.
  return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xEF &&
         static_cast<unsigned char>(text[at + 1]) == 0xBF && (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE;
}

}  // namespace

struct XmpDocument::Impl {
  Exiv2::XmpData data;
};

XmpDocument::XmpDocument() : impl_(std::make_unique<Impl>()) {}
XmpDocument::~XmpDocument() = default;
XmpDocument::XmpDocument(const XmpDocument& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
XmpDocument& XmpDocument::operator=(const XmpDocument& other) {
  // The copy is complete before the old Impl is released, so a copy that throws leaves this
  // document unchanged.
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
// The source is left with a null impl_, which the other methods dereference: a moved-from document
// may only be destroyed or assigned to.
XmpDocument::XmpDocument(XmpDocument&& other) noexcept : impl_(std::move(other.impl_)) {}
XmpDocument& XmpDocument::operator=(XmpDocument&& other) noexcept {
  impl_ = std::move(other.impl_);
  return *this;
}

XmpDocument XmpDocument::parse(std::string_view packet) {
  initialize();
  XmpDocument doc;
  // The packet this host writes for no properties holds none: not worth the parser.
  if (packet.empty() || packet == emptyPacket()) return doc;
  int rc = 0;
  try {
    ToolkitLock lock(xmpToolkitMutex());
    rc = Exiv2::XmpParser::decode(doc.impl_->data, std::string(packet));
  } catch (const Exiv2::Error& e) {
    throw ScriptError("bad XMP: " + errorText(e));
  }
  if (rc != 0) throw ScriptError("bad XMP: the packet could not be parsed (code " + std::to_string(rc) + ")");
  return doc;
}

std::string XmpDocument::serialize() const {
  initialize();
  if (impl_->data.empty()) return emptyPacket();
  std::string packet;
  int rc = 0;
  try {
    ToolkitLock lock(xmpToolkitMutex());
    rc = Exiv2::XmpParser::encode(packet, impl_->data, Exiv2::XmpParser::useCompactFormat);
  } catch (const Exiv2::Error& e) {
    throw ScriptError("cannot write XMP: " + errorText(e));
  }
  if (rc != 0) throw ScriptError("cannot write XMP (code " + std::to_string(rc) + ")");
  // U+FFFE and U+FFFF (from a file's EXIF or IPTC text) are no XML characters: the parser
  // would refuse the whole packet, and its image with it. Each becomes U+FFFD, byte for
  // byte in place, since no other UTF-8 sequence contains them.
  for (size_t at = packet.find('\xEF'); at != std::string::npos; at = packet.find('\xEF', at + 1)) {
    if (isNoncharacterAt(packet, at)) packet[at + 2] = '\xBD';
  }
  return packet;
}

bool XmpDocument::empty() const { return impl_->data.empty(); }

namespace {

// Text the XMP writer puts out as it is and the parser reads back as it was.
bool isPlainText(const std::string& text) {
  // Empty text counts as not plain, which makes an empty array item or language text fail the
  // whole check in readsBackAsWritten().
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    if (isNoncharacterAt(text, i)) return false;  // serialize() changes it
  }
  return true;
}

}  // namespace

// Stops at the first datum it cannot vouch for; an empty set passes.
bool XmpDocument::readsBackAsWritten() const {
  for (const auto& datum : impl_->data) {
    const Exiv2::Value& value = datum.value();
    switch (value.typeId()) {
      case Exiv2::langAlt: {
        const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&value);
        if (!alt || alt->value_.empty()) return false;
        for (const auto& [lang, text] : alt->value_) {
          if (!isPlainText(lang) || !isPlainText(text)) return false;
        }
        break;
      }
      case Exiv2::xmpText: {
        // A struct or array container is a text too, an empty one: not a plain value.
        const auto* plain = dynamic_cast<const Exiv2::XmpTextValue*>(&value);
        if (!plain || plain->xmpArrayType() != Exiv2::XmpValue::xaNone ||
            plain->xmpStruct() != Exiv2::XmpValue::xsNone || !isPlainText(plain->toString()))
          return false;
        break;
      }
      case Exiv2::xmpBag:
      case Exiv2::xmpSeq:
      case Exiv2::xmpAlt: {
        if (value.count() == 0) return false;
        for (long i = 0; i < value.count(); ++i) {
          if (!isPlainText(value.toString(i))) return false;
        }
        break;
      }
      default:
        return false;
    }
    // Qualifiers and struct fields live in keys with a path: left to the parser.
    const std::string key = datum.key();
    // A key such as "Xmp.xmpMM.History[1]/stEvt:action" is refused at its '['.
    if (key.find_first_of("[/?@") != std::string::npos) return false;
  }
  return true;
}
// Counts stored data, so a struct field held under its own path key adds one.
size_t XmpDocument::size() const { return static_cast<size_t>(impl_->data.count()); }

std::vector<std::string> XmpDocument::keys() const {
  std::vector<std::string> out;
  for (const auto& datum : impl_->data) out.push_back(datum.key());
  return out;
}

namespace {

// A language alternative answers with "x-default", or else with the entry that sorts first in its
// map. An array or simple value answers with item 0.
std::optional<std::string> textOf(const Exiv2::Value& value) {
  if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&value)) {
    auto def = alt->value_.find("x-default");
    if (def != alt->value_.end()) return def->second;
    if (alt->value_.empty()) return std::nullopt;
    return alt->value_.begin()->second;
  }
  if (value.count() == 0) return std::nullopt;
  return value.toString(0);
}

}  // namespace

// The key is checked before the search, so a bad one raises ScriptError rather than reading as
// absent.
std::optional<std::string> XmpDocument::text(std::string_view key) const {
  auto found = impl_->data.findKey(makeKey(key));
  if (found == impl_->data.end()) return std::nullopt;
  return textOf(found->value());
}

std::vector<std::optional<std::string>> XmpDocument::texts(const std::vector<std::string_view>& keys) const {
  std::vector<std::optional<std::string>> out(keys.size());
  // A separate flag is needed because the first datum may itself yield no text; testing out[i]
  // would then let a later duplicate answer. A key listed twice gets its answer in both places.
  std::vector<bool> seen(keys.size());
  for (const auto& datum : impl_->data) {
    const std::string key = datum.key();
    for (size_t i = 0; i < keys.size(); ++i) {
      // The first datum of a key answers, as findKey finds it.
      if (!seen[i] && key == keys[i]) {
        seen[i] = true;
        out[i] = textOf(datum.value());
      }
    }
  }
  return out;
}

std::vector<std::string> XmpDocument::items(std::string_view key) const {
  std::vector<std::string> out;
  auto found = impl_->data.findKey(makeKey(key));
  if (found == impl_->data.end()) return out;
  const Exiv2::Value& value = found->value();
  if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&value)) {
    // The language codes are dropped, and the texts come in the map's order.
    for (const auto& [lang, text] : alt->value_) out.push_back(text);
    return out;
  }
  for (long i = 0; i < value.count(); ++i) out.push_back(value.toString(i));
  return out;
}

void XmpDocument::setText(std::string_view key, std::string_view value) {
  Exiv2::XmpKey k = makeKey(key);
  // makeKey() has already run, so a bad key throws before anything is removed. Erasing makes
  // operator[] start from a fresh datum, whose value type the library picks from the property; an
  // old array would otherwise take the text as a further item.
  erase(key);
  try {
    impl_->data[k.key()] = std::string(value);
  } catch (const Exiv2::Error& e) {
    throw ScriptError("cannot set XMP property " + std::string(key) + ": " + errorText(e));
  }
}

void XmpDocument::setBag(std::string_view key, const std::vector<std::string>& items) {
  Exiv2::XmpKey k = makeKey(key);
  erase(key);
  // An empty list therefore removes the property and stores no empty array, which
  // readsBackAsWritten() would reject.
  if (items.empty()) return;
  Exiv2::XmpArrayValue bag(Exiv2::xmpBag);
  // Each read() appends one item to the array.
  for (const auto& item : items) bag.read(item);
  impl_->data.add(k, &bag);
}

void XmpDocument::erase(std::string_view key) {
  Exiv2::XmpKey k = makeKey(key);
  // The same key can be stored more than once, so the search repeats until none is left. It starts
  // anew each time because erasing invalidates the iterator.
  for (auto it = impl_->data.findKey(k); it != impl_->data.end(); it = impl_->data.findKey(k)) {
    impl_->data.erase(it);
  }
}

void XmpDocument::overlay(const XmpDocument& other) {
  // Removal and adding are separate passes: in a single pass, a key that `other` holds twice would
  // remove its own first copy. `other` must be a different document, since this loop erases while
  // iterating over it.
  for (const auto& datum : other.impl_->data) {
    auto found = impl_->data.findKey(Exiv2::XmpKey(datum.key()));
    if (found != impl_->data.end()) impl_->data.erase(found);
  }
  for (const auto& datum : other.impl_->data) impl_->data.add(datum);
}

namespace {

// EXIF takes precedence, and XMP is consulted only when EXIF has no value. An unusable EXIF value
// does not fall back: 9 in EXIF with 6 in XMP gives nothing.
std::optional<int> orientationIn(const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp) {
  std::string text;
  auto e = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (e != exif.end() && e->count() > 0) {
    text = e->toString(0);
  } else {
    auto x = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (x == xmp.end() || x->count() == 0) return std::nullopt;
    text = x->toString(0);
  }
  try {
    size_t used = 0;
    int value = std::stoi(text, &used);
    // stoi stops at the first non-digit, so "6abc" parses as 6 with one character used and is
    // refused here. Text without a number, or too large for int, throws instead.
    if (used != text.size() || value < 1 || value > 8) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

namespace {

// The text of the first datum of `key` in `exif`, without the blanks and NULs fixed-size
// fields are padded with; nothing when absent, empty or unknown to the library.
std::optional<std::string> exifText(const Exiv2::ExifData& exif, const Exiv2::ExifKey& key) {
  auto found = exif.findKey(key);
  if (found == exif.end() || found->count() == 0) return std::nullopt;
  std::string text = found->toString();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}
std::optional<std::string> exifText(const Exiv2::ExifData& exif, const char* key) {
  try {
    return exifText(exif, Exiv2::ExifKey(key));
  } catch (const Exiv2::Error&) {
    return std::nullopt;  // a key this version of the library does not know
  }
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2003-12-14T12:01:44" from EXIF's "2003:12:14 12:01:44"; nothing for a blank, zero or
// malformed date.
std::optional<std::string> isoOfExifDate(const std::string& text) {
  if (text.size() < 19) return std::nullopt;
  const std::string_view t(text);
  for (size_t at : {0u, 5u, 8u, 11u, 14u, 17u}) {
    if (!allDigits(t.substr(at, at == 0 ? 4 : 2))) return std::nullopt;
  }
  if ((t[4] != ':' && t[4] != '-') || t[7] != t[4] || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
  const int hour = std::stoi(text.substr(11, 2)), minute = std::stoi(text.substr(14, 2));
  const int second = std::stoi(text.substr(17, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return text.substr(0, 4) + "-" + text.substr(5, 2) + "-" + text.substr(8, 2) + "T" + text.substr(11, 8);
}

// "+01:00" as EXIF's offset tags and IPTC's time zones give it; nothing for anything else.
std::optional<std::string> zoneText(std::string_view text) {
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' || !allDigits(text.substr(1, 2)) ||
      !allDigits(text.substr(4, 2)))
    return std::nullopt;
  return std::string(text);
}

// EXIF's original time with its sub-seconds and offset, as XMP writes dates.
std::optional<std::string> exifOriginalTime(const Exiv2::ExifData& exif) {
  auto date = exifText(exif, "Exif.Photo.DateTimeOriginal");
  std::optional<std::string> iso = date ? isoOfExifDate(*date) : std::nullopt;
  if (!iso) {
    date = exifText(exif, "Exif.Image.DateTimeOriginal");  // TIFF/EP raw files keep it in IFD0
    iso = date ? isoOfExifDate(*date) : std::nullopt;
  }
  if (!iso) return std::nullopt;
  if (auto sub = exifText(exif, "Exif.Photo.SubSecTimeOriginal")) {
    std::string digits = *sub;
    while (!digits.empty() && digits.front() == ' ') digits.erase(0, 1);
    if (allDigits(digits) && digits.size() <= 9) *iso += "." + digits;
  }
  // OffsetTimeOriginal (0x9011), by number: older library versions have no name for it.
  if (auto zone = exifText(exif, Exiv2::ExifKey(0x9011, "Photo"))) {
    if (auto z = zoneText(*zone)) *iso += *z;
  }
  return iso;
}

// IPTC DateCreated with TimeCreated, as XMP writes dates ("2004-06-21T23:37:53+00:00";
// the date alone when there is no time).
std::optional<std::string> iptcCreatedTime(const Exiv2::IptcData& iptc) {
  auto date = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.DateCreated"));
  if (date == iptc.end() || date->count() == 0) return std::nullopt;
  const std::string d = date->toString();  // "2004-06-21"
  if (d.size() != 10 || !allDigits(d.substr(0, 4)) || d[4] != '-' || !allDigits(d.substr(5, 2)) || d[7] != '-' ||
      !allDigits(d.substr(8, 2)) || d.substr(0, 4) == "0000")
    return std::nullopt;
  auto time = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.TimeCreated"));
  if (time == iptc.end() || time->count() == 0) return d;
  const std::string t = time->toString();  // "23:37:53+00:00"
  if (t.size() < 8 || !allDigits(t.substr(0, 2)) || t[2] != ':' || !allDigits(t.substr(3, 2)) || t[5] != ':' ||
      !allDigits(t.substr(6, 2)))
    return d;
  std::string out = d + "T" + t.substr(0, 8);
  if (auto z = zoneText(std::string_view(t).substr(8))) out += *z;
  return out;
}

bool hasXmp(const Exiv2::XmpData& xmp, const char* key) {
  auto found = xmp.findKey(Exiv2::XmpKey(key));
  return found != xmp.end() && found->count() > 0 && !found->toString().empty();
}

void setXmp(Exiv2::XmpData& xmp, const char* key, const std::string& value) {
  const Exiv2::XmpKey k(key);
  for (auto it = xmp.findKey(k); it != xmp.end(); it = xmp.findKey(k)) xmp.erase(it);
  xmp[key] = value;
}

// Lens models where EXIF and the makers' blocks keep them, in that order.
constexpr const char* kLensModelKeys[] = {"Exif.Photo.LensModel", "Exif.Canon.LensModel", "Exif.OlympusEq.LensModel",
                                          "Exif.Panasonic.LensType", "Exif.Pentax.LensType"};

// EXIF's texts that the guidelines prefer over the XMP's when the file has both (the
// tools that change EXIF alone leave the XMP behind), as the XMP properties they become.
struct ExifText {
  const char* exif;
  const char* xmp;
};
constexpr ExifText kPreferredExifTexts[] = {{"Exif.Image.ImageDescription", "Xmp.dc.description"},
                                            {"Exif.Image.Copyright", "Xmp.dc.rights"},
                                            {"Exif.Image.Artist", "Xmp.dc.creator"}};

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Adds what the library's EXIF and IPTC conversion leaves out (see FileInfo::metadata).
void completeFromExifAndIptc(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, Exiv2::XmpData& xmp) {
  for (const auto& [exifKey, xmpKey] : kPreferredExifTexts) {
    auto text = exifText(exif, exifKey);
    if (!text || isBlank(*text)) continue;
    if (std::string_view(xmpKey) == "Xmp.dc.creator") {
      setXmp(xmp, xmpKey, *text);
    } else {
      const Exiv2::XmpKey k(xmpKey);
      for (auto it = xmp.findKey(k); it != xmp.end(); it = xmp.findKey(k)) xmp.erase(it);
      Exiv2::LangAltValue alt;
      alt.value_["x-default"] = *text;
      xmp.add(k, &alt);
    }
  }
  if (auto original = exifOriginalTime(exif)) {
    setXmp(xmp, "Xmp.exif.DateTimeOriginal", *original);
  } else if (!hasXmp(xmp, "Xmp.exif.DateTimeOriginal") && !hasXmp(xmp, "Xmp.photoshop.DateCreated")) {
    if (auto created = iptcCreatedTime(iptc)) setXmp(xmp, "Xmp.photoshop.DateCreated", *created);
  }
  if (!hasXmp(xmp, "Xmp.exif.ISOSpeedRatings")) {
    // EXIF's own tag is converted already; this finds the makers' (printed: the stored
    // numbers of some are codes).
    auto iso = Exiv2::isoSpeed(exif);
    if (iso != exif.end()) {
      const std::string printed = iso->print(&exif);
      size_t used = 0;
      try {
        const long value = std::stol(printed, &used);
        if (used > 0 && value > 0 && value < 10'000'000) setXmp(xmp, "Xmp.exif.ISOSpeedRatings", std::to_string(value));
      } catch (const std::exception&) {
      }
    }
  }
  if (!hasXmp(xmp, "Xmp.exifEX.LensModel") && !hasXmp(xmp, "Xmp.aux.Lens")) {
    for (const char* key : kLensModelKeys) {
      auto text = exifText(exif, key);
      if (!text) continue;
      // The makers' lens types are numbers the library may name; an unnamed one is no model.
      if (std::string_view(key).find("LensType") != std::string_view::npos) {
        text = exif.findKey(Exiv2::ExifKey(key))->print(&exif);
        if (text->empty() || (*text)[0] == '(' || allDigits(*text)) continue;
      }
      setXmp(xmp, "Xmp.exifEX.LensModel", *text);
      break;
    }
  }
}

// The file's EXIF and IPTC as XMP, its own XMP over them, completed.
void mergeMetadata(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& fileXmp,
                   Exiv2::XmpData& merged) {
  Exiv2::copyExifToXmp(exif, merged);
  Exiv2::copyIptcToXmp(iptc, merged);
  for (const auto& datum : fileXmp) {
    auto found = merged.findKey(Exiv2::XmpKey(datum.key()));
    if (found != merged.end()) merged.erase(found);
  }
  for (const auto& datum : fileXmp) merged.add(datum);
  completeFromExifAndIptc(exif, iptc, merged);
}

}  // namespace

FileInfo readFile(const std::string& path, bool wantMetadata) {
  initialize();
  std::error_code ec;
  const std::filesystem::path local = platform::fsPath(path);
  auto status = std::filesystem::status(local, ec);
  if (ec || !std::filesystem::is_regular_file(status)) throw ScriptError("not a readable file: " + path);
  if (std::filesystem::file_size(local, ec) == 0 || ec) throw ScriptError("empty file: " + path);

  FileInfo info;
  try {
    auto image = openImageFile(path);
    if (image.get() == nullptr) throw ScriptError("cannot open image file: " + path);
    {
      // The read parses the file's XMP packet.
      ToolkitLock lock(xmpToolkitMutex());
      image->readMetadata();
    }
    info.mimeType = image->mimeType();
    info.pixelWidth = image->pixelWidth();
    info.pixelHeight = image->pixelHeight();
    const Exiv2::ExifData& exif = image->exifData();
    const Exiv2::XmpData& fileXmp = image->xmpData();
    info.exifOrientation = orientationIn(exif, fileXmp);

    // The library logs and drops a packet it cannot parse; we want to know.
    if (fileXmp.empty() && !image->xmpPacket().empty()) {
      try {
        Exiv2::XmpData probe;
        ToolkitLock lock(xmpToolkitMutex());
        int rc = Exiv2::XmpParser::decode(probe, image->xmpPacket());
        if (rc != 0) info.xmpDefect = "bad XMP in " + path + " (code " + std::to_string(rc) + ")";
      } catch (const Exiv2::Error& e) {
        info.xmpDefect = "bad XMP in " + path + ": " + errorText(e);
      }
    }
    info.hasExif = !exif.empty();
    if (wantMetadata) mergeMetadata(exif, image->iptcData(), fileXmp, info.metadata.impl_->data);
  } catch (const Exiv2::Error& e) {
    throw ScriptError("cannot read image file " + path + ": " + errorText(e));
  } catch (const std::bad_alloc&) {
    throw ScriptError("cannot read image file " + path + ": out of memory (damaged sizes?)");
  }
  if (info.pixelWidth < 0 || info.pixelHeight < 0) info.pixelWidth = info.pixelHeight = 0;
  return info;
}

}  // namespace varnholt::host::KxExiv2

namespace varnholt::host::KxExiv2 {

FileInfo readBlocks(const std::string& path, std::string_view exifBlock, std::string_view xmpPacket,
                    bool wantMetadata) {
  initialize();
  FileInfo info;
  Exiv2::ExifData exif;
  if (!exifBlock.empty()) {
    try {
      Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(exifBlock.data()),
                                static_cast<std::uint32_t>(std::min<size_t>(exifBlock.size(), UINT32_MAX)));
    } catch (const std::exception& e) {
      exif.clear();
      TnLogger("KxExiv2").warn("the EXIF block of " + path + " cannot be read: " + e.what());
    }
  }
  Exiv2::XmpData fileXmp;
  if (!xmpPacket.empty()) {
    try {
      ToolkitLock lock(xmpToolkitMutex());
      const int rc = Exiv2::XmpParser::decode(fileXmp, std::string(xmpPacket));
      if (rc != 0) info.xmpDefect = "bad XMP in " + path + " (code " + std::to_string(rc) + ")";
    } catch (const Exiv2::Error& e) {
      info.xmpDefect = "bad XMP in " + path + ": " + errorText(e);
    }
    if (info.xmpDefect) fileXmp.clear();
  }
  info.exifOrientation = orientationIn(exif, fileXmp);
  info.hasExif = !exif.empty();
  try {
    if (wantMetadata) mergeMetadata(exif, Exiv2::IptcData(), fileXmp, info.metadata.impl_->data);
  } catch (const Exiv2::Error& e) {
    throw ScriptError("cannot read image file " + path + ": " + errorText(e));
  }
  return info;
}

}  // namespace varnholt::host::KxExiv2
