// What the Windows command tells a person, checked against Windows itself: a missing
// library named by what needs it (the toolkit loader and the launcher), arguments quoted
// so that the C runtime's parser gives them back, and text reaching a console whole.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/TerminalText.h"
#include "host/files/KxPlatformFiles.h"
#include "host/script/KxMissingLibrary.h"
#include "host/script/KxToolkitLoader.h"
#include "host/script/ScriptError.h"
#include "tests/windows/WinTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace varnholt::host;
using varnholt::test::exeFolder;
using varnholt::test::utf8;

// `from` copied to `to` with the import of `name` renamed to `renamed` (same length):
// a library that needs one that is nowhere.
void copyWithImportRenamed(const fs::path& from, const fs::path& to, const std::string& name, const std::string& renamed) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find(name + '\0');
  ASSERT_NE(at, std::string::npos) << name << " is no import of " << from;
  bytes.replace(at, name.size(), renamed);
  std::ofstream(to, std::ios::binary) << bytes;
}

class MissingLibrary : public testing::Test {
 protected:
  void SetUp() override {
    const std::string made = platform::makePrivateFolder("varnholt-missing-");
    ASSERT_FALSE(made.empty());
    folder_ = platform::fsPath(made + "\\Werkzeug \xc3\xa4");  // a blank and a non-ASCII letter
    fs::create_directory(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_.parent_path(), ec);
  }
  fs::path folder_;
};

// The toolkit beside a tamsil.dll that needs a library nowhere to be found: found through
// the chain of the libraries beside it.
TEST_F(MissingLibrary, IsFoundThroughTheLibrariesBesideTheOneThatNeedsIt) {
  const fs::path exe = exeFolder();
  fs::copy_file(exe / L"varnholt.dll", folder_ / L"varnholt.dll");
  copyWithImportRenamed(exe / L"tamsil.dll", folder_ / L"tamsil.dll", "KxKernel.dll", "KxKernex.dll");
  EXPECT_EQ(platform::firstMissingLibrary((folder_ / L"tamsil.dll").native()), L"KxKernex.dll");
  EXPECT_EQ(platform::firstMissingLibrary((folder_ / L"varnholt.dll").native()), L"KxKernex.dll");
  EXPECT_EQ(platform::firstMissingLibrary((exe / L"varnholt.dll").native()), L"") << "everything is beside it";
}

// A toolkit that needs a library nowhere to be found: the loader's line names it instead
// of "Windows error 126".
TEST_F(MissingLibrary, IsNamedWhenTheToolkitCannotLoad) {
  copyWithImportRenamed(fs::path(exeFolder()) / L"varnholt.dll", folder_ / L"varnholt.dll", "tamsil.dll", "tamsix.dll");
  try {
    Toolkit::openLibrary(platform::pathText(folder_ / L"varnholt.dll"));
    FAIL() << "a toolkit whose libraries are not all there loaded";
  } catch (const ScriptError& e) {
    EXPECT_NE(std::string(e.what()).find("it needs tamsix.dll, which is neither beside it nor on the system's search path"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(MissingLibrary, TheLauncherNamesItBeforeTheCommandRuns) {
  const fs::path exe = exeFolder();
  for (const wchar_t* file : {L"varnholt.exe", L"varnholt_command.dll", L"varnholt_host.dll", L"tamsil.dll"})
    fs::copy_file(exe / file, folder_ / file);
  const fs::path out = folder_ / L"out.txt";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = start.hStdError = file;
  std::wstring line = L"\"" + (folder_ / L"varnholt.exe").native() + L"\" --version";
  PROCESS_INFORMATION process{};
  // Started in its own folder: the loader also looks in the current folder.
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder_.c_str(), &start, &process));
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(file);
  std::ifstream in(out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(text, "varnholt: KxKernel.dll is missing: it belongs in " + platform::pathText(folder_) +
                      ", beside varnholt.exe; unpack the whole varnholt zip there again\r\n");
}

// What the command suggests, read back by the parser every Windows program uses.
TEST(QuotedArgument, CommandLineToArgvGivesItBack) {
  for (const std::string argument : {"Holiday DVD=FOLDER", "the \"best\" one", "E:\\", "a\\\"b\\\\", "C:\\fotos J\xc3\xbcrgen\\",
                                     "", "Anna's DVD"}) {
    SCOPED_TRACE(argument);
    const std::string text = "varnholt " + varnholt::cli::quotedArgument(argument);
    std::wstring line(text.size(), L'\0');
    line.resize(static_cast<size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), line.data(), static_cast<int>(line.size()))));
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(utf8(words[1]), argument);
    LocalFree(words);
  }
}

}  // namespace
