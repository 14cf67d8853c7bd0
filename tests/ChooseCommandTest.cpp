#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "host/app/KxPreferences.h"
#include "host/db/KxSQLiteDatabase.h"
#include "modules/flows/KxQuorvelUpgrade.h"
#include "tests/RegistryFixtures.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace fs = std::filesystem;

namespace varnholt::test {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A user's machine for `varnholt choose`: a registry export recording the 14.0 catalog
// "Mine", a second catalog "Old" of 8.0 in the roaming catalog folder, a home folder and
// the host's preferences file.
class ChooseMachine {
 public:
  // `mineMedia` and `mineFiles`: the size of "Mine" and, when given, the folder of its
  // files (its removable volumes' files then lie below it too).
  explicit ChooseMachine(int mineMedia = 12, bool mineFiles = false) {
    fs::path roaming = dir_.path() / "ad" / "Kavro" / "Quorvel Organizer" / "Catalogs";
    mine_ = catalogAt(roaming / "Mine" / "catalog.qvl14db", mineMedia, mineFiles ? dir_.file("files") : "");
    catalogAt(roaming / "Old" / "catalog.qvl8db", 4);
    std::string folder = dir_.file("ad") + "\\Kavro\\Quorvel Organizer\\Catalogs\\Mine";
    std::string escaped;
    for (char c : folder) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    writeFile(dir_.file("user.reg"),
              regFile(RegForm::unicode, "[HKEY_CURRENT_USER\\Software\\Kavro\\Quorvel Organizer\\14.0]\r\n"
                                        "\"CurrentCatalogPath\"=\"" + escaped + "\"\r\n\r\n"));
    fs::create_directories(dir_.path() / "home" / "Pictures");
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  // `varnholt choose` with `answers` on stdin.
  CommandResult choose(const std::string& answers, const std::string& extra = "") const {
    writeFile(dir_.file("answers"), answers);
    std::string cmd = "HOME=" + quoted(dir_.file("home")) + " " + quoted(VARNHOLT_CLI);
    for (const std::string& a : {std::string("--platform"), std::string("windows"), std::string("--registry-file"),
                                 dir_.file("user.reg"), std::string("--appdata"), dir_.file("ad"),
                                 std::string("--common-appdata"), dir_.file("cad"), std::string("--user-preferences"),
                                 dir_.file("preferences.json"), std::string("choose")})
      cmd += " " + quoted(a);
    cmd += extra + " <" + quoted(dir_.file("answers")) + " >" + quoted(dir_.file("out")) + " 2>" + quoted(dir_.file("err"));
    int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(dir_.file("out")), readFile(dir_.file("err"))};
  }

  // Every destination stored in the preferences file ("" when there is none).
  std::string preferences() const { return readFile(dir_.file("preferences.json")); }
  const tools::SampleSummary& mine() const { return mine_; }

 private:
  static tools::SampleSummary catalogAt(const fs::path& file, int media, const std::string& files = "") {
    fs::create_directories(file.parent_path());
    tools::SampleOptions options;
    options.media = media;
    options.filesDir = files;
    return tools::makeSampleCatalog(file.string(), options);
  }

  TempDir dir_;
  tools::SampleSummary mine_;
};

TEST(ChooseCommand, WithNoCatalogFoundSaysWhereToLookInOneLineAndShowsNoDialog) {
  TempDir dir;
  auto r = runCommand({"--platform", "windows", "--appdata", dir.file("ad"), "--common-appdata", dir.file("cad"),
                       "--user-preferences", dir.file("preferences.json"), "choose"},
                      "HOME=" + quoted(dir.path().string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varnholt: no Quorvel Organizer catalog that can be upgraded was found (--registry-file, --appdata "
                   "and --common-appdata say where to look; `varnholt locate` shows where it looked); to upgrade one "
                   "found elsewhere, run `varnholt upgrade SRC DEST`\n");
}

TEST(ChooseCommand, ChosenCatalogIsUpgradedIntoTheChosenDestinationAfterTheRelaunch) {
  ChooseMachine machine;
  std::string dest = machine.file("Converted.tncat");
  // The first popup entry (the recorded catalog), a destination, the Upgrade button.
  CommandResult r = machine.choose("\n" + dest + "\n\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("1) Mine (QVL14)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2) Old (QVL8)"), std::string::npos) << r.err;
  // Each entry shows its catalog's path and photo count below its name.
  EXPECT_NE(r.err.find("Mine (QVL14)\n       "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Catalogs\\Mine\\catalog.qvl14db, 12 photos\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Catalogs\\Old\\catalog.qvl8db, 4 photos\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("photos and videos arrived in " + dest), std::string::npos) << r.out;
  // The recorded 14.0 catalog (12 media) was converted, not the 8.0 one (4 media).
  size_t images = r.out.find("images:");
  ASSERT_NE(images, std::string::npos) << r.out;
  EXPECT_GT(std::stoi(r.out.substr(images + 7)), 4) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dest));
  // The relaunched host took the stored destination, so it is gone from the preferences.
  EXPECT_EQ(machine.preferences().find("QVLUpgrade_dest"), std::string::npos) << machine.preferences();
}

TEST(ChooseCommand, JsonSummaryIsAllOfStdoutAndTheDialogGoesToTheTerminal) {
  ChooseMachine machine;
  std::string dest = machine.file("Converted.tncat");
  CommandResult r = machine.choose("\n" + dest + "\n\n", " --json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out).at("catalog"), dest) << r.out;
  EXPECT_NE(r.err.find("1) Mine (QVL14)"), std::string::npos) << r.err;
}

TEST(ChooseCommand, CancelledDialogStoresNothingAndFailsWithOneLine) {
  ChooseMachine machine;
  std::string dest = machine.file("Converted.tncat");
  for (const std::string& answers : {"2\n" + dest + "\n2\n", std::string()}) {
    CommandResult r = machine.choose(answers);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string last = "varnholt: no catalog was chosen; nothing was stored or upgraded\n";
    EXPECT_TRUE(r.err.ends_with(last)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(machine.preferences().find("QVLUpgrade_dest"), std::string::npos) << machine.preferences();
    EXPECT_FALSE(fs::exists(dest));
  }
}

// The dialog asks where each removable volume of the chosen catalog is now: a folder that
// does not exist is refused and asked again, an empty answer skips the volume, and the
// relaunched host converts with the folders given.
TEST(ChooseCommand, AsksWhereTheRemovableVolumesAreNow) {
  ChooseMachine machine(200, true);
  ASSERT_FALSE(machine.mine().mountedVolumes.empty());
  const auto& dvd = machine.mine().mountedVolumes.front();
  ASSERT_EQ(dvd.label, "Holiday DVD");
  std::string dest = machine.file("Converted.tncat");
  CommandResult r = machine.choose("\n" + dest + "\n\n" + machine.file("gone") + "\n" + dvd.folder + "\n\n\n\n\n\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Where is Holiday DVD (10 photos) now?"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Where is Old CD (4 photos) now?"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: the folder \"" + machine.file("gone") + "\" given for \"Holiday DVD\" does not exist"),
            std::string::npos)
      << r.err;
  host::KxSQLiteDatabase catalog(dest, host::OpenMode::readOnly);
  auto rows = catalog.gatherArrayOfArray("SELECT kind, source, target, mediaCount FROM KxQVLPathMapping");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], host::Value("Holiday DVD"));
  EXPECT_EQ(rows[0][2], host::Value(dvd.folder));
  EXPECT_EQ(machine.preferences().find("QVLUpgrade_volumes"), std::string::npos) << machine.preferences();
}

// The dialog offers the search for folders that are missing, as it asks for removable
// volumes: a folder that moved is found and converted from its new place.
TEST(ChooseCommand, OffersToLookForFoldersThatMoved) {
  ChooseMachine machine(200, true);
  const std::string catalog = machine.file("ad") + "/Kavro/Quorvel Organizer/Catalogs/Mine/catalog.qvl14db";
  CommandResult probed = runCommand({"probe", catalog, "--json"});
  const size_t volumes = nlohmann::json::parse(probed.out)["catalogs"][0]["volumes"].size();
  fs::create_directories(machine.file("moved"));
  fs::rename(machine.file("files"), machine.file("moved") + "/files");
  const std::string dest = machine.file("Converted.tncat");
  CommandResult r = machine.choose("\n" + dest + "\n\n" + std::string(volumes, '\n') + machine.file("moved") + "\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Where might the missing photos be?"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is now " + machine.file("moved") + "/files"), std::string::npos) << r.err;
  host::KxSQLiteDatabase converted(dest, host::OpenMode::readOnly);
  auto rows = converted.gatherArrayOfArray("SELECT kind, source, target FROM KxQVLPathMapping");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], host::Value("move"));
  EXPECT_EQ(rows[0][1], host::Value(machine.file("files")));
  EXPECT_EQ(rows[0][2], host::Value(machine.file("moved") + "/files"));
}

}  // namespace
}  // namespace varnholt::test
