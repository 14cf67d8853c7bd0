#pragma once
// Loading toolkit libraries: the library is opened once per process, its manifest
// (the resource INFO.LUA) is evaluated in each script state that loads it, and its
// exports are resolved on first import: "C:name" by calling the library's exported
// native loader `name`, "file.lua" by running the toolkit's script resource FILE.LUA.
// Sibling toolkits are supplied by the host in C++ (registerSiblingToolkitFile).
#include <lua.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/script/KxScriptState.h"

namespace varnholt {
// What a toolkit library exports so the host can read its script resources (the
// resources of type "LUA" of the Windows library): the text of the resource named
// `upperName` and its size, or null when there is none.
using FindResourceFn = const char* (*)(const char* upperName, size_t* size);
inline constexpr const char* kFindResourceSymbol = "KxToolkit_findResource";
}  // namespace varnholt

namespace varnholt::host {

struct ToolkitVersion {
  int major = 0, minor = 0, revision = 0, build = 0;
};

class Toolkit {
 public:
  // Opens the library (kept loaded for the life of the process). Raises ScriptError.
  static std::shared_ptr<Toolkit> openLibrary(const std::string& path);

  // Evaluates the manifest in `L` (with its MAC_ENV) and fills identifier, exports and version.
  void evaluateManifest(lua_State* L);

  const std::string& path() const { return path_; }
  const std::string& identifier() const { return identifier_; }
  const std::map<std::string, std::string>& exports() const { return exports_; }
  const ToolkitVersion& version() const { return version_; }

  std::optional<std::string_view> resource(std::string_view fileName) const;  // by file name, any case
  void* symbol(const std::string& name) const;                                // null when absent

 private:
  std::string path_;
  void* handle_ = nullptr;
  FindResourceFn findResource_ = nullptr;
  std::string identifier_;
  std::map<std::string, std::string> exports_;
  ToolkitVersion version_;
};

// Loads toolkit module `name` of `toolkit` into L: pushes its table or raises ScriptError.
// `source` is the manifest's value: "C:loader" or "file.lua".
void loadToolkitSource(lua_State* L, const Toolkit& toolkit, const std::string& name, const std::string& source);

// A file of a sibling toolkit that the host supplies: pushes the file's module table.
void registerSiblingToolkitFile(const std::string& toolkitId, const std::string& fileName, HostModuleOpener open);
// KxToolkitLoader.toolkitRequire: pushes the module of that file, once per state; raises ScriptError.
void toolkitRequire(lua_State* L, const std::string& toolkitId, const std::string& fileName);

}  // namespace varnholt::host
