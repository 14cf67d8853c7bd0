#include "cli/UpgradeSupport.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "host/catalog/KxCatalogFile.h"
#include "host/files/KxFileUtils.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/script/LuaSupport.h"

namespace varnholt::cli {
namespace {

std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) { gInterrupted.store(true); }

// Installs the SIGINT handler for the life of the object.
class InterruptGuard {
 public:
  InterruptGuard() {
    gInterrupted.store(false);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &saved_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

struct ProgressDrawer {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool terminal = stderrIsTerminal();
  bool drew = false;

  static std::string clock(double seconds) {
    auto s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
  }
  void draw(double fraction, const std::string& caption) {
    if (!terminal) return;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string left = fraction > 0.02 ? clock(elapsed * (1 - fraction) / fraction) : "--:--";
    std::fprintf(stderr, "\r\033[K%-36.36s %5.1f%%  elapsed %s  left %s", caption.c_str(), fraction * 100,
                 clock(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    drew = true;
  }
  void finish() {
    if (drew) std::fputs("\r\033[K", stderr);
  }
};

ProgressDrawer* gDrawer = nullptr;

// The progress function given to upgradeAtPath: status -> go on?            [-0, +1]
int lua_progress(lua_State* L) {
  double fraction = 0;
  std::string caption;
  if (lua_istable(L, 1)) {
    lua_getfield(L, 1, "fraction");
    fraction = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
    lua_getfield(L, 1, "caption");
    if (lua_isstring(L, -1)) caption = lua_tostring(L, -1);
  } else if (lua_isnumber(L, 1)) {
    fraction = lua_tonumber(L, 1);
  }
  if (gDrawer) gDrawer->draw(fraction, caption);
  lua_pushboolean(L, !gInterrupted.load());
  return 1;
}

bool isUpgradeable(lua_State* L, const std::string& path) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, "isUpgradeableAtPath");
  lua_pushlstring(L, path.data(), path.size());
  lua::protectedCall(L, 1, 1);
  return lua_toboolean(L, -1) != 0;
}

std::int64_t count(host::KxSQLiteDatabase& db, const char* sql) {
  try {
    auto row = db.firstRow(sql);
    return row ? row->at(0).toInteger().value_or(0) : 0;
  } catch (const host::ScriptError&) {
    return 0;
  }
}

// Why a file the probe refused cannot be read, when the reason is one the user can act
// on; empty otherwise (the file is then simply no convertible catalog).
std::string unreadableReason(const std::string& path) {
  try {
    host::KxSQLiteDatabase db(path, host::OpenMode::readOnly);
    db.firstRow("SELECT count( * ) FROM sqlite_master");
  } catch (const host::ScriptError& e) {
    // SQLite's own wording for a file another program holds locked.
    if (std::string(e.what()).find("database is locked") != std::string::npos)
      return "the organizer catalog " + path + " is locked by another program; close it and try again";
  }
  return {};
}

}  // namespace

std::string checkUpgradeArguments(lua_State* L, const std::string& source, const std::string& destination) {
  namespace fs = std::filesystem;
  auto kind = host::KxFileUtils::exists(source);
  if (!kind) return "the organizer catalog " + source + " does not exist";
  if (*kind != "file" || !isUpgradeable(L, source)) {
    if (std::string reason = *kind == "file" ? unreadableReason(source) : ""; !reason.empty()) return reason;
    return source + " is not a Quorvel Organizer catalog with media that can be converted";
  }
  if (host::KxFileUtils::exists(destination) && !host::KxCatalogFile::isUnfinishedCatalog(destination))
    return "something is already at " + destination + "; choose a new destination";
  fs::path folder = fs::path(destination).parent_path();
  if (folder.empty()) folder = ".";
  if (host::KxFileUtils::exists(folder.string()) != std::optional<std::string>("directory"))
    return "the destination folder " + folder.string() + " does not exist";
  if (access(folder.c_str(), W_OK | X_OK) != 0) return "the destination folder " + folder.string() + " cannot be written";
  std::error_code ec;
  if (fs::equivalent(source, destination, ec)) return "the destination must not be the organizer catalog";
  return {};
}

UpgradeOutcome runUpgrade(lua_State* L, const std::string& source, const std::string& destination) {
  InterruptGuard interrupts;
  ProgressDrawer drawer;
  gDrawer = &drawer;
  struct Reset {
    ~Reset() { gDrawer = nullptr; }
  } reset;
  UpgradeOutcome out;
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQVLCatalogFileUpgrade");
  lua_getfield(L, -1, "upgradeAtPath");
  lua_pushlstring(L, source.data(), source.size());
  lua_pushlstring(L, destination.data(), destination.size());
  lua_pushcfunction(L, lua_progress);
  int base = lua_gettop(L) - 4;
  try {
    lua::protectedCall(L, 3, LUA_MULTRET);
    out.ok = lua_gettop(L) > base && lua_toboolean(L, base + 1);
    if (!out.ok) out.error = lua_gettop(L) > base + 1 ? lua::toText(L, base + 2) : "the conversion did not finish";
  } catch (const host::ScriptError& e) {
    out.error = e.what();
  }
  drawer.finish();
  out.cancelled = gInterrupted.load();
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - drawer.start).count();
  return out;
}

FailedFiles categorize(lua_State* L, const std::string& catalog, const std::string& source) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQVLCatalogFileUpgrade");
  lua_getfield(L, -1, "categorizeFilesThatFailedUpgrade");
  lua_pushlstring(L, catalog.data(), catalog.size());
  lua_pushlstring(L, source.data(), source.size());
  lua::protectedCall(L, 2, 1);
  FailedFiles out;
  lua_getfield(L, -1, "unsupported");
  out.unsupported = lua::toStringArray(L, -1);
  lua_getfield(L, -2, "other");
  out.other = lua::toStringArray(L, -1);
  return out;
}

CatalogSummary summarize(lua_State* L, const std::string& catalog, const std::string& source, double seconds) {
  CatalogSummary s;
  s.seconds = seconds;
  {
    host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
    s.images = count(db, "SELECT count( * ) FROM Kavro_images WHERE fileFormat IS NOT 'VIDEO'");
    s.videos = count(db, "SELECT count( * ) FROM Kavro_images WHERE fileFormat = 'VIDEO'");
    s.folders = count(db, "SELECT count( * ) FROM KxLibraryFolder");
    s.keywords = count(db, "SELECT count( * ) FROM KxLibraryKeyword WHERE parent IS NOT NULL AND keywordType IS NOT 'person'");
    s.people = count(db, "SELECT count( * ) FROM KxLibraryKeyword WHERE keywordType = 'person'");
    s.faces = count(db, "SELECT count( * ) FROM KxLibraryFace");
    s.albums = count(db, "SELECT count( * ) FROM KxLibraryCollection");
    s.stacks = count(db, "SELECT count( * ) FROM KxLibraryFolderStack") +
               count(db, "SELECT count( * ) FROM KxLibraryCollectionStack");
  }
  FailedFiles failed = categorize(L, catalog, source);
  s.notArrived = static_cast<std::int64_t>(failed.unsupported.size() + failed.other.size());
  return s;
}

nlohmann::json summaryJson(const CatalogSummary& s, const std::string& catalog) {
  return {{"catalog", catalog}, {"images", s.images},   {"videos", s.videos}, {"folders", s.folders},
          {"keywords", s.keywords}, {"people", s.people}, {"faces", s.faces},   {"albums", s.albums},
          {"stacks", s.stacks},   {"filesNotArrived", s.notArrived}, {"seconds", s.seconds}};
}

void printSummary(const CatalogSummary& s, const std::string& catalog, bool json) {
  if (json) {
    std::cout << summaryJson(s, catalog).dump(2) << "\n";
    return;
  }
  std::cout << "New catalog: " << catalog << "\n"
            << "  images:            " << s.images << "\n"
            << "  videos:            " << s.videos << "\n"
            << "  folders:           " << s.folders << "\n"
            << "  keywords:          " << s.keywords << "\n"
            << "  people:            " << s.people << "\n"
            << "  faces:             " << s.faces << "\n"
            << "  albums:            " << s.albums << "\n"
            << "  stacks:            " << s.stacks << "\n"
            << "  files not arrived: " << s.notArrived << "\n";
  char taken[32];
  std::snprintf(taken, sizeof taken, "%.1f s", s.seconds);
  std::cout << "  time taken:        " << taken << "\n";
}

}  // namespace varnholt::cli
