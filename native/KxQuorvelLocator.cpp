/*
 * Answers three lookups for an organizer version: its catalog file name, the path of its current
 * catalog and the folders that may hold catalogs. Each matches the version string exactly against
 * one constant table, so an unlisted version gives an empty result. The path is built from a
 * registry value, the folders from the shell's special folders. The Lua entry points convert
 * between UTF-8 and UTF-16 and turn a C++ exception into an empty string or table.
 */
#include "native/KxQuorvelLocator.h"

#include <string_view>

#include "kernel/tamsil/KxUnicode.h"
#include "kernel/tamsil/RegKey.h"
#include "native/platform/ShellFolders.h"

namespace varnholt::locator {
namespace {

const std::u16string kSeparator = u"\\";
const std::u16string kMakerFolder = u"\\Kavro\\";
const std::u16string kCatalogFolder = u"\\Catalogs\\";
const std::u16string kCurrentCatalogValue = u"CurrentCatalogPath";

const std::vector<VersionEntry> kVersions = {
    {u"6.0", u"catalog.qvldb", u"Software\\Kavro\\Quorvel\\", u"Quorvel"},
    {u"7.0", u"catalog.qvl7db", u"Software\\Kavro\\Quorvel\\", u"Quorvel"},
    {u"8.0", u"catalog.qvl8db", u"Software\\Kavro\\Quorvel Organizer\\", u"Quorvel Organizer"},
    {u"9.0", u"catalog.qvl9db", u"Software\\Kavro\\Quorvel Organizer\\", u"Quorvel Organizer"},
    {u"10.0", u"catalog.qvl10db", u"Software\\Kavro\\Quorvel Organizer\\", u"Quorvel Organizer"},
    {u"11.0", u"catalog.qvl11db", u"Software\\Kavro\\Quorvel Organizer\\", u"Quorvel Organizer"},
    {u"12.0", u"catalog.qvl12db", u"Software\\Kavro\\Quorvel Organizer\\", u"Quorvel Organizer"},
    {u"13.0", u"catalog.qvl13db", u"Software\\Kavro\\Quorvel Organizer\\", u"Quorvel Organizer"},
    {u"14.0", u"catalog.qvl14db", u"Software\\Kavro\\Quorvel Organizer\\", u"Quorvel Organizer"},
};

bool endsWithSeparator(const std::u16string& s) { return !s.empty() && s.back() == u'\\'; }

// Argument 1 as UTF-16; a conversion error makes it the empty (unlisted) version.
std::u16string versionArgument(lua_State* L) {
  const char* arg = KxLua_optString(L, 1, "");
  std::string_view text(arg);
  // The version is compared as a whole: "14.0\0x" is not "14.0" cut at its NUL.
  if (lua_type(L, 1) == LUA_TSTRING && lua_objlen(L, 1) != text.size()) return {};
  int err = 0;
  std::u16string version = tamsil::UTF8ToUTF16(text, &err);
  return err ? std::u16string() : version;
}

// Text that fails to convert is pushed as the empty string, so the caller still gets its one
// result.
void pushUTF16(lua_State* L, const std::u16string& s) {
  int err = 0;
  std::string utf8 = tamsil::UTF16ToUTF8(s, &err);
  if (err) utf8.clear();
  lua_pushlstring(L, utf8.data(), utf8.size());
}

// Runs fn; the locator never raises, so a C++ failure pushes `fallback` instead.
template <class Fn, class Fallback>
int neverRaising(lua_State* L, Fn&& fn, Fallback&& fallback) {
  // The saved top lets the handler drop whatever fn had pushed, such as a half-filled table,
  // before the fallback pushes the single result.
  int top = lua_gettop(L);
  try {
    return fn();
  } catch (const std::exception&) {
    lua_settop(L, top);
  }
  fallback();
  return 1;
}

}  // namespace

const std::vector<VersionEntry>& versionTable() { return kVersions; }

// The pointer refers into the constant table, so callers neither free it nor copy the entry.
const VersionEntry* findVersion(const std::u16string& version) {
  for (const auto& e : kVersions)
    if (e.version == version) return &e;
  return nullptr;
}

std::u16string defaultCatalogName(const std::u16string& version) {
  const VersionEntry* e = findVersion(version);
  return e ? e->catalogName : std::u16string();
}

std::u16string defaultCatalogPath(const std::u16string& version) {
  const VersionEntry* e = findVersion(version);
  if (!e) return {};
  // The prefix ends in a backslash, so "14.0" opens Software\Kavro\Quorvel Organizer\14.0, here in
  // the 32-bit registry view.
  tamsil::RegKeyCU key(e->keyPrefix + version, tamsil::kKeyRead | tamsil::kKeyWow64_32Key);
  if (key.getResult() != 0) return {};
  std::u16string stored;
  if (!key.getStringValue(kCurrentCatalogValue, stored)) return {};
  std::u16string name = defaultCatalogName(version);
  if (name.empty()) return {};
  std::u16string path = stored;
  if (!path.empty() && !endsWithSeparator(path)) path += kSeparator;
  return path + name;
}

std::vector<std::u16string> catalogFolders(const std::u16string& version) {
  std::vector<std::u16string> folders;
  const VersionEntry* e = findVersion(version);
  // The per-user folder comes before the one shared by all users, and the result keeps that order.
  for (int csidl : {platform::kCsidlAppData, platform::kCsidlCommonAppData}) {
    std::u16string special;
    // kMakerFolder brings its own leading backslash; a folder that already ends in one, such as a
    // drive root, is left out rather than trimmed.
    if (!platform::getSpecialFolderPath(csidl, special) || special.empty() || endsWithSeparator(special)) continue;
    if (!e) continue;
    folders.push_back(special + kMakerFolder + e->productFolder + kCatalogFolder);
  }
  return folders;
}

int lua_defaultCatalogNameForVersion(lua_State* L) {
  return neverRaising(
      L, [&] {
        pushUTF16(L, defaultCatalogName(versionArgument(L)));
        return 1;
      },
      [&] { lua_pushstring(L, ""); });
}

int lua_defaultCatalogPathForVersion(lua_State* L) {
  return neverRaising(
      L, [&] {
        pushUTF16(L, defaultCatalogPath(versionArgument(L)));
        return 1;
      },
      [&] { lua_pushstring(L, ""); });
}

int lua_catalogFoldersForVersion(lua_State* L) {
  return neverRaising(
      L, [&] {
        std::vector<std::u16string> folders = catalogFolders(versionArgument(L));
        lua_createtable(L, static_cast<int>(folders.size()), 0);
        int table = lua_gettop(L);
        // Advances only when an entry is stored, so a folder that fails to convert leaves no hole
        // in the array.
        int next = 1;
        for (const auto& f : folders) {
          int err = 0;
          std::string utf8 = tamsil::UTF16ToUTF8(f, &err);
          if (err || utf8.empty()) continue;
          KxLuaTable_setStringAtIndex(L, table, next++, utf8.c_str());
        }
        return 1;
      },
      [&] { lua_newtable(L); });
}

}  // namespace varnholt::locator
