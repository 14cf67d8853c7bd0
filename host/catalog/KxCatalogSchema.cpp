#include "host/catalog/KxCatalogSchema.h"

#include "host/files/KxDate.h"
#include "host/files/KxUUID.h"

namespace varnholt::host::KxCatalogSchema {

// Bump kCatalogSchemaVersion with every change to the schema text below.
const int kCatalogSchemaVersion = 3;
// SQLite keeps application_id in the database header as a signed 32-bit number; this value is
// 1266172756 in decimal, within the positive range. Catalogs already written keep the old mark if
// it changes.
const std::int32_t kCatalogApplicationID = 0x4B784354;  // "KxCT"
// Must stay above each id_local that createSchema writes itself. The starter keywords use 1 to 4
// and the state and counter rows use 1, so there is room for more starter rows without moving the
// counter's start.
const std::int64_t kFirstFreeLocalID = 100;

namespace {

// Conventions: every table has an integer primary key id_local; reference columns hold
// the id_local of the row they name and are indexed, so the renumbering and the
// per-image steps stay linear. No foreign keys: the copy writes rows before the rows
// they refer to are renumbered. The per-image tables (develop settings, IPTC,
// additional and harvested metadata) hold one row per image; new columns go at the
// end of their column list with a default.
constexpr std::string_view kSchema = R"SQL(
CREATE TABLE KxCatalogState (
  id_local INTEGER PRIMARY KEY CHECK ( id_local = 1 ),
  schemaVersion INTEGER NOT NULL,
  finished INTEGER NOT NULL DEFAULT 0,
  createdTime REAL,
  finishedTime REAL
);

CREATE TABLE KxEntityCounter (
  id_local INTEGER PRIMARY KEY CHECK ( id_local = 1 ),
  value INTEGER NOT NULL
);

CREATE TABLE KxLibraryRootFolder (
  id_local INTEGER PRIMARY KEY,
  id_global TEXT NOT NULL,
  absolutePath TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  relativePathFromCatalog TEXT
);
CREATE INDEX KxLibraryRootFolder_absolutePath ON KxLibraryRootFolder ( absolutePath );

CREATE TABLE KxLibraryFolder (
  id_local INTEGER PRIMARY KEY,
  id_global TEXT NOT NULL,
  pathFromRoot TEXT NOT NULL DEFAULT '',
  rootFolder INTEGER NOT NULL DEFAULT 0,
  visibility INTEGER
);
CREATE INDEX KxLibraryFolder_rootFolder ON KxLibraryFolder ( rootFolder, pathFromRoot );

CREATE TABLE KxLibraryFile (
  id_local INTEGER PRIMARY KEY,
  id_global TEXT NOT NULL,
  baseName TEXT NOT NULL DEFAULT '',
  errorMessage TEXT,
  errorTime REAL,
  extension TEXT NOT NULL DEFAULT '',
  externalModTime REAL,
  folder INTEGER NOT NULL DEFAULT 0,
  idx_filename TEXT NOT NULL DEFAULT '',
  importHash TEXT,
  lc_idx_filename TEXT NOT NULL DEFAULT '',
  lc_idx_filenameExtension TEXT NOT NULL DEFAULT '',
  md5 TEXT,
  modTime REAL,
  originalFilename TEXT NOT NULL DEFAULT '',
  sidecarExtensions TEXT
);
-- A folder holds one file of a name, letter case aside (the organizer's file systems
-- ignore it): a second spelling of a file already present is refused.
CREATE UNIQUE INDEX KxLibraryFile_folderName ON KxLibraryFile ( folder, lc_idx_filename );

CREATE TABLE Kavro_images (
  id_local INTEGER PRIMARY KEY,
  id_global TEXT NOT NULL,
  aspectRatioCache REAL NOT NULL DEFAULT -1,
  bitDepth INTEGER NOT NULL DEFAULT 0,
  captureTime TEXT,
  colorLabels TEXT NOT NULL DEFAULT '',
  colorMode INTEGER NOT NULL DEFAULT -1,
  copyCreationTime REAL NOT NULL DEFAULT -63113904000,
  copyName TEXT,
  copyReason TEXT,
  fileFormat TEXT NOT NULL DEFAULT 'unset',
  fileHeight INTEGER,
  fileWidth INTEGER,
  orientation TEXT,
  pick INTEGER NOT NULL DEFAULT 0,
  positionInFolder TEXT NOT NULL DEFAULT 'z',
  rating NUMERIC,
  rootFile INTEGER NOT NULL DEFAULT 0,
  sidecarStatus INTEGER NOT NULL DEFAULT 0,
  touchCount INTEGER NOT NULL DEFAULT 0,
  touchTime REAL NOT NULL DEFAULT 0
);
CREATE INDEX Kavro_images_rootFile ON Kavro_images ( rootFile );

CREATE TABLE KxVideoInfo (
  id_local INTEGER PRIMARY KEY,
  image INTEGER NOT NULL DEFAULT 0,
  duration REAL,
  frameRate REAL,
  hasAudio INTEGER NOT NULL DEFAULT 1,
  posterFrame REAL NOT NULL DEFAULT 0,
  trimEnd REAL,
  trimStart REAL NOT NULL DEFAULT 0
);
CREATE INDEX KxVideoInfo_image ON KxVideoInfo ( image );

CREATE TABLE KxLibraryKeyword (
  id_local INTEGER PRIMARY KEY,
  id_global TEXT,
  dateCreated REAL NOT NULL DEFAULT 0,
  genealogy TEXT NOT NULL DEFAULT '',
  imageCountCache INTEGER NOT NULL DEFAULT -1,
  includeOnExport INTEGER NOT NULL DEFAULT 1,
  includeParents INTEGER NOT NULL DEFAULT 1,
  includeSynonyms INTEGER NOT NULL DEFAULT 1,
  keywordType TEXT,
  lastApplied REAL,
  lc_name TEXT,
  name TEXT,
  parent INTEGER
);
CREATE INDEX KxLibraryKeyword_parent ON KxLibraryKeyword ( parent );
CREATE INDEX KxLibraryKeyword_genealogy ON KxLibraryKeyword ( genealogy );
CREATE INDEX KxLibraryKeyword_lc_name ON KxLibraryKeyword ( lc_name );

CREATE TABLE KxLibraryKeywordImage (
  id_local INTEGER PRIMARY KEY,
  image INTEGER NOT NULL DEFAULT 0,
  tag INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX KxLibraryKeywordImage_image ON KxLibraryKeywordImage ( image, tag );
CREATE INDEX KxLibraryKeywordImage_tag ON KxLibraryKeywordImage ( tag );

CREATE TABLE KxLibraryFace (
  id_local INTEGER PRIMARY KEY,
  image INTEGER NOT NULL DEFAULT 0,
  bl_x REAL,
  bl_y REAL,
  br_x REAL,
  br_y REAL,
  ignored INTEGER,
  imageOrientation TEXT NOT NULL DEFAULT '',
  orientation REAL,
  origination INTEGER NOT NULL DEFAULT 0,
  regionType INTEGER NOT NULL DEFAULT 0,
  tl_x REAL,
  tl_y REAL,
  touchCount INTEGER NOT NULL DEFAULT 0,
  touchTime REAL NOT NULL DEFAULT 0,
  tr_x REAL,
  tr_y REAL,
  version REAL
);
CREATE INDEX KxLibraryFace_image ON KxLibraryFace ( image );

CREATE TABLE KxLibraryKeywordFace (
  id_local INTEGER PRIMARY KEY,
  face INTEGER NOT NULL DEFAULT 0,
  tag INTEGER NOT NULL DEFAULT 0,
  userPick INTEGER,
  userReject INTEGER
);
CREATE INDEX KxLibraryKeywordFace_face ON KxLibraryKeywordFace ( face );
CREATE INDEX KxLibraryKeywordFace_tag ON KxLibraryKeywordFace ( tag );

CREATE TABLE Kavro_libraryImageFaceProcessHistory (
  id_local INTEGER PRIMARY KEY,
  image INTEGER NOT NULL DEFAULT 0,
  lastFaceDetector TEXT,
  lastImageIndexer TEXT,
  lastImageOrientation TEXT,
  lastTryStatus INTEGER,
  userTouched INTEGER
);
CREATE INDEX Kavro_libraryImageFaceProcessHistory_image ON Kavro_libraryImageFaceProcessHistory ( image );

CREATE TABLE KxLibraryCollection (
  id_local INTEGER PRIMARY KEY,
  creationId TEXT NOT NULL DEFAULT '',
  genealogy TEXT NOT NULL DEFAULT '',
  imageCount INTEGER,
  name TEXT NOT NULL DEFAULT '',
  parent INTEGER,
  systemOnly INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX KxLibraryCollection_parent ON KxLibraryCollection ( parent );
CREATE INDEX KxLibraryCollection_genealogy ON KxLibraryCollection ( genealogy );

CREATE TABLE KxLibraryCollectionImage (
  id_local INTEGER PRIMARY KEY,
  collection INTEGER NOT NULL DEFAULT 0,
  image INTEGER NOT NULL DEFAULT 0,
  pick INTEGER NOT NULL DEFAULT 0,
  positionInCollection
);
CREATE INDEX KxLibraryCollectionImage_collection ON KxLibraryCollectionImage ( collection );
CREATE INDEX KxLibraryCollectionImage_image ON KxLibraryCollectionImage ( image );

CREATE TABLE KxLibraryFolderStack (
  id_local INTEGER PRIMARY KEY,
  id_global TEXT,
  collapsed INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT ''
);

CREATE TABLE KxLibraryFolderStackImage (
  id_local INTEGER PRIMARY KEY,
  collapsed INTEGER NOT NULL DEFAULT 0,
  image INTEGER NOT NULL DEFAULT 0,
  position,
  stack INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX KxLibraryFolderStackImage_stack ON KxLibraryFolderStackImage ( stack );
CREATE INDEX KxLibraryFolderStackImage_image ON KxLibraryFolderStackImage ( image );

CREATE TABLE KxLibraryCollectionStack (
  id_local INTEGER PRIMARY KEY,
  id_global TEXT,
  collapsed INTEGER NOT NULL DEFAULT 0,
  collection INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT ''
);
CREATE INDEX KxLibraryCollectionStack_collection ON KxLibraryCollectionStack ( collection );

CREATE TABLE KxLibraryCollectionStackImage (
  id_local INTEGER PRIMARY KEY,
  collapsed INTEGER NOT NULL DEFAULT 0,
  collection INTEGER NOT NULL DEFAULT 0,
  image INTEGER NOT NULL DEFAULT 0,
  position,
  stack INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX KxLibraryCollectionStackImage_collection ON KxLibraryCollectionStackImage ( collection );
CREATE INDEX KxLibraryCollectionStackImage_stack ON KxLibraryCollectionStackImage ( stack );
CREATE INDEX KxLibraryCollectionStackImage_image ON KxLibraryCollectionStackImage ( image );

CREATE TABLE KxLibraryCollectionStackData (
  id_local INTEGER PRIMARY KEY,
  collection INTEGER NOT NULL DEFAULT 0,
  stack INTEGER NOT NULL DEFAULT 0,
  stackCount INTEGER NOT NULL DEFAULT 0,
  stackParent INTEGER
);
CREATE INDEX KxLibraryCollectionStackData_collection ON KxLibraryCollectionStackData ( collection );
CREATE INDEX KxLibraryCollectionStackData_stack ON KxLibraryCollectionStackData ( stack );

CREATE TABLE KxLibraryIPTC (
  id_local INTEGER PRIMARY KEY,
  image INTEGER NOT NULL DEFAULT 0,
  caption TEXT,
  copyright TEXT,
  creator TEXT,
  headline TEXT,
  title TEXT,
  city TEXT,
  country TEXT,
  location TEXT,
  state TEXT,
  jobIdentifier TEXT,
  instructions TEXT
);
CREATE UNIQUE INDEX KxLibraryIPTC_image ON KxLibraryIPTC ( image );

CREATE TABLE Kavro_AdditionalMetadata (
  id_local INTEGER PRIMARY KEY,
  image INTEGER NOT NULL DEFAULT 0,
  xmp TEXT NOT NULL DEFAULT '',
  fileFormat TEXT,
  orientation TEXT,
  dimensions TEXT,
  isRawFile INTEGER NOT NULL DEFAULT 0,
  monochrome INTEGER NOT NULL DEFAULT 0,
  externalXmpIsDirty INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX Kavro_AdditionalMetadata_image ON Kavro_AdditionalMetadata ( image );

CREATE TABLE Kavro_developSettings (
  id_local INTEGER PRIMARY KEY,
  image INTEGER NOT NULL DEFAULT 0,
  processVersion TEXT NOT NULL DEFAULT '1.0',
  whiteBalance TEXT NOT NULL DEFAULT 'As Shot',
  temperature REAL,
  tint REAL,
  exposure REAL NOT NULL DEFAULT 0,
  contrast REAL NOT NULL DEFAULT 0,
  highlights REAL NOT NULL DEFAULT 0,
  shadows REAL NOT NULL DEFAULT 0,
  saturation REAL NOT NULL DEFAULT 0,
  sharpness REAL NOT NULL DEFAULT 25,
  cropTop REAL NOT NULL DEFAULT 0,
  cropLeft REAL NOT NULL DEFAULT 0,
  cropBottom REAL NOT NULL DEFAULT 1,
  cropRight REAL NOT NULL DEFAULT 1,
  cropAngle REAL NOT NULL DEFAULT 0,
  hasDevelopAdjustments INTEGER NOT NULL DEFAULT 0,
  settingsText TEXT
);
CREATE UNIQUE INDEX Kavro_developSettings_image ON Kavro_developSettings ( image );

CREATE TABLE Kavro_harvestedMetadata (
  id_local INTEGER PRIMARY KEY,
  image INTEGER NOT NULL DEFAULT 0,
  captureTime TEXT,
  fileWidth INTEGER,
  fileHeight INTEGER,
  rating NUMERIC,
  caption TEXT,
  gpsLatitude REAL,
  gpsLongitude REAL,
  keywords TEXT,
  cameraMake TEXT,
  cameraModel TEXT,
  lens TEXT,
  isoSpeed REAL,
  aperture REAL,
  shutterSpeed REAL,
  focalLength REAL
);
CREATE UNIQUE INDEX Kavro_harvestedMetadata_image ON Kavro_harvestedMetadata ( image );

CREATE TABLE KxLibraryKeywordStatistics (
  id_local INTEGER PRIMARY KEY,
  keyword INTEGER NOT NULL DEFAULT 0,
  imageCount INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX KxLibraryKeywordStatistics_keyword ON KxLibraryKeywordStatistics ( keyword );

CREATE TABLE KxImportedCatalog (
  id_local INTEGER PRIMARY KEY,
  id_global TEXT,
  sourceKind TEXT NOT NULL DEFAULT '',
  sourcePath TEXT NOT NULL DEFAULT '',
  importTime REAL,
  imageCount INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX KxImportedCatalog_sourcePath ON KxImportedCatalog ( sourcePath );

-- What became of each medium of the organizer catalog a conversion read: one row per
-- medium, its category decided during the run. medium is NULL when the organizer's id
-- was unusable; path, volume and detail say which file, where and why.
CREATE TABLE KxConversionLedger (
  id_local INTEGER PRIMARY KEY,
  medium INTEGER,
  category TEXT NOT NULL,
  path TEXT,
  volume TEXT,
  detail TEXT
);
CREATE INDEX KxConversionLedger_medium ON KxConversionLedger ( medium );

-- The organizer catalog a conversion was made from, as it was read, with its media count.
CREATE TABLE KxConversionSource (
  id_local INTEGER PRIMARY KEY CHECK ( id_local = 1 ),
  path TEXT NOT NULL,
  size INTEGER,
  modTime REAL,
  contentHash TEXT,
  mediaCount INTEGER NOT NULL DEFAULT 0
);

-- Where the conversion found photos that had moved: kind 'volume' (source is the
-- volume's label) or 'move' (source is the old path prefix); target is the folder.
CREATE TABLE KxQVLPathMapping (
  id_local INTEGER PRIMARY KEY,
  kind TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  target TEXT NOT NULL DEFAULT '',
  mediaCount INTEGER NOT NULL DEFAULT 0
);

-- The ledger's counts by category, written when the run finishes.
CREATE TABLE KxConversionCount (
  id_local INTEGER PRIMARY KEY,
  category TEXT NOT NULL UNIQUE,
  count INTEGER NOT NULL DEFAULT 0
);
)SQL";

// The keywords a new catalog offers before the user adds any: the root and three below it.
struct StarterKeyword {
  // Stored as id_local, the primary key, so a repeated id would make the second insert fail, and
  // the creation of the catalog with it.
  std::int64_t id;
  const char* name;  // null: the root
  // The keyword's place in the tree. A child's text is its parent's text plus one segment, here a
  // slash, the digit 1 and the child's own id: keyword 3 under the root /11 has /11/13. It is
  // written by hand and SQLite does not check it, so it has to be kept in step with id and parent.
  const char* genealogy;
  std::int64_t parent;  // 0: none
};
// A new entry needs an unused id below kFirstFreeLocalID and the id of its parent. No foreign key
// backs the parent, so a mistyped one would be stored without an error.
constexpr StarterKeyword kStarterKeywords[] = {
    {1, nullptr, "/11", 0},
    {2, "Family", "/11/12", 1},
    {3, "Favorites", "/11/13", 1},
    {4, "Travel", "/11/14", 1},
};

}  // namespace

// The view points at a constant that lives as long as the program, so callers may keep it. Running
// this text alone gives tables without rows. Its unique indexes act as rules during the load: when
// folder 7 already holds a.jpg in lc_idx_filename, a second row with that pair is refused. In the
// tables with a unique index on image, two rows that leave image out both get the default 0 and
// collide.
std::string_view schemaSQL() { return kSchema; }

// Indexes for the host's and the report's searches that no conversion step reads: built
// once, when the catalog is finished, since keeping them while millions of rows arrive in
// no particular order of their keys would cost more than the rest of the load.
constexpr const char* kDeferredIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS KxLibraryFile_importHash ON KxLibraryFile ( importHash );
CREATE INDEX IF NOT EXISTS Kavro_images_captureTime ON Kavro_images ( captureTime );
CREATE INDEX IF NOT EXISTS Kavro_harvestedMetadata_captureTime ON Kavro_harvestedMetadata ( captureTime );
CREATE INDEX IF NOT EXISTS Kavro_harvestedMetadata_gps ON Kavro_harvestedMetadata ( gpsLatitude, gpsLongitude );
CREATE INDEX IF NOT EXISTS KxConversionLedger_category ON KxConversionLedger ( category, volume, path );
)SQL";

// None of these indexes is unique, so building them late adds no rule that the loaded rows could
// break. IF NOT EXISTS compares names only: an index whose columns change under its old name would
// stay as it was in a catalog that already has it. SQLite matches index columns from the left, so
// the ledger index suits a search by category, or by category and volume.
void createDeferredIndexes(KxSQLiteDatabase& db) { db.execScript(kDeferredIndexes); }

// Works in three stages: the tables, the two numbers in the file header, then the rows, which need
// the tables to exist. The header numbers are ordinary database content, so when a later insert
// raises, the caller's rollback takes them back along with the tables. Without that transaction, a
// failure halfway would leave a partly built catalog.
void createSchema(KxSQLiteDatabase& db) {
  // The CREATE statements have no IF NOT EXISTS, so a database that already holds one of these
  // tables makes the script fail instead of being mixed with another layout.
  db.execScript(kSchema);
  // PRAGMA takes no bound values; both numbers are our own constants.
  db.execScript("PRAGMA application_id = " + std::to_string(kCatalogApplicationID) +
                "; PRAGMA user_version = " + std::to_string(kCatalogSchemaVersion) + ";");
  // Read once, so createdTime and the dateCreated of the starter keywords hold exactly the same
  // value, however long the inserts take.
  const double now = KxDate::timeIntervalSinceReferenceDate();
  // The CHECK on id_local limits this table to a single row with id 1. finishedTime is left out
  // and so starts as NULL. The version is stored here as well as in user_version; both come from
  // the same constant, so they agree in a new catalog.
  db.exec("INSERT INTO KxCatalogState ( id_local, schemaVersion, finished, createdTime ) VALUES ( 1, ?, 0, ? )",
          kCatalogSchemaVersion, now);
  // The counter table is held to one row by the same kind of CHECK, so a later change of the
  // counter has to update this row, not add another.
  db.exec("INSERT INTO KxEntityCounter ( id_local, value ) VALUES ( 1, ? )", kFirstFreeLocalID);
  // Prepared once and reused for each starter keyword. Columns not named here take the table's
  // defaults: imageCountCache is -1, the three include columns are 1, and keywordType and
  // lastApplied are NULL. SQLite's built-in LOWER folds ASCII letters only, which is enough for
  // the starter names.
  Statement keyword = db.prepareOrRaise(
      "INSERT INTO KxLibraryKeyword ( id_local, id_global, dateCreated, genealogy, name, lc_name, parent ) "
      "VALUES ( ?, ?, ?, ?, ?, LOWER( ? ), ? )");
  for (const auto& k : kStarterKeywords) {
    // The root gets NULL, not an empty string, and since LOWER of NULL is NULL, its lc_name is
    // NULL too.
    Value name = k.name ? Value(k.name) : Value();
    // 0 is no keyword's id, so it is turned into NULL and the root can be found with parent IS
    // NULL.
    Value parent = k.parent ? Value(k.parent) : Value();
    // The values follow the order of the placeholders; name appears twice, once for name and once
    // for LOWER. The second pass writes id 2, genealogy /11/12, name Family, lc_name family and
    // parent 1.
    keyword.bind(k.id, KxUUID::generateUUID(), now, k.genealogy, name, name, parent);
    Row row;
    // An INSERT yields no rows, so the body is empty; the call to step is what runs the insert.
    while (keyword.step(row)) {
    }
    // SQLite refuses new bindings on a statement stepped since its last reset, so the next pass
    // depends on this.
    keyword.reset();
  }
}

}  // namespace varnholt::host::KxCatalogSchema
