/*
 * Runs the varnholt command and checks its exit status, output and error text, mainly for locate,
 * which reports the catalog name, current catalog and catalog folders of each organizer version.
 * Registry content comes from a file written by each test, and the folders from options or
 * environment variables, so no Windows registry is needed.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/RegistryFixtures.h"
#include "tests/TestSupport.h"

namespace varnholt::test {
namespace {

// Backslashes are doubled once for the registry format and again for C++: four here are one in the
// value. The first path has no trailing backslash and the second has one, so joining the file name
// is tested both ways.
const char* kRegistry =
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n"
    "\"CurrentCatalogPath\"=\"D:\\\\Bilder\\\\Zoë\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel\\7.0]\r\n"
    "\"CurrentCatalogPath\"=\"E:\\\\Alt\\\\\"\r\n";

std::vector<std::string> folderOptions() {
  return {"--appdata", "C:\\Users\\me\\AppData\\Roaming", "--common-appdata", "C:\\ProgramData"};
}

TEST(LocateCommand, JsonListsAllNineVersionsNewestFirst) {
  TempDir dir;
  writeFile(dir.file("user.reg"), regFile(RegForm::unicode, kRegistry));
  auto args = folderOptions();
  args.insert(args.end(), {"--registry-file", dir.file("user.reg"), "locate", "--json"});
  CommandResult r = runCommand(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto out = nlohmann::json::parse(r.out);
  std::vector<std::string> versions;
  for (const auto& v : out) versions.push_back(v.at("version"));
  EXPECT_EQ(versions, (std::vector<std::string>{"14.0", "13.0", "12.0", "11.0", "10.0", "9.0", "8.0", "7.0", "6.0"}));
  EXPECT_EQ(out[0], nlohmann::json::parse(R"({
    "version": "14.0", "catalogName": "catalog.qvl14db",
    "currentCatalogPath": "D:\\Bilder\\Zoë\\catalog.qvl14db",
    "catalogFolders": ["C:\\Users\\me\\AppData\\Roaming\\Kavro\\Quorvel Organizer\\Catalogs\\",
                       "C:\\ProgramData\\Kavro\\Quorvel Organizer\\Catalogs\\"]})"));
  // Index 7 is version 7.0. Its value already ends in a backslash, and no second one is added.
  EXPECT_EQ(out[7].at("currentCatalogPath"), "E:\\Alt\\catalog.qvl7db");
  EXPECT_EQ(out[7].at("catalogFolders")[0], "C:\\Users\\me\\AppData\\Roaming\\Kavro\\Quorvel\\Catalogs\\");
  // A version without a registry entry gives an empty path, not an error.
  EXPECT_EQ(out[1].at("currentCatalogPath"), "");
}

TEST(LocateCommand, TextForChosenVersionsFromTheEnvironment) {
  TempDir dir;
  writeFile(dir.file("user.reg"), regFile(RegForm::regedit4, kRegistry));
  // The short form 14 selects 14.0. The second argument holds environment settings, quoted as for
  // a shell.
  CommandResult r = runCommand({"locate", "14"},
                               "VARNHOLT_REGISTRY_FILE='" + dir.file("user.reg") +
                                   "' APPDATA='C:\\Roaming' ALLUSERSPROFILE='C:\\'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Quorvel Organizer 14.0\n"
            "  catalog file name:  catalog.qvl14db\n"
            "  current catalog:    D:\\Bilder\\Zoë\\catalog.qvl14db\n"
            "  catalog folders:    C:\\Roaming\\Kavro\\Quorvel Organizer\\Catalogs\\\n");
}

TEST(LocateCommand, BadRegistryFileWarnsOncePerLookupAndStillAnswers) {
  TempDir dir;
  writeFile(dir.file("user.reg"), std::string(kRegistry));  // no header
  auto args = folderOptions();
  args.insert(args.end(), {"--registry-file", dir.file("user.reg"), "locate", "14.0", "13.0", "--json"});
  CommandResult r = runCommand(args);
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out[0].at("currentCatalogPath"), "");
  EXPECT_EQ(out[0].at("catalogName"), "catalog.qvl14db");
  size_t warnings = 0;
  // Counts every occurrence by searching on from one character past the last match. Two versions
  // are asked for, so two warnings are expected.
  for (size_t at = r.err.find("cannot read the registry file"); at != std::string::npos;
       at = r.err.find("cannot read the registry file", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << r.err;
}

TEST(Command, VersionComesFromTheManifest) {
  CommandResult r = runCommand({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole line is compared, so a new version number has to be entered here too.
  EXPECT_EQ(r.out, "varnholt 6.5.0.1067055 (com.kavro.kx.varnholt)\n");
}

TEST(Command, HelpListsTheHostSettings) {
  CommandResult r = runCommand({"--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The search is case-sensitive, so --appdata cannot stand in for APPDATA.
  for (const char* option : {"--registry-file", "VARNHOLT_REGISTRY_FILE", "--appdata", "APPDATA", "--common-appdata",
                             "ALLUSERSPROFILE", "--platform", "VARNHOLT_PLATFORM"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace varnholt::test
