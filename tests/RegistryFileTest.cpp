/*
 * Pins what readRegistryFile keeps from a registry export, what it passes over and what it
 * refuses. Each test writes bytes into its own temporary folder and parses them. The accepted
 * forms come back as a hive that is usually flattened to text lines, while a refusal yields no
 * hive and a sentence in `problem`. Tests that take a RegForm run the same body in both encodings,
 * so one expected list holds for both.
 */
#include "kernel/tamsil/RegistryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/RegistryFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt::test {
namespace {

using tamsil::readRegistryFile;
using tamsil::RegistryHive;

std::string utf8(const std::u16string& s) {
  int err = 0;
  return tamsil::UTF16ToUTF8(s, &err);
}

// The hive as "key|name=value" lines, so a whole hive compares in one assertion.
std::vector<std::string> flatten(const RegistryHive& hive) {
  // The lines come out in the iteration order of the hive's containers, so the expected lists have
  // to follow that order. A key without strings still gives a line, the bare key; that is how
  // parents such as "software\kavro" show up.
  std::vector<std::string> out;
  for (const auto& [key, values] : hive.keys) {
    if (values.strings.empty()) out.push_back(utf8(key));
    for (const auto& [name, value] : values.strings) out.push_back(utf8(key) + "|" + utf8(name) + "=" + utf8(value));
  }
  return out;
}

// Each call overwrites the same t.reg, so one TempDir serves several reads within a test. With
// `onlyKey` null the whole hive is asked for.
std::optional<RegistryHive> read(const TempDir& dir, const std::string& bytes, std::string& problem,
                                 const std::u16string* onlyKey = nullptr) {
  writeFile(dir.file("t.reg"), bytes);
  return readRegistryFile(dir.file("t.reg"), problem, onlyKey);
}

class RegistryFileForms : public testing::TestWithParam<RegForm> {};

TEST_P(RegistryFileForms, ReadsStringValuesOfTheCurrentUser) {
  TempDir dir;
  std::string problem;
  // Lines that must leave no trace are mixed with lines that must be kept: the dword and hex
  // values, one hex running over two lines, the machine root, and a root whose name merely starts
  // with HKEY_CURRENT_USER. The last section checks the short root name in lower case, a trailing
  // backslash on the key, bare line feeds and blanks after the closing quote.
  auto hive = read(dir, regFile(GetParam(),
                                "; exported\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n"
                                "\"CurrentCatalogPath\"=\"D:\\\\Bilder\\\\Zoë 写真\\\\\"\r\n"
                                "@=\"default\"\r\n"
                                "\"Quote \\\"q\\\"\" = \"a \\\"b\\\" c\"\r\n"
                                "\"Count\"=dword:0000002a\r\n"
                                "\"Blob\"=hex:01,02,\\\r\n"
                                "  03,04\r\n"
                                "\"Paths\"=hex(7):43,00,3a,00,\\\r\n"
                                "  00,00\r\n"
                                "\r\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Kavro]\r\n"
                                "\"Machine\"=\"no\"\r\n"
                                "[HKEY_CURRENT_USER_LOCAL_SETTINGS\\Software]\r\n"
                                "\"Local\"=\"no\"\r\n"
                                "[hkcu\\Software\\Other\\]\n"
                                "\"LF only\"=\"yes\"   \n"),
                   problem);
  ASSERT_TRUE(hive) << problem;
  // Key and value names come back in lower case while the values keep their case. The "@" line is
  // stored under an empty name, hence "14.0|=default". Parents that have no section of their own
  // are listed too.
  EXPECT_EQ(flatten(*hive), (std::vector<std::string>{
                                "software",
                                "software\\kavro",
                                "software\\kavro\\quorvel organizer",
                                "software\\kavro\\quorvel organizer\\14.0|=default",
                                "software\\kavro\\quorvel organizer\\14.0|currentcatalogpath=D:\\Bilder\\Zoë 写真\\",
                                "software\\kavro\\quorvel organizer\\14.0|quote \"q\"=a \"b\" c",
                                "software\\other|lf only=yes",
                            }));
}

// Deleting A\B takes A\B\C with it but leaves A\BC, which shares only leading characters, and
// leaves the parent "a". A value under a deletion header is dropped. In D, "gone" is removed by
// "=-" and "retyped" stops being a string once it becomes a dword, so only "kept" remains.
TEST_P(RegistryFileForms, DeletionsAndRetypedValues) {
  TempDir dir;
  std::string problem;
  auto hive = read(dir, regFile(GetParam(),
                                "[HKEY_CURRENT_USER\\A\\B]\r\n\"v\"=\"1\"\r\n"
                                "[HKEY_CURRENT_USER\\A\\B\\C]\r\n\"v\"=\"2\"\r\n"
                                "[HKEY_CURRENT_USER\\A\\BC]\r\n\"v\"=\"3\"\r\n"
                                "[-HKEY_CURRENT_USER\\A\\B]\r\n\"after deletion\"=\"ignored\"\r\n"
                                "[HKEY_CURRENT_USER\\D]\r\n\"gone\"=\"x\"\r\n\"gone\"=-\r\n"
                                "\"retyped\"=\"x\"\r\n\"retyped\"=dword:1\r\n\"kept\"=\"y\"\r\n"),
                   problem);
  ASSERT_TRUE(hive) << problem;
  EXPECT_EQ(flatten(*hive), (std::vector<std::string>{"a", "a\\bc|v=3", "d|kept=y"}));
}

TEST_P(RegistryFileForms, OnlyKeyKeepsOneKeyAndKnowsItFromItsSubkeys) {
  TempDir dir;
  std::string problem;
  const std::string body = "[HKEY_CURRENT_USER\\A\\B]\r\n\"v\"=\"1\"\r\n[HKEY_CURRENT_USER\\X]\r\n\"w\"=\"2\"\r\n";
  // The wanted key is given in the hive's own form: lower case and without the root.
  const std::u16string b = u"a\\b", a = u"a", missing = u"a\\b\\c";
  auto hive = read(dir, regFile(GetParam(), body), problem, &b);
  ASSERT_TRUE(hive) << problem;
  EXPECT_EQ(flatten(*hive), (std::vector<std::string>{"a\\b|v=1"}));
  // A has no section here and is known only through A\B, so the result is the key alone, without
  // strings.
  hive = read(dir, regFile(GetParam(), body), problem, &a);
  ASSERT_TRUE(hive) << problem;
  EXPECT_EQ(flatten(*hive), (std::vector<std::string>{"a"}));
  hive = read(dir, regFile(GetParam(), body), problem, &missing);
  ASSERT_TRUE(hive) << problem;
  // An absent key is not a failure: the hive is returned, but with no keys.
  EXPECT_TRUE(hive->keys.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, RegistryFileForms, testing::Values(RegForm::unicode, RegForm::regedit4),
                         [](const auto& tp) { return std::string(regFormName(tp.param)); });

TEST(RegistryFile, EightBitTextThatIsNotUtf8IsWindows1252) {
  TempDir dir;
  std::string problem;
  // The byte C4 followed by "p" is not valid UTF-8, so the whole text is taken as Windows-1252: C4
  // becomes Ä and 80 becomes €. The byte 81 has no character there and passes through as U+0081,
  // which is C2 81 in UTF-8.
  auto hive = read(dir, "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"v\"=\"\xC4pfel \x80 \x81\"\r\n", problem);
  ASSERT_TRUE(hive) << problem;
  EXPECT_EQ(flatten(*hive), (std::vector<std::string>{"k|v=Äpfel € \xC2\x81"}));
  // With a UTF-8 byte-order mark the text is UTF-8 or nothing.
  EXPECT_TRUE(read(dir, "\xEF\xBB\xBFREGEDIT4\r\n[HKCU\\K]\r\n\"v\"=\"Zoë\"\r\n", problem)) << problem;
  EXPECT_FALSE(read(dir, "\xEF\xBB\xBFREGEDIT4\r\n[HKCU\\K]\r\n\"v\"=\"\xC4\"\r\n", problem));
}

// `name` becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. `problemMentions` is a fragment of the expected sentence, not the whole of it.
struct BadFile {
  const char* name;
  std::string bytes;
  const char* problemMentions;
};

// The zero byte follows each character, which is little-endian order. The braces build a string of
// two characters, so the zero is kept.
std::string utf16(const std::string& asciiWithoutBom) {
  std::string out;
  for (char c : asciiWithoutBom) out += std::string{c, '\0'};
  return out;
}

// A well-formed key with one value, put beside each bad line so that the bad line alone causes the
// refusal. It must stay above kBadFiles, whose initializers read it.
const std::string kKey = "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n\"CurrentCatalogPath\"=\"D:\\\\C\"\r\n";

const BadFile kBadFiles[] = {
    {"Empty", "", "empty"},
    {"NoHeader", kKey, "header"},
    {"OtherHeader", "Windows Registry Editor Version 6.00\r\n" + kKey, "header"},
    {"Utf16WithoutBom", utf16("Windows Registry Editor Version 5.00\r\n" + kKey), "encoding"},
    {"Utf16BigEndian", "\xFE\xFF" + utf16("Windows Registry Editor Version 5.00\r\n"), "big-endian"},
    {"Utf16OddLength", regFile(RegForm::unicode, kKey) + "\x41", "odd number of bytes"},
    {"UnterminatedString", regFile(RegForm::regedit4, kKey + "\"Other\"=\"abc\r\n"), "line 5"},
    {"UnterminatedName", regFile(RegForm::regedit4, kKey + "\"Other=\"abc\r\n"), "not followed by '='"},
    {"StringCutByTheEnd", regFile(RegForm::unicode, kKey + "\"Other\"=\"ab\\"), "not closed"},
    {"UnterminatedKey", regFile(RegForm::regedit4, kKey + "[HKEY_CURRENT_USER\\Software\r\n"), "']'"},
    {"HexCutByTheEnd", regFile(RegForm::regedit4, kKey + "\"b\"=hex:01,\\\r\n"), "middle of a hex value"},
    {"BadHex", regFile(RegForm::regedit4, kKey + "\"b\"=hex:0g\r\n"), "hex digit"},
    {"BadDword", regFile(RegForm::regedit4, kKey + "\"b\"=dword:123456789\r\n"), "dword"},
    {"UnknownType", regFile(RegForm::regedit4, kKey + "\"b\"=qword:1\r\n"), "neither a string"},
    {"UnknownEscape", regFile(RegForm::regedit4, kKey + "\"b\"=\"C:\\Users\"\r\n"), "escape"},
    {"TextAfterString", regFile(RegForm::regedit4, kKey + "\"b\"=\"x\" y\r\n"), "follows"},
    {"ValueBeforeKey", regFile(RegForm::regedit4, "\"b\"=\"x\"\r\n" + kKey), "before any key"},
    {"GarbageLine", regFile(RegForm::regedit4, kKey + "CurrentCatalogPath=D:\\C\r\n"), "neither a key"},
    {"NulInUtf16", regFile(RegForm::unicode, kKey) + std::string("\0\0", 2), "NUL"},
};

// GoogleTest finds this by its name and prints the case's name in place of the object's raw bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class RegistryFileRefuses : public testing::TestWithParam<BadFile> {};

TEST_P(RegistryFileRefuses, WithAProblemSentence) {
  TempDir dir;
  std::string problem;
  EXPECT_FALSE(read(dir, GetParam().bytes, problem));
  // Checking the wording shows that the file was refused for the intended reason and not for some
  // other one.
  EXPECT_NE(problem.find(GetParam().problemMentions), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryFileRefuses, testing::ValuesIn(kBadFiles),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(RegistryFile, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  std::string problem;
  // Sparse: refused by its size before anything is read.
  writeFile(dir.file("huge.reg"), regFile(RegForm::regedit4, kKey));
  // One byte over the limit; AFileAtTheSizeLimitIsRead checks the other side of the boundary.
  std::filesystem::resize_file(dir.file("huge.reg"), tamsil::kMaxRegistryFileSize + 1);
  EXPECT_FALSE(readRegistryFile(dir.file("huge.reg"), problem));
  EXPECT_NE(problem.find("larger than"), std::string::npos) << problem;

  // A pipe nobody writes to would block a reader forever.
  ASSERT_EQ(mkfifo(dir.file("fifo.reg").c_str(), 0600), 0);
  EXPECT_FALSE(readRegistryFile(dir.file("fifo.reg"), problem));
  EXPECT_NE(problem.find("not a regular file"), std::string::npos) << problem;

  EXPECT_FALSE(readRegistryFile(dir.path().string(), problem));
  EXPECT_FALSE(readRegistryFile(dir.file("missing.reg"), problem));
  EXPECT_NE(problem.find("does not exist"), std::string::npos) << problem;
}

TEST(RegistryFile, AFileAtTheSizeLimitIsRead) {
  TempDir dir;
  std::string body = regFile(RegForm::regedit4, kKey);
  // Padding with line feeds adds only empty lines, so the file reaches exactly the limit and still
  // parses to the same value.
  body.resize(tamsil::kMaxRegistryFileSize, '\n');
  writeFile(dir.file("big.reg"), body);
  std::string problem;
  auto hive = readRegistryFile(dir.file("big.reg"), problem);
  ASSERT_TRUE(hive) << problem;
  EXPECT_EQ(hive->keys.at(u"software\\kavro\\quorvel organizer\\14.0").strings.at(u"currentcatalogpath"), u"D:\\C");
}

}  // namespace
}  // namespace varnholt::test
