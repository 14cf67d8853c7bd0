// The progress line of `varnholt upgrade` in a real pseudo-terminal, with log lines
// arriving during the run: no line holds half a log line, and no redraw leaves anything
// behind (a progress line that wrapped would leave its first row at every redraw).
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "cli/ProgressLine.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt::test {
namespace {

// Just enough of a terminal: characters, carriage return, line feed, erase to the end of
// the line; a character past the last column wraps to a new row.
class Screen {
 public:
  explicit Screen(size_t columns) : columns_(columns) {}
  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        rows_.emplace_back();
        column_ = 0;
      } else if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t end = bytes.find_first_not_of("0123456789;", i + 2);
        if (end == std::string::npos) break;
        if (bytes[end] == 'K' && rows_.back().size() > column_) rows_.back().resize(column_);
        i = end;
      } else if ((c & 0xC0) == 0x80) {
        if (column_ > 0) rows_.back()[column_ - 1] += static_cast<char>(c);
      } else {
        if (column_ == columns_) {
          rows_.emplace_back();
          continued_.insert(rows_.size() - 1);
          column_ = 0;
        }
        auto& row = rows_.back();
        if (row.size() <= column_) row.resize(column_ + 1);
        row[column_++] = std::string(1, static_cast<char>(c));
      }
    }
  }
  // The rows as lines: a row a wrap began is joined to the row before.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < rows_.size(); ++i) {
      std::string line;
      for (const auto& cell : rows_[i]) line += cell.empty() ? " " : cell;
      if (continued_.count(i) && !out.empty()) out.back() += line;
      else out.push_back(line);
    }
    return out;
  }

 private:
  size_t columns_;
  size_t column_ = 0;
  std::vector<std::vector<std::string>> rows_{1};
  std::set<size_t> continued_;
};

// Runs the command in a pseudo-terminal `columns` wide; everything it drew.
std::string runInTerminal(const std::vector<std::string>& args, unsigned short columns) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 40;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    std::vector<char*> argv;
    std::string cli = VARNHOLT_CLI;
    argv.push_back(cli.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(cli.c_str(), argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child closed its side
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

bool isLogLine(const std::string& line) {
  return line.size() > 24 && line.compare(0, 2, "20") == 0 && line[10] == 'T' && line[23] == 'Z';
}

TEST(ProgressLine, LogLinesAndRedrawsKeepToTheirOwnLinesAt50And120Columns) {
  TempDir dir;
  tools::SampleOptions options;
  options.media = 3000;
  options.filesDir = dir.file("files");
  tools::makeSampleCatalog(dir.file("c.qvl14db"), options);
  for (unsigned short columns : {static_cast<unsigned short>(50), static_cast<unsigned short>(120)}) {
    SCOPED_TRACE(columns);
    const std::string dest = dir.file("new" + std::to_string(columns) + ".tncat");
    std::string drawn = runInTerminal({"--log-level", "info", "upgrade", dir.file("c.qvl14db"), dest}, columns);
    ASSERT_NE(drawn.find("elapsed"), std::string::npos) << "the progress line was drawn";
    Screen screen(columns);
    screen.feed(drawn);
    size_t logLines = 0, warnings = 0;
    for (const auto& line : screen.lines()) {
      EXPECT_EQ(line.find("elapsed"), std::string::npos) << "progress left behind: " << line;
      if (line.find(" INFO ") != std::string::npos || line.find(" WARN ") != std::string::npos) {
        EXPECT_TRUE(isLogLine(line)) << "half a log line: " << line;
        EXPECT_EQ(line.find("Z ", 24), std::string::npos) << "two log lines in one: " << line;
        ++logLines;
        if (line.find(" WARN ") != std::string::npos) ++warnings;
      }
    }
    EXPECT_GT(logLines, 100u);
    EXPECT_GT(warnings, 0u);
  }
}

struct FitCase {
  const char* name;
  std::string caption;
  size_t columns;
  std::string want;
};
const FitCase kFits[] = {
    {"WideShowsEverything", "Copying photos", 60, "Copying photos               42.0%  elapsed 0:07  left 0:10"},
    {"NarrowDropsElapsed", "Copying photos", 34, "Copying photos   42.0%  left 0:10"},
    {"TinyKeepsThePercent", "Copying photos", 12, "Copy  42.0%"},
    {"TooTinyCutsThePercent", "Copying photos", 5, " 42."},
    {"CutsAtCharactersNotBytes", "Bilder von Zoë und Jürgen", 52, "Bilder von Zoë und   42.0%  elapsed 0:07  left 0:10"},
    {"ControlBytesCannotMoveTheCursor", "a\rb\033c", 40, "a?b?c                  42.0%  left 0:10"},
};
class ProgressFit : public testing::TestWithParam<FitCase> {};
TEST_P(ProgressFit, FitsBelowTheWidth) {
  EXPECT_EQ(cli::progressLine(GetParam().caption, 0.42, "0:07", "0:10", GetParam().columns), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Cases, ProgressFit, testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnholt::test
