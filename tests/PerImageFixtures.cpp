/*
 * Builds test inputs in code: JPEG bytes put together segment by segment, XMP packets as text, and
 * a host catalog filled through SQL. The byte helpers feed makeJpeg, which can embed a packet made
 * by xmpPacketWith. On the catalog side each public call that touches the database opens its own
 * connection, so what one call commits the next one reads from disk. Folders and files draw their
 * ids from one shared counter.
 */
#include "tests/PerImageFixtures.h"

#include <stdexcept>

#include "host/catalog/KxCatalogFile.h"

namespace varnholt::test {
namespace {

void put16(std::string& out, unsigned v) {  // big-endian, as JPEG markers are
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// The length field counts its own two bytes but not the marker, so a 65-byte body gets length 67.
// The field is 16 bits wide, which limits a body to 65533 bytes.
void segment(std::string& out, unsigned marker, const std::string& body) {
  put16(out, marker);
  put16(out, static_cast<unsigned>(body.size() + 2));
  out += body;
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

}  // namespace

std::string makeJpeg(int width, int height, std::optional<int> exifOrientation, const std::string& xmpPacket) {
  std::string out;
  put16(out, 0xFFD8);
  if (exifOrientation) {
    // A little-endian TIFF header and IFD0 holding Orientation (SHORT) alone.
    std::string tiff = std::string("II*\0", 4) + le32(8) + le16(1) + le16(0x0112) + le16(3) + le32(1) +
                       le16(static_cast<unsigned>(*exifOrientation)) + le16(0) + le32(0);
    // The explicit length keeps the two zero bytes; a plain C string would end at the first of
    // them.
    segment(out, 0xFFE1, std::string("Exif\0\0", 6) + tiff);
  }
  if (!xmpPacket.empty()) {
    segment(out, 0xFFE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmpPacket);
  }
  segment(out, 0xFFDB, std::string(1, '\0') + std::string(64, '\x01'));
  // Frame header: 8-bit samples, height before width, then one component with 1x1 sampling on
  // quantization table 0.
  std::string sof = "\x08";
  put16(sof, static_cast<unsigned>(height));
  put16(sof, static_cast<unsigned>(width));
  sof += std::string("\x01\x01\x11\x00", 4);
  segment(out, 0xFFC0, sof);
  // One-code Huffman tables: "0" is DC difference 0 and AC end-of-block.
  std::string counts(16, '\0');
  counts[0] = 1;
  // The first byte picks the table: 0x00 is DC table 0 and 0x10 is AC table 0, the pair the scan
  // header refers to.
  segment(out, 0xFFC4, std::string(1, '\x00') + counts + std::string(1, '\0'));
  segment(out, 0xFFC4, std::string(1, '\x10') + counts + std::string(1, '\0'));
  segment(out, 0xFFDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  // Two zero bits per 8x8 block, padded with one bits.
  const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
  const long bits = blocks * 2;
  std::string scan(static_cast<size_t>((bits + 7) / 8), '\0');
  // A 16x8 picture has 2 blocks, so 4 bits in one byte, padded to 0x0F. With at least two zero
  // bits in each byte none can be 0xFF, so the scan needs no byte stuffing.
  if (bits % 8) scan.back() = static_cast<char>(0xFF >> (bits % 8));
  out += scan;
  put16(out, 0xFFD9);
  return out;
}

// Both arguments go in unescaped, so they must be well-formed XML. Prefixes other than dc, xmp,
// exif, tiff and rdf need their own xmlns in the attributes.
std::string xmpPacketWith(const std::string& attributes, const std::string& elements) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
         " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
         " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" " +
         attributes + ">" + elements + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// Root 50 and folder 51 have fixed ids; folder 51 has the empty path, so folderFor finds it for
// images directly in the root.
HostCatalogFixture::HostCatalogFixture(std::string path, std::string rootFolder)
    : path_(std::move(path)), rootFolder_(std::move(rootFolder)) {
  if (!host::KxCatalogFile::createAtPath(path_)) throw std::runtime_error("cannot create catalog " + path_);
  host::KxSQLiteDatabase db(path_, host::OpenMode::readWrite);
  db.exec("INSERT INTO KxLibraryRootFolder ( id_local, id_global, absolutePath, name ) VALUES ( 50, 'R', ?, 'root' )",
          rootFolder_);
  db.exec("INSERT INTO KxLibraryFolder ( id_local, id_global, pathFromRoot, rootFolder ) VALUES ( 51, 'F', '', 50 )");
}

// Reuses the row of a known path, else adds one below root 50. The first image in a new folder
// thus takes 100000 for the folder and 100001 for its file.
std::int64_t HostCatalogFixture::folderFor(host::KxSQLiteDatabase& db, const std::string& pathFromRoot) {
  if (auto r = db.firstRow("SELECT id_local FROM KxLibraryFolder WHERE pathFromRoot = ?", {pathFromRoot})) {
    return *r->at(0).integer();
  }
  std::int64_t id = nextFileID_++;
  db.exec("INSERT INTO KxLibraryFolder ( id_local, id_global, pathFromRoot, rootFolder ) VALUES ( ?, 'F', ?, 50 )",
          id, pathFromRoot);
  return id;
}

void HostCatalogFixture::addImage(std::int64_t id, const std::string& fileName, const std::string& pathFromRoot) {
  host::KxSQLiteDatabase db(path_, host::OpenMode::readWrite);
  addImageTo(db, id, fileName, pathFromRoot);
}

void HostCatalogFixture::addImageTo(host::KxSQLiteDatabase& db, std::int64_t id, const std::string& fileName,
                                    const std::string& pathFromRoot) {
  std::int64_t folder = folderFor(db, pathFromRoot);
  std::int64_t file = nextFileID_++;
  db.exec("INSERT INTO KxLibraryFile ( id_local, id_global, folder, idx_filename, lc_idx_filename, originalFilename )"
          " VALUES ( ?, 'G', ?, ?, LOWER( ? ), ? )",
          file, folder, fileName, fileName, fileName);
  db.exec("INSERT INTO Kavro_images ( id_local, id_global, rootFile, fileFormat, orientation, captureTime, rating )"
          " VALUES ( ?, 'I', ?, 'JPG', 'AB', '2009-06-01T12:30:00', 3 )",
          id, file);
}

// One transaction spares a commit per row. Ids start at 1 on each call, so a second call would
// repeat them.
void HostCatalogFixture::addImages(std::int64_t count) {
  host::KxSQLiteDatabase db(path_, host::OpenMode::readWrite);
  db.exec("BEGIN");
  for (std::int64_t id = 1; id <= count; ++id) addImageTo(db, id, "img" + std::to_string(id) + ".jpg", "");
  db.exec("COMMIT");
}

// The query becomes a subquery, so it must be a single SELECT without a closing semicolon. A
// result of -1 cannot be mistaken for a real count.
std::int64_t HostCatalogFixture::count(const std::string& sql, const std::vector<host::Value>& values) const {
  host::KxSQLiteDatabase db(path_, host::OpenMode::readOnly);
  auto r = db.firstRow("SELECT count(*) FROM ( " + sql + " )", values);
  return r ? r->at(0).integer().value_or(-1) : -1;
}

std::optional<host::Row> HostCatalogFixture::row(const std::string& sql, const std::vector<host::Value>& values) const {
  host::KxSQLiteDatabase db(path_, host::OpenMode::readOnly);
  return db.firstRow(sql, values);
}

}  // namespace varnholt::test
