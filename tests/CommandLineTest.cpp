// The command line of `varnholt` as a person meets it: mistakes, help, settings, and
// stdout that stays JSON with --json whatever the paths and whether the job failed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt::test {
namespace {

namespace fs = std::filesystem;

// Each search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Whether python's JSON reader takes `text` (a stricter judge of UTF-8 than ours).
bool pythonReadsJson(const std::string& text) {
  // The text goes through a file, so its quotes and odd bytes need no escaping in the shell; only
  // the path is quoted. A machine without python3 also gives false, as the shell's status is then
  // not 0.
  TempDir dir;
  writeFile(dir.file("out.json"), text);
  std::string cmd = "python3 -m json.tool '" + dir.file("out.json") + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct LineCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the case's temporary folder
  int status;
  std::string outHas, errHas;  // empty: that stream must be empty
};

class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, AnswersWithTheStatusAndLines) {
  TempDir dir;
  writeFile(dir.file("notes.txt"), "not a registry export");
  std::vector<std::string> args;
  // The table is built before any temporary folder exists, so its paths are completed here:
  // "@gone.reg" becomes gone.reg inside this case's folder, and as only notes.txt was written
  // there, that file is missing. An "@" further on in an argument is left as it is.
  for (auto a : GetParam().args) args.push_back(a.starts_with("@") ? dir.file(a.substr(1)) : a);
  CommandResult r = runCommand(args);
  EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
  if (GetParam().outHas.empty()) EXPECT_EQ(r.out, "");
  else EXPECT_NE(r.out.find(GetParam().outHas), std::string::npos) << r.out;
  if (GetParam().errHas.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(GetParam().errHas), std::string::npos) << r.err;
    // Counting line breaks checks that a mistake costs the user one line: a message followed by a
    // usage text would count 2 or more and fail.
    EXPECT_EQ(occurrences(r.err, "\n"), 1u) << "one line: " << r.err;
  }
}

// Status 2 marks a mistake in the command line itself, and its rows expect nothing on stdout. The
// rows in which locate succeeds turn the log off, because their empty errHas demands a silent
// stderr.
const LineCase kLines[] = {
    {"TypoOfACommandSuggestsTheNearest", {"upgrad", "x.qvl14db", "y.tncat"}, 2, "", "did you mean \"upgrade\"?"},
    {"UnknownWordListsTheCommands", {"frobnicate"}, 2, "", "the commands are candidates, choose"},
    {"EmptyDestination", {"upgrade", "x.qvl14db", ""}, 2, "", "DEST: must not be empty"},
    {"MissingDestination", {"upgrade", "x.qvl14db"}, 2, "", "DEST is required"},
    {"GlobalOptionsAfterTheCommand", {"locate", "14.0", "--log-level", "off", "--platform", "mac"}, 0,
     "Quorvel Organizer 14.0", ""},
    {"MissingRegistryFile", {"--registry-file", "@gone.reg", "locate"}, 2, "", "gone.reg does not exist"},
    {"RegistryFileThatIsNoExport", {"locate", "--registry-file", "@notes.txt"}, 2, "",
     "is not the registry export (a .reg file)"},
    {"UnknownVersionListsTheKnownOnes", {"locate", "15.0"}, 2, "",
     "the versions are 14.0, 13.0, 12.0, 11.0, 10.0, 9.0, 8.0, 7.0, 6.0"},
    {"ShortVersion", {"--log-level", "off", "locate", "8"}, 0, "Quorvel Organizer 8.0", ""},
    {"HelpOfACommand", {"help", "upgrade"}, 0, "Example: varnholt upgrade", ""},
    {"HelpOfAnUnknownCommand", {"help", "upgarde"}, 2, "", "did you mean \"upgrade\"?"},
    {"HelpNamesTheExitStatuses", {"help"}, 0, "130 stopped by Ctrl-C", ""},
    {"CommandHelpListsGlobalOptions", {"probe", "--help"}, 0, "--registry-file", ""},
};
// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters and digits; gtest rejects blanks and dashes.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandHelp, EveryCommandHasAnExampleAndNamesEachVariableOnce) {
  for (const char* command : {"candidates", "choose", "demo", "import", "locate", "probe", "report", "sample",
                              "upgrade", "help"}) {
    CommandResult r = runCommand({"help", command});
    ASSERT_EQ(r.status, 0) << command << r.err;
    EXPECT_NE(r.out.find("Example: varnholt "), std::string::npos) << r.out;
    // The colon and the parenthesis pin ":APPDATA)" to the whole name, so a longer variable name
    // that merely ends in APPDATA is not counted as a second mention.
    for (const char* variable : {"VARNHOLT_REGISTRY_FILE", ":APPDATA)", "VARNHOLT_LOG_LEVEL", "VARNHOLT_TOOLKIT"})
      EXPECT_EQ(occurrences(r.out, variable), 1u) << command << " " << variable << "\n" << r.out;
  }
}

TEST(CommandHelp, WrapsToTheTerminalWidth) {
  // Two widths, one narrow and one wide, show that the wrapping follows COLUMNS and that no option
  // is lost when the text is squeezed.
  for (int columns : {50, 120}) {
    CommandResult r = runCommand({"help", "upgrade"}, "COLUMNS=" + std::to_string(columns));
    ASSERT_EQ(r.status, 0);
    // Each step measures from the character after the previous line break to the next one, the
    // break itself not counted. Text after the last break is not measured.
    size_t start = 0, longest = 0;
    for (size_t end = r.out.find('\n'); end != std::string::npos; start = end + 1, end = r.out.find('\n', start))
      longest = std::max(longest, end - start);
    // Strictly less: at 50 columns the longest line may have 49 characters, which keeps the last
    // column free.
    EXPECT_LT(longest, static_cast<size_t>(columns)) << r.out;
    EXPECT_NE(r.out.find("--registry-file"), std::string::npos);
  }
}

// Every --json stdout is JSON for python too: with paths that are not UTF-8, and when the
// job fails (then an error object beside the line on stderr).
class JsonOutput : public testing::Test {
 protected:
  void SetUp() override {
    tools::SampleOptions options;
    options.media = 30;
    tools::makeSampleCatalog(source, options);
    fs::create_directory(dir.path() / "tmp");
  }
  // `failure`: the job failed, so stdout holds the error object.
  void expectJson(const std::vector<std::string>& args, int status, bool failure) {
    // The log is switched off ahead of the command, so that stderr can be compared with the error
    // object below.
    std::vector<std::string> all = {"--log-level", "off"};
    all.insert(all.end(), args.begin(), args.end());
    CommandResult r = runCommand(all, "TMPDIR='" + dir.file("tmp") + "'");
    EXPECT_EQ(r.status, status) << args[0] << " " << r.err;
    EXPECT_TRUE(pythonReadsJson(r.out)) << args[0] << ": " << r.out;
    // A parse error throws here and ends the test, so the fields below are read from valid JSON.
    auto value = nlohmann::json::parse(r.out);
    if (failure) {
      EXPECT_EQ(value.at("status"), status);
      // The same text as the line on stderr, once both are made UTF-8.
      std::string line = r.err.substr(r.err.rfind("varnholt: ") + 10);
      // The text was cut after the last "varnholt: ", which is 10 characters long; this drops the
      // line break at its end, which the JSON value does not have.
      line.pop_back();
      // By default dump throws on bytes that are not UTF-8. With the replace handler each bad
      // sequence becomes U+FFFD, so both sides are compared as dumped, quoted strings.
      EXPECT_EQ(nlohmann::json(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                value.at("error").dump()) << r.err;
    }
  }
  // The order of these members matters: odd is built from dir and source from odd, and members are
  // initialised in the order they are declared.
  TempDir dir;
  // In UTF-8 the byte E9 opens a sequence of three, so the "t" after it makes the name invalid.
  // The file system must accept names that are plain bytes, as Linux does.
  std::string odd = dir.file("Bilder \xE9t\xE9");  // Latin-1, not UTF-8
  std::string source = odd + ".qvl14db";
};

// The calls build on each other: the first upgrade writes the catalog that report then reads, and
// the same upgrade run again fails because that catalog is there. Moving them changes the expected
// statuses.
TEST_F(JsonOutput, EveryCommandWithOddBytesAndFailures) {
  expectJson({"sample", odd + " 2.qvl14db", "--media", "5", "--json"}, 0, false);
  expectJson({"probe", source, odd + " missing.qvl14db", "--json"}, 1, false);  // "no" is an answer
  expectJson({"upgrade", source, odd + ".tncat", "--json"}, 0, false);
  expectJson({"report", odd + ".tncat", source, "--json"}, 0, false);
  expectJson({"report", odd + " missing.tncat", source, "--json"}, 1, true);
  expectJson({"upgrade", source, odd + ".tncat", "--json"}, 1, true);  // something is already there
  expectJson({"import", odd + " missing.tncat", "--json"}, 1, true);
  expectJson({"locate", "\xFF", "--json"}, 2, true);
  expectJson({"demo", "--media", "5", "--json"}, 0, false);
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << "demo leaves nothing behind";
}

TEST_F(JsonOutput, DemoKeepsItsFolderWhenAskedAndSaysWhere) {
  CommandResult r = runCommand({"--log-level", "off", "demo", "--media", "5", "--keep"}, "TMPDIR='" + dir.file("tmp") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // The tmp folder was empty before the run, so its single entry is the folder that demo kept.
  ASSERT_EQ(std::distance(fs::directory_iterator(dir.path() / "tmp"), fs::directory_iterator()), 1);
  // A directory iterator can be walked once only, so the entry is read through a new one.
  std::string kept = fs::directory_iterator(dir.path() / "tmp")->path().string();
  EXPECT_NE(r.out.find("Kept in " + kept), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(kept + "/Quorvel Catalog.tncat"));
  // The suggested command quotes the path, whose name has a blank.
  EXPECT_NE(r.out.find("Run `varnholt report '" + kept + "/Quorvel Catalog.tncat'` to list them."), std::string::npos)
      << r.out;
}

// Without --keep the catalog goes: the summary sends nobody to report on it.
TEST_F(JsonOutput, DemoWithoutKeepPointsToNoCatalogThatIsGone) {
  // This run uses 40 media instead of 5 because the summary must have something to say about media
  // that did not arrive.
  CommandResult r = runCommand({"--log-level", "off", "demo", "--media", "40"}, "TMPDIR='" + dir.file("tmp") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
  EXPECT_NE(r.out.find("not converted"), std::string::npos) << "the sample has media that do not arrive: " << r.out;
  EXPECT_EQ(r.out.find("varnholt report /"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(--keep keeps them for `varnholt report`)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace varnholt::test
