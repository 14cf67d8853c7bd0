// The host's faces of image files, face regions and file digests, called through Lua
// as the toolkit calls them, and the toolkit's clients of them.
#include <gtest/gtest.h>

#include <fstream>

#include "host/catalog/KxLibraryFaces.h"
#include "host/files/KxFileDigest.h"
#include "host/media/KxImageIO.h"
#include "host/script/LuaSupport.h"
#include "modules/client/KxFileDigest.h"
#include "modules/client/KxImageIO.h"
#include "modules/client/KxLibraryFaces.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

// Wraps the expression in tostring, so Lua results compare as text: nil becomes "nil" and a number
// its digits. When the expression yields several values, tostring uses only the first, so a pcall
// comes back as just "true" or "false".
std::string eval(const std::string& expression) {
  lua_State* L = test::hostState();
  lua::StackGuard guard(L);
  lua::runChunk(L, "return tostring(" + expression + ")", "=test", 1);
  return lua::toText(L, -1);
}

TEST(ImageIOFace, GivesTheHostsExtensionListsAndOrientation) {
  // The length is taken in Lua and compared with the host's own list. The next check pairs Lua's
  // index 1 with front(), so a list shifted by one would fail.
  EXPECT_EQ(eval("#import('KxImageIO').supportedExtensions()"), std::to_string(host::KxImageIO::supportedExtensions().size()));
  EXPECT_EQ(eval("import('KxImageIO').supportedExtensions()[1]"), host::KxImageIO::supportedExtensions().front());
  EXPECT_EQ(eval("#import('KxVideoFileSupport').supportedVideoExtensions()"),
            std::to_string(host::KxVideoFileSupport::supportedVideoExtensions().size()));
  EXPECT_EQ(eval("import('KxImageIO').kNormalOrientation"), "AB");
  EXPECT_EQ(eval("import('KxImageIO').readMetadataFromImage('/no/such/file.jpg')"), "nil");
  // With no argument the call must raise, unlike the missing file above, which quietly gives nil.
  EXPECT_NE(eval("pcall(import('KxImageIO').readMetadataFromImage)"), "true") << "a path is required";

  lua_State* L = test::hostState();
  EXPECT_EQ(client::KxImageIO::supportedExtensions(L), host::KxImageIO::supportedExtensions());
  EXPECT_EQ(client::KxImageIO::supportedVideoExtensions(L), host::KxVideoFileSupport::supportedVideoExtensions());
  EXPECT_EQ(client::KxImageIO::normalOrientation(L), "AB");
  EXPECT_EQ(client::KxImageIO::orientationOfImage(L, "/no/such/file.jpg"), std::nullopt);
  test::TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // read. The file exists and has an image extension, leaving only its content to cause nullopt.
  std::ofstream(dir.file("not-an-image.jpg")) << "text";
  EXPECT_EQ(client::KxImageIO::orientationOfImage(L, dir.file("not-an-image.jpg")), std::nullopt);
}

TEST(LibraryFacesFace, GivesTheValuesOfImportedRegions) {
  // The literal pins the value itself; the client check below only proves that client and host
  // agree.
  EXPECT_EQ(eval("import('KxLibraryFaces').getDetectorVersionForImportedFaceRegions()"), "1");
  EXPECT_EQ(eval("import('KxLibraryFaces').kImageRegionOrigination.imported"),
            std::to_string(host::KxLibraryFaces::kImageRegionOrigination.imported));
  lua_State* L = test::hostState();
  EXPECT_EQ(client::KxLibraryFaces::detectorVersionForImportedFaceRegions(L),
            host::KxLibraryFaces::getDetectorVersionForImportedFaceRegions());
  EXPECT_EQ(client::KxLibraryFaces::importedOrigination(L), host::KxLibraryFaces::kImageRegionOrigination.imported);
}

TEST(FileDigestFace, DigestsAFileAndRaisesNamingAMissingOne) {
  test::TempDir dir;
  // Exactly three bytes are written; a trailing newline would give another digest.
  std::ofstream(dir.file("abc"), std::ios::binary) << "abc";
  lua_State* L = test::hostState();
  EXPECT_EQ(client::KxFileDigest::sha256OfFile(L, dir.file("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  try {
    client::KxFileDigest::sha256OfFile(L, dir.file("missing"));
    // Reached only when nothing was thrown. It records a failure without throwing, so the handler
    // below is not entered.
    ADD_FAILURE() << "a missing file has no digest";
  } catch (const kx::ScriptError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.file("missing")), std::string::npos) << e.what();
  }
  // Checked after both the successful and the raising call, so a value left behind by either one
  // shows up here.
  EXPECT_EQ(lua_gettop(L), 0) << "the client leaves the stack as it found it";
}

}  // namespace
}  // namespace varnholt
