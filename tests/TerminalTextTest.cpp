// Text the command shows a person: arguments of suggested commands quoted as each
// platform's shells read them, and console text that never splits a character.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "cli/TerminalText.h"
#include "host/app/KxConsoleText.h"

namespace varnholt::test {
namespace {

using cli::ShellQuoting;

struct QuotingCase {
  const char* name;
  const char* argument;
  const char* posix;
  const char* windows;
};
// Windows follows the C runtime's reading of a command line: backslashes are plain text
// except in front of a quote, where each stands for half as many.
const QuotingCase kQuoting[] = {
    {"Blank", "Holiday DVD=FOLDER", "'Holiday DVD=FOLDER'", "\"Holiday DVD=FOLDER\""},
    {"SingleQuote", "Anna's DVD", "'Anna'\\''s DVD'", "\"Anna's DVD\""},
    {"DoubleQuote", "the \"best\" one", "'the \"best\" one'", "\"the \\\"best\\\" one\""},
    {"BackslashesInside", "C:\\fotos\\x", "'C:\\fotos\\x'", "\"C:\\fotos\\x\""},
    {"BackslashAtTheEnd", "E:\\", "'E:\\'", "\"E:\\\\\""},
    {"BackslashBeforeQuote", "a\\\"b", "'a\\\"b'", "\"a\\\\\\\"b\""},
    {"Empty", "", "''", "\"\""},
};
class QuotedArgument : public testing::TestWithParam<QuotingCase> {};
TEST_P(QuotedArgument, ReadsBackAsGiven) {
  EXPECT_EQ(cli::quotedArgument(GetParam().argument, ShellQuoting::posix), GetParam().posix);
  EXPECT_EQ(cli::quotedArgument(GetParam().argument, ShellQuoting::windows), GetParam().windows);
}
INSTANTIATE_TEST_SUITE_P(Cases, QuotedArgument, testing::ValuesIn(kQuoting),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShellWord, QuotesOnlyWhatTheShellWouldSplitOrRead) {
  EXPECT_EQ(cli::shellWord("/tmp/Katalog-Jürgen.tncat", ShellQuoting::posix), "/tmp/Katalog-Jürgen.tncat");
  EXPECT_EQ(cli::shellWord("/tmp/Neuer Katalog.tncat", ShellQuoting::posix), "'/tmp/Neuer Katalog.tncat'");
  EXPECT_EQ(cli::shellWord("C:\\fotos\\x.tncat", ShellQuoting::posix), "'C:\\fotos\\x.tncat'");
  EXPECT_EQ(cli::shellWord("C:\\fotos\\x.tncat", ShellQuoting::windows), "C:\\fotos\\x.tncat");
  EXPECT_EQ(cli::shellWord("C:\\fotos Jürgen\\x.tncat", ShellQuoting::windows), "\"C:\\fotos Jürgen\\x.tncat\"");
  EXPECT_EQ(cli::shellWord("a&b", ShellQuoting::windows), "\"a&b\"");
  EXPECT_EQ(cli::shellWord("", ShellQuoting::windows), "\"\"");
}

std::string fileText(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  std::fseek(f, 0, SEEK_END);
  return out;
}

// A flush in the middle of a character passes the text before it; the character goes
// whole with what follows.
TEST(ConsoleTextBuffer, PassesLinesAndKeepsBackAnUnfinishedCharacter) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    host::ConsoleTextBuffer buffer(file);
    std::ostream out(&buffer);
    out << "fotos J\xC3";
    out.flush();
    EXPECT_EQ(fileText(file), "fotos J");
    out << "\xBCrgen \xE5\x86";
    out.flush();
    EXPECT_EQ(fileText(file), "fotos Jürgen ");
    out << "\x99\xE7\x9C\x9F\n";
    EXPECT_EQ(fileText(file), "fotos Jürgen 写真\n") << "a line end passes the line without a flush";
    out << "\xE2\x80";  // left unfinished: the end of the buffer passes it as it is
  }
  EXPECT_EQ(fileText(file), "fotos Jürgen 写真\n\xE2\x80");
  std::fclose(file);
}

}  // namespace
}  // namespace varnholt::test
