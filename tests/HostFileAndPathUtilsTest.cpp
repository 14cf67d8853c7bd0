/*
 * Pins down the host's path, string, file, digest and owned-folder helpers with fixed inputs and
 * exact results, edge cases included. The tests are independent of each other, and those that
 * touch the disk work in a TempDir of their own. The last one also points TMPDIR at its folder and
 * forks a child, so it has to restore the environment and wait for the child before it checks what
 * is left.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "host/files/KxFileDigest.h"
#include "host/script/ScriptError.h"
#include "host/files/KxFileUtils.h"
#include "host/files/KxOwnedFolder.h"
#include "host/files/KxPathUtils.h"
#include "host/files/KxStringUtils.h"
#include "tests/TestSupport.h"

namespace varnholt {
namespace {

namespace paths = host::KxPathUtils;

TEST(KxPathUtils, Components) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
    const char* ext;
  };
  // Both separators count, and a trailing one is ignored: "/a/b/" has the last component "b" and
  // the parent "/a". The root is its own parent. The extension starts at the last dot, but a dot
  // that begins the name starts none.
  const Case cases[] = {
      {"C:/Pictures/2010/a.jpg", "a.jpg", "C:/Pictures/2010", "jpg"},
      {"C:\\Pictures\\b.tar.gz", "b.tar.gz", "C:\\Pictures", "gz"},
      {"/a/b/", "b", "/a", ""},
      {"/a", "a", "/", ""},
      {"/", "/", "/", ""},
      {"name", "name", "", ""},
      {"/x/.profile", ".profile", "/x", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::lastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(paths::stringByDeletingLastPathComponent(c.path), c.parent) << c.path;
    EXPECT_EQ(paths::pathExtension(c.path), c.ext) << c.path;
  }
  // Separators on both sides of the joint collapse into one, and an empty base adds none, so "b"
  // stays relative.
  EXPECT_EQ(paths::stringByAppendingPathComponent("/a/", "/b"), "/a/b");
  EXPECT_EQ(paths::stringByAppendingPathComponent("", "b"), "b");
  EXPECT_EQ(paths::pathWithComponents({"/", "a", "b.jpg"}), "/a/b.jpg");
  EXPECT_TRUE(paths::getStandardFilePath("temp"));
  EXPECT_TRUE(paths::getStandardFilePath("kavroAppData"));
  EXPECT_FALSE(paths::getStandardFilePath("nowhere"));
}

TEST(KxStringUtils, SplitKeepsEmptyPiecesAndEscapeMatchesItself) {
  using host::KxStringUtils::split;
  EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  // A separator at the end yields a last empty piece, so two separators give three pieces.
  EXPECT_EQ(split("a::b::", "::"), (std::vector<std::string>{"a", "b", ""}));
  // An empty separator returns the text whole.
  EXPECT_EQ(split("abc", ""), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(host::KxStringUtils::escapeMagicCharacters("a.b%(c)[d]*+-?^$"), "a%.b%%%(c%)%[d%]%*%+%-%?%^%$");
}

TEST(KxStringUtils, ControlCharactersAreEscapedAndEveryOtherByteKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"/p/a\x1b[31mred", "/p/a\\x1B[31mred"},
      {"bell\a tab\t cr\r del\x7f", "bell\\x07 tab\\x09 cr\\x0D del\\x7F"},
      {"csi\xc2\x9b" "31m nel\xc2\x85", "csi\\u009B31m nel\\u0085"},
      {"line\nbreak caf\xc3\xa9 nbsp\xc2\xa0", "line\nbreak caf\xc3\xa9 nbsp\xc2\xa0"},
      {"cut\xc2", "cut\xc2"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(host::KxStringUtils::escapeControlCharacters(in), want);
}

TEST(KxStringUtils, AsciiLowerKeepsEveryOtherByte) {
  // "@" and "[" stand right before "A" and after "Z" in ASCII, so they catch a range that is one
  // too wide. C3 84 is a capital letter in UTF-8 and must stay.
  EXPECT_EQ(host::KxStringUtils::asciiLower("C:/Fotos/\xC3\x84PFEL@[Z].JPG"), "c:/fotos/\xC3\x84pfel@[z].jpg");
}

TEST(KxFileUtils, ExistsEntriesUniqueNamesAndDelete) {
  namespace files = host::KxFileUtils;
  test::TempDir dir;
  test::writeFile(dir.file("a.jpg"), "x");
  EXPECT_EQ(files::exists(dir.file("a.jpg")), "file");
  EXPECT_EQ(files::exists(dir.path().string()), "directory");
  EXPECT_FALSE(files::exists(dir.file("missing")));
  EXPECT_FALSE(files::exists(""));

  EXPECT_EQ(files::uniquelyNamedFile(dir.file("b.jpg")), dir.file("b.jpg"));
  // The number goes before the extension and starts at 2; once "a 2.jpg" is taken as well, the
  // next is 3.
  EXPECT_EQ(files::uniquelyNamedFile(dir.file("a.jpg")), dir.file("a 2.jpg"));
  test::writeFile(dir.file("a 2.jpg"), "y");
  EXPECT_EQ(files::uniquelyNamedFile(dir.file("a.jpg")), dir.file("a 3.jpg"));

  EXPECT_TRUE(files::ensureDirectoryExists(dir.file("sub/deeper")));
  test::writeFile(dir.file("sub/deeper/c"), "z");
  // Sorted by byte, the space puts "a 2.jpg" before "a.jpg", and the nested file is not listed.
  // That "b.jpg" and "a 3.jpg" are absent shows that uniquelyNamedFile creates nothing.
  EXPECT_EQ(files::directoryEntries(dir.path().string()),
            (std::vector<std::string>{dir.file("a 2.jpg"), dir.file("a.jpg"), dir.file("sub")}));
  EXPECT_TRUE(files::directoryEntries(dir.file("missing")).empty());
  // The folder still holds deeper/c, so the whole tree has to go.
  EXPECT_TRUE(files::deletePath(dir.file("sub")));
  EXPECT_FALSE(files::exists(dir.file("sub")));
}

}  // namespace
}  // namespace varnholt

namespace varnholt {
namespace {

// The standard vectors, the second one crossing into a second padding block.
TEST(KxFileDigest, Sha256OfKnownTextsAndOfAFileLongerThanItsBuffer) {
  using host::KxFileDigest::sha256;
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes plus the marker byte and the 8-byte length make 65, one more than a 64-byte
  // block holds.
  EXPECT_EQ(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  test::TempDir dir;
  std::string bytes;
  // The cast keeps the low byte: i = 37 gives 259, stored as 3. Zero bytes occur too, so the
  // content cannot be handled as a C string.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
  test::writeFile(dir.file("f"), bytes);
  EXPECT_EQ(host::KxFileDigest::sha256OfFile(dir.file("f")), sha256(bytes));
  // A missing file must throw, not give the digest of empty content.
  EXPECT_THROW(host::KxFileDigest::sha256OfFile(dir.file("missing")), host::ScriptError);
}

TEST(KxOwnedFolder, OnlyFoldersThatNoLiveProcessOwnsAreRemoved) {
  namespace fs = std::filesystem;
  test::TempDir tmp;
  const char* saved = std::getenv("TMPDIR");
  // Copied at once, since setenv may invalidate the pointer that getenv returned.
  const std::string savedTmp = saved ? saved : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  // A destructor restores TMPDIR even when an ASSERT leaves the test early. An empty value stands
  // for unset.
  struct Restore {
    std::string value;
    ~Restore() { value.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", value.c_str(), 1); }
  } restore{savedTmp};

  auto live = host::KxOwnedFolder::make("varnholt-ro-");
  ASSERT_TRUE(live);
  pid_t child = fork();
  if (child == 0) {
    // The child also has a copy of `live`; _exit skips its destructor too, which would otherwise
    // act on the parent's folder.
    auto killed = host::KxOwnedFolder::make("varnholt-ro-");
    _exit(killed ? 0 : 1);  // no destructor runs, as under SIGKILL
  }
  int status = 0;
  // The child must be gone before the cleanup below, or its folder would still have a living
  // owner.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  fs::create_directory(tmp.file("varnholt-ro-unlockedJustNow"));
  fs::create_directory(tmp.file("varnholt-ro-unlockedLongAgo"));
  // Neither of these two folders has an owner, so age alone tells them apart.
  fs::last_write_time(tmp.file("varnholt-ro-unlockedLongAgo"), fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::create_directory(tmp.file("someone-else"));

  // The two are the dead child's folder and the old unlocked one.
  EXPECT_EQ(host::KxOwnedFolder::removeAbandoned("varnholt-ro-"), 2u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp.path())) left.insert(entry.path().string());
  EXPECT_EQ(left, (std::set<std::string>{live->path(), tmp.file("varnholt-ro-unlockedJustNow"), tmp.file("someone-else")}));
  // Copied because reset() destroys the object that holds the path.
  const std::string livePath = live->path();
  live.reset();
  EXPECT_FALSE(fs::exists(livePath));
}

}  // namespace
}  // namespace varnholt
