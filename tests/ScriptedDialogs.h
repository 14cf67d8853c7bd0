#pragma once
// A toolkit state whose terminal dialogs read scripted answers and print into a
// transcript, with a preferences file of its own: the base of the dialog-flow tests.
#include <filesystem>
#include <sstream>
#include <string>

#include "host/app/KxDialogs.h"
#include "host/script/KxScriptState.h"
#include "tests/TestSupport.h"
#include "tools/SampleCatalog.h"

namespace varnholt::test {

// A Lua long string holding `s`, for building script text.
inline std::string lq(const std::string& s) { return "[==[" + s + "]==]"; }

class ScriptedDialogs {
 public:
  explicit ScriptedDialogs(const std::string& answers) : scoped_(settings()), in_(answers) {
    auto& terminal = host::scriptContext(state_.L()).moduleState<host::KxDialogs::Terminal>();
    terminal.in = &in_;
    terminal.out = &out_;
  }

  ToolkitState& state() { return state_; }
  const TempDir& dir() const { return dir_; }
  std::string transcript() const { return out_.str(); }

 protected:
  // A sample organizer catalog of `media` photos at dir/<folder>/<file>, with image files
  // under dir/<folder>/files when `files` is set.
  std::string sampleCatalog(const std::string& folder, const std::string& file, int media, bool files) {
    std::filesystem::path path = dir_.path() / folder / file;
    std::filesystem::create_directories(path.parent_path());
    tools::SampleOptions options;
    options.media = media;
    if (files) options.filesDir = (dir_.path() / folder / "files").string();
    tools::makeSampleCatalog(path.string(), options);
    return path.string();
  }

  TempDir dir_;

 private:
  host::HostSettings settings() const {
    host::HostSettings s = host::hostSettings();
    s.userPreferencesFile = dir_.file("preferences.json");
    return s;
  }

  ScopedHostSettings scoped_;

 protected:
  ToolkitState state_;

 private:
  std::istringstream in_;
  std::ostringstream out_;
};

}  // namespace varnholt::test
