// `cmake --install` gives a tree that works on its own: the installed command, moved
// elsewhere with its libraries, finds them and converts a sample.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "tests/TestSupport.h"

namespace varnholt::test {
namespace {

namespace fs = std::filesystem;

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Install, TheInstalledCommandConvertsASampleWhereverTheTreeIsPut) {
  TempDir dir;
  ASSERT_EQ(run("cmake --install '" VARNHOLT_BUILD_DIR "' --prefix '" + dir.file("prefix") + "' >'" +
                dir.file("install.log") + "' 2>&1"),
            0)
      << readFile(dir.file("install.log"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "prefix/lib/libvarnholt.so"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "prefix/lib/libvarnholt_host.so"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "prefix/lib/libKxKernel.so"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "prefix/lib/libtamsil.so"));
  fs::rename(dir.path() / "prefix", dir.path() / "moved");

  // Nothing from the build or the test's environment may point the way.
  const std::string cli = "env -u LD_LIBRARY_PATH -u VARNHOLT_TOOLKIT '" + dir.file("moved/bin/varnholt") + "'";
  ASSERT_EQ(run(cli + " sample '" + dir.file("c.qvl14db") + "' --media 20 >/dev/null 2>&1"), 0);
  ASSERT_EQ(run(cli + " --log-level off upgrade '" + dir.file("c.qvl14db") + "' '" + dir.file("new.tncat") + "' --json >'" +
                dir.file("out.json") + "' 2>'" + dir.file("err") + "'"),
            0)
      << readFile(dir.file("err"));
  EXPECT_GT(nlohmann::json::parse(readFile(dir.file("out.json"))).at("images").get<int>(), 0);
}

}  // namespace
}  // namespace varnholt::test
