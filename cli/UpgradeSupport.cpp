/*
 * Checks the arguments of a conversion, runs it through the Lua module KxQVLCatalogFileUpgrade and
 * reports what the new catalog holds. upgradeAndSummarize is the main path: snapshot the source,
 * check, run, throw on failure, then read the finished catalog back and print. Problems travel as
 * text, with an empty string for none, until a CommandError ends the command. The signal handler,
 * the progress function and the drawer meet in file-level globals, so the code supports one
 * conversion at a time. Failing to read the result back does not fail the run; it is listed as not
 * read.
 */
#include "cli/UpgradeSupport.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include "cli/CommandPlatform.h"
#include "cli/TerminalText.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/files/KxFileDigest.h"
#include "host/files/KxPlatformFiles.h"
#include "host/files/KxFileUtils.h"
#include "host/db/KxSQLiteDatabase.h"
#include "host/db/KxSourceSnapshot.h"
#include "host/script/LuaSupport.h"
#include "host/app/TnLogger.h"
#include "cli/JsonText.h"
#include "modules/source/QVLUpgradeConversionLedgerCategories.h"

namespace varnholt::cli {
namespace {

std::atomic<int> gSignal{0};  // the cancel signal that arrived, 0 for none

// The same news as a flag that statements on the source watch (KxSourceSnapshot).
std::atomic<bool> gCancelled{false};

// Runs in signal context, where allocating, printing or throwing is not allowed, so it makes two
// atomic stores and nothing else. The conversion notices later, at its next progress call or in a
// statement that watches gCancelled.
extern "C" void onInterrupt(int signal) {
  gSignal.store(signal);
  gCancelled.store(true);
}

// The progress line's width: the terminal's, or 80 where it tells none.
size_t progressColumns() {
  const size_t columns = terminalColumns(Stream::error);
  return columns > 0 ? columns : 80;
}

// Adding 0.5 rounds to whole seconds: 125.6 becomes 126 and prints as 2:06. Minutes are not folded
// into hours, so 3700 prints as 61:40.
std::string clock(double seconds) {
  auto s = static_cast<long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

void ProgressDrawer::draw(double fraction, const std::string& caption) {
  if (!terminal) return;
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Assumes the rest goes at the pace so far: 30 s at fraction 0.25 leaves 30 * 0.75 / 0.25 = 90
  // s, shown as 1:30. Up to 2 percent there is too little to judge by, and the test also keeps 0
  // out of the division.
  std::string left = fraction > 0.02 ? clock(elapsed * (1 - fraction) / fraction) : "--:--";
  // The logger owns the foot of stderr, so its lines and this one never share a line.
  host::setStatusLine(progressLine(caption, fraction, clock(elapsed), left, progressColumns()));
  drew = true;
}

// Without a terminal the text is dropped, so a message that has to arrive needs another way.
void ProgressDrawer::line(const std::string& text) {
  if (terminal) host::printAboveStatusLine(text);
}

// Clears the status line only if one was drawn; resetting drew makes a second call do nothing.
void ProgressDrawer::finish() {
  if (drew) host::setStatusLine("");
  drew = false;
}

namespace {

// Null except during runUpgrade. lua_progress is pushed without upvalues, so this is how it finds
// the drawer, which lives on runUpgrade's stack.
ProgressDrawer* gDrawer = nullptr;

// The progress function given to upgradeAtPath: status -> go on?            [-0, +1]
int lua_progress(lua_State* L) {
  double fraction = 0;
  std::string caption;
  // Takes a status table or a bare number as the fraction. Anything else, and a missing field,
  // counts as fraction 0 with no caption.
  if (lua_istable(L, 1)) {
    lua_getfield(L, 1, "fraction");
    fraction = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
    lua_getfield(L, 1, "caption");
    if (lua_isstring(L, -1)) caption = lua_tostring(L, -1);
  } else if (lua_isnumber(L, 1)) {
    fraction = lua_tonumber(L, 1);
  }
  if (gDrawer) gDrawer->draw(fraction, caption);
  // False asks the conversion to stop. A signal therefore takes effect here at the next progress
  // call, not at the moment it arrives.
  lua_pushboolean(L, gSignal.load() == 0);
  // One result: Lua takes the boolean on top and discards the fields left beneath it.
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

// A query that fails, for instance on a table the file does not have, counts as 0, as do a missing
// row and a value that is no integer. Opening the database happens outside, so that failure
// reaches the handler in summarize.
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
  // SQLite does not read the file when it opens it, so a lock shows only at the first query. That
  // is why a query runs whose result nobody uses.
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

// NAME=FOLDER split at the first '=' (a label holds no '=', a folder may).
std::pair<std::string, std::string> splitMapping(const std::string& argument, const char* option) {
  const auto eq = argument.find('=');
  // Refuses a missing '=', an empty name (=/mnt) and an empty folder (Trip=). Trip=/mnt/a=b passes
  // and gives Trip and /mnt/a=b.
  if (eq == std::string::npos || eq == 0 || eq + 1 == argument.size())
    throw host::ScriptError(std::string(option) + " " + argument + " is not of the form NAME=FOLDER");
  return {argument.substr(0, eq), argument.substr(eq + 1)};
}

// Leaves one table, name to folder, on the stack. A throw leaves it there half filled, so callers
// need a StackGuard around the call, as pathMappingUses and runUpgrade have.
void pushMappingTable(lua_State* L, const std::vector<std::string>& arguments, const char* option) {
  lua_newtable(L);
  for (const auto& argument : arguments) {
    auto [name, folder] = splitMapping(argument, option);
    // Looks the name up before storing it, because a Lua table would silently let the second of
    // Trip=/a and Trip=/b replace the first. Names are compared byte for byte, so Trip and trip
    // are two names.
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    const bool twice = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (twice) throw host::ScriptError(std::string(option) + " names " + name + " twice");
    lua_pushlstring(L, name.data(), name.size());
    lua_pushlstring(L, folder.data(), folder.size());
    lua_rawset(L, -3);
  }
}

}  // namespace

// catalogProblemAtPath through the module: a line for the user, or empty.
std::string catalogProblem(lua_State* L, const std::string& path) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, "catalogProblemAtPath");
  lua_pushlstring(L, path.data(), path.size());
  lua::protectedCall(L, 1, 1);
  // nil or any other result that is neither string nor number means no problem.
  return lua_isstring(L, -1) ? lua::toText(L, -1) : std::string();
}

// Fills the caller's optional, so the caller decides how long the snapshot is held. Returns the
// problem as text, or an empty string.
std::string snapshotSource(const std::string& source, std::optional<host::KxSourceSnapshot>& snapshot) {
  // A missing path or a folder is no problem at this point: the snapshot stays empty, and
  // sourceProblem finds the words for it when the arguments are checked.
  if (host::KxFileUtils::exists(source) != std::optional<std::string>("file")) return {};
  try {
    snapshot.emplace(source);
    // The snapshot gets the flag's address, which stays valid because the flag is a global. A
    // signal can thus end a long statement on the source between two progress calls.
    snapshot->setCancelFlag(&gCancelled);
  } catch (const host::ScriptError& e) {
    const std::string text = e.what();
    if (text.find("database is locked") != std::string::npos)
      return "the organizer catalog " + source + " is locked by another program; close it and try again";
    // The cast picks out database errors, whose bare text needs a sentence around it that names
    // the file.
    if (dynamic_cast<const host::DatabaseError*>(&e)) return "cannot read the organizer catalog " + source + ": " + text;
    return text;  // already a sentence for the user
  }
  return {};
}

// Both flags are cleared before the handler is installed. In the other order a signal arriving
// between the two steps would be wiped out.
InterruptScope::InterruptScope() {
  gSignal.store(0);
  gCancelled.store(false);
  catchInterrupts(onInterrupt);
}
// Leaves the flags as they are, so interruptStatus still tells of the signal after the scope has
// ended; requireSuccess relies on that.
InterruptScope::~InterruptScope() { restoreInterrupts(); }
// Follows the shell convention of 128 plus the signal number: SIGINT, which is 2, gives 130.
int interruptStatus() { return gSignal.load() == 0 ? 0 : 128 + gSignal.load(); }
const std::atomic<bool>* interruptFlag() { return &gCancelled; }

// Tells whether source is still what the catalog was made from. With a recorded hash the content
// decides, so a moved but unchanged file is accepted; without one the path has to do. On a
// mismatch the path picks the message: the same path means the file changed, another path means it
// is a different catalog.
std::string recordedSourceProblem(const std::string& source, const std::string& catalog, const SourceRecord& recorded,
                                  const std::string& ifChanged, const std::string& ifOther,
                                  const std::atomic<bool>* cancel) {
  std::error_code ec;
  const std::string absolute =
      host::platform::pathText(std::filesystem::absolute(host::platform::fsPath(source), ec).lexically_normal());
  std::string hash;
  try {
    // Runs even when no hash was recorded, so an unreadable source is reported in that case too.
    hash = host::KxFileDigest::sha256OfFile(source, cancel);
  } catch (const host::ScriptError&) {
    // A canceled digest also ends in a ScriptError. It is passed on, or the user's own interrupt
    // would be reported as an unreadable file.
    if (cancel && cancel->load()) throw;
    return "the organizer catalog " + source + " cannot be read";
  }
  const bool samePath = host::platform::samePathText(absolute, recorded.path);
  if (!recorded.contentHash.empty() ? hash == recorded.contentHash : samePath) return {};
  if (samePath) return source + " has changed since " + catalog + " was made from it; " + ifChanged;
  return source + " is not the organizer catalog " + catalog + " was made from (that was " + recorded.path + "); " +
         ifOther;
}

void addPathMappingOptions(CLI::App* sub, PathMappingOptions& options) {
  // take_all keeps every value when the option is repeated. Without allow_extra_args(false) a
  // vector option also swallows the words after it: in --volume Trip=/mnt SRC, SRC would become a
  // second mapping.
  sub->add_option("--volume", options.volumes,
                  "LABEL=FOLDER: the removable or optical volume LABEL (as probe names it) is now mounted at FOLDER; "
                  "its photos are converted too")
      ->take_all()
      ->allow_extra_args(false);
  sub->add_option("--move", options.moves,
                  "OLD=NEW: photos whose path starts with the folder OLD now lie in NEW (C:/Users/Anna/Pictures=/mnt/"
                  "photos, E:/=F:/); the longest matching OLD wins")
      ->take_all()
      ->allow_extra_args(false);
}

// Pushes exactly one value, nil or a table with volumes and moves, because both callers pass it as
// one argument in a fixed count.
void pushPathMappings(lua_State* L, const PathMappingOptions& options) {
  if (options.empty()) {
    lua_pushnil(L);
    return;
  }
  lua_newtable(L);
  pushMappingTable(L, options.volumes, "--volume");
  lua_setfield(L, -2, "volumes");
  pushMappingTable(L, options.moves, "--move");
  lua_setfield(L, -2, "moves");
}

// Reports errors in two ways: the module's own finding goes into problem, while a malformed or
// repeated mapping throws a ScriptError from pushPathMappings. Callers must be ready for both.
std::vector<MappingUse> pathMappingUses(lua_State* L, const std::string& source, const PathMappingOptions& options,
                                        bool checkFiles, std::string& problem) {
  lua::StackGuard guard(L);
  host::pushModule(L, "KxQVLCatalogFile");
  lua_getfield(L, -1, "pathMappingUsesAtPath");
  lua_pushlstring(L, source.data(), source.size());
  pushPathMappings(L, options);
  lua_pushboolean(L, checkFiles);
  // Asks for exactly two results, the list and the problem text. Lua fills missing ones with nil,
  // so both stack slots can be read whatever came back.
  lua::protectedCall(L, 3, 2);
  problem = lua_isstring(L, -1) ? lua::toText(L, -1) : std::string();
  std::vector<MappingUse> uses;
  // An absolute index, since the pushes in the loop would shift a relative one.
  const int list = lua_gettop(L) - 1;
  // Lua lists start at 1. The loop ends at the first entry that is no table, and a result that is
  // no list gives an empty vector.
  for (int i = 1; lua_istable(L, list); ++i) {
    lua_rawgeti(L, list, i);
    if (!lua_istable(L, -1)) break;
    MappingUse use;
    // Pops what it pushed, so that the entry is on top again for the next field.
    auto text = [&](const char* name) {
      lua_getfield(L, -1, name);
      std::string value = lua_isstring(L, -1) ? lua::toText(L, -1) : std::string();
      lua_pop(L, 1);
      return value;
    };
    use.kind = text("kind");
    use.source = text("source");
    use.target = text("target");
    lua_getfield(L, -1, "media");
    use.media = static_cast<std::int64_t>(lua_tonumber(L, -1));
    // The entry is at -2 here because media still lies on top of it. A value that is no number
    // leaves present unassigned, which keeps "not checked" apart from 0.
    lua_getfield(L, -2, "present");
    if (lua_isnumber(L, -1)) use.present = static_cast<std::int64_t>(lua_tonumber(L, -1));
    // Drops present, media and the entry itself, so the stack does not grow with the list.
    lua_pop(L, 3);
    uses.push_back(std::move(use));
  }
  return uses;
}

// Returns the first problem found, and the tests run from the most telling to the most general. A
// leftover of a stopped conversion or a finished Tolvane catalog would otherwise get the vague
// last message.
std::string sourceProblem(lua_State* L, const std::string& source) {
  auto kind = host::KxFileUtils::exists(source);
  if (!kind) return "the organizer catalog " + source + " does not exist";
  // What a stopped conversion left (the catalog or its claim file) is told as such.
  if (std::string left = host::KxCatalogFile::unfinishedDestinationProblem(source); !left.empty())
    return left + " (no organizer catalog)";
  if (host::KxCatalogFile::isFinishedCatalog(source) || host::KxCatalogFile::isUnfinishedCatalog(source))
    return source + " is a Tolvane catalog, not an organizer catalog; the organizer catalog comes first: "
                    "varnholt upgrade SRC DEST";
  if (*kind == "file") {
    if (std::string problem = catalogProblem(L, source); !problem.empty()) return problem;
  }
  // A folder never reaches isUpgradeable. For a refused file a lock is looked for first, because
  // the user can do something about that.
  if (*kind != "file" || !isUpgradeable(L, source)) {
    if (std::string reason = *kind == "file" ? unreadableReason(source) : ""; !reason.empty()) return reason;
    return source + " is not a Quorvel Organizer catalog with media that can be converted";
  }
  return {};
}

// The order matters: the source is known to be a convertible catalog before the mappings are
// checked against it, and that check comes last because it has to look into the source.
std::string checkUpgradeArguments(lua_State* L, const std::string& source, const std::string& destination,
                                  const PathMappingOptions& mappings) {
  namespace fs = std::filesystem;
  if (std::string problem = sourceProblem(L, source); !problem.empty()) return problem;
  if (std::string problem = host::KxCatalogFile::destinationProblem(host::KxCatalogFile::destinationState(destination),
                                                                     destination);
      !problem.empty())
    return problem;
  namespace platform = host::platform;
  std::string folder = platform::pathText(platform::fsPath(destination).parent_path());
  // A bare name such as New.tncat has no parent path; it means the current folder.
  if (folder.empty()) folder = ".";
  if (host::KxFileUtils::exists(folder) != std::optional<std::string>("directory"))
    return "the destination folder " + folder + " does not exist";
  if (!platform::folderIsWritable(folder)) return "the destination folder " + folder + " cannot be written";
  std::error_code ec;
  // Compares the files themselves, so another spelling or a link to the source is caught. On an
  // error, as when the destination does not exist yet, the result is false and the check passes.
  if (fs::equivalent(platform::fsPath(source), platform::fsPath(destination), ec))
    return "the destination must not be the organizer catalog";
  if (!mappings.empty()) {
    std::string problem;
    try {
      // Called just for its problem text: the uses are discarded and no files are checked. A
      // malformed mapping arrives as an exception and becomes text like the rest.
      pathMappingUses(L, source, mappings, false, problem);
    } catch (const host::ScriptError& e) {
      return e.what();
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

// Does not throw for a conversion that fails: a ScriptError from the call or the mappings ends up
// in the outcome, so the progress line is still cleared and the time still taken.
UpgradeOutcome runUpgrade(lua_State* L, const std::string& source, const std::string& destination,
                          const PathMappingOptions& mappings) {
  InterruptScope interrupts;
  ProgressDrawer drawer;
  gDrawer = &drawer;
  // Locals are destroyed in reverse order, so gDrawer is null again before the drawer it points to
  // is gone, also when an exception leaves the function.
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
  // The function and three arguments lie above the module, so base is the module's index. The call
  // replaces function and arguments with its results: with the module at 1 the top is 5, base is 1
  // and the first result is at 2.
  int base = lua_gettop(L) - 4;
  try {
    pushPathMappings(L, mappings);
    // Takes however many results come back, so each one below is read only after the stack height
    // shows that it is there.
    lua::protectedCall(L, 4, LUA_MULTRET);
    out.ok = lua_gettop(L) > base && lua_toboolean(L, base + 1);
    if (!out.ok) out.error = lua_gettop(L) > base + 1 ? lua::toText(L, base + 2) : "the conversion did not finish";
    // A destination that could not be claimed comes with the reason a person can act on.
    if (!out.ok && lua_gettop(L) > base + 2 && lua_isstring(L, base + 3)) out.error = lua::toText(L, base + 3);
  } catch (const host::ScriptError& e) {
    out.error = e.what();
  }
  drawer.finish();
  // A signal that arrives as the conversion succeeds leaves both ok and cancelled set.
  // requireSuccess looks at ok first, so that run counts as a success.
  out.cancelled = gSignal.load() != 0;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - drawer.start).count();
  return out;
}

void requireSuccess(const UpgradeOutcome& outcome) {
  if (outcome.ok) return;
  // Tested before the error text, because a stopped conversion comes back as a failed one too. The
  // exit status tells a script which signal it was.
  if (outcome.cancelled) throw CommandError("the conversion was canceled; no catalog was made", interruptStatus());
  throw CommandError("the conversion failed: " + outcome.error + "; no catalog was made");
}

void upgradeAndSummarize(lua_State* L, const std::string& source, const std::string& destination,
                         const PathMappingOptions& mappings, bool json, const nlohmann::json& extra) {
  std::optional<host::KxSourceSnapshot> snapshot;  // for the whole run, summary included
  // Taken before the checks, so that checks, conversion and summary all run while the snapshot is
  // held.
  std::string problem = snapshotSource(source, snapshot);
  if (problem.empty()) problem = checkUpgradeArguments(L, source, destination, mappings);
  if (!problem.empty()) throw CommandError(problem);
  UpgradeOutcome outcome = runUpgrade(L, source, destination, mappings);
  requireSuccess(outcome);
  const CatalogSummary summary = summarize(destination, outcome.seconds);
  // extra is null when the caller has nothing to add. update overwrites equal keys, so a key in
  // extra must not repeat one of the summary's unless it is meant to replace it.
  if (json && extra.is_object()) {
    nlohmann::json out = summaryJson(summary, destination);
    out.update(extra);
    printJson(out);
    return;
  }
  printSummary(summary, destination, json);
}

// Joins each ledger category with its words, in the ledger's order. readLedger builds its counts
// in that order, and printSummary prints them so.
const std::vector<CategoryWords>& categoryWords() {
  namespace ledger = QVLUpgradeConversionLedger;
  using ledger::Category;
  // The ledger gives the keys and whether each arrived; these are only the words.
  auto words = [](Category category) -> std::pair<const char*, const char*> {
    // There is no default label, so a compiler that warns of unhandled enumerators can name a
    // category added without words.
    switch (category) {
      case Category::image: return {"photos", "Photos"};
      case Category::video: return {"videos", "Videos"};
      case Category::fileMissing:
        return {"arrived without their file: it was not found where the organizer had it",
                "Arrived, but their file was not found"};
      case Category::fileUnreadable:
        return {"arrived, but their file could not be read", "Arrived, but their file could not be read"};
      case Category::removableVolume:
        return {"not converted: on removable volumes (--volume names the folder to take them from)",
                "Not converted: on removable volumes"};
      case Category::otherVolume:
        return {"not converted: on optical discs or volumes of unknown kind (--volume takes them too)",
                "Not converted: on optical discs or volumes of unknown kind"};
      case Category::unconvertibleKind:
        return {"not converted: of a kind Tolvane does not take", "Not converted: of a kind Tolvane does not take"};
      case Category::duplicatePath:
        return {"not converted: the same file as another medium", "Not converted: the same file as another medium"};
      case Category::noPath: return {"not converted: no usable file path", "Not converted: no usable file path"};
      case Category::refused:
        return {"not converted: the new catalog refused their record", "Not converted: the record was refused"};
      case Category::perImageStep:
        return {"dropped: reading their file's metadata failed", "Dropped: reading the file's metadata failed"};
    }
    return {"", ""};
  };
  // Built once, at the first call, also when threads compete for it. Being static, it lets callers
  // keep the returned reference.
  static const std::vector<CategoryWords> kWords = [&] {
    std::vector<CategoryWords> out;
    for (const auto& info : ledger::categories()) {
      auto [summary, heading] = words(info.category);
      out.push_back({info.key, info.arrived, summary, heading});
    }
    return out;
  }();
  return kWords;
}

// A key that no category has stands for its own words and counts as not arrived, so a ledger with
// unknown keys can still be shown.
CategoryWords wordsOf(const std::string& key) {
  for (const auto& w : categoryWords())
    if (key == w.key) return w;
  return {key, false, key, key};
}

// Throws a ScriptError when there is no ledger to give, instead of returning an empty one that
// would read as zero media.
Ledger readLedger(const std::string& catalog) {
  if (!host::KxCatalogFile::isFinishedCatalog(catalog)) {
    if (std::string left = host::KxCatalogFile::unfinishedDestinationProblem(catalog); !left.empty())
      throw host::ScriptError(left);
    throw host::ScriptError(catalog + " is not a finished Tolvane catalog");
  }
  host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
  std::optional<host::Row> source;
  try {
    // A missing table throws and a missing row gives an empty optional; both end in the same
    // message below.
    source = db.firstRow("SELECT path, size, modTime, contentHash, mediaCount FROM KxConversionSource WHERE id_local = 1");
  } catch (const host::ScriptError& e) {
    host::TnLogger("varnholt").debugf("no ledger in", catalog, e.what());
  }
  if (!source) throw host::ScriptError(catalog + " was made by an older version that kept no account of its media");
  Ledger out;
  out.source.path = source->at(0).toString();
  out.source.size = source->at(1).toInteger();
  out.source.modTime = source->at(2).toNumber();
  // A NULL hash leaves the field empty, which recordedSourceProblem takes as the sign to compare
  // paths instead.
  if (source->at(3).text()) out.source.contentHash = *source->at(3).text();
  out.source.mediaCount = source->at(4).toInteger().value_or(0);
  std::map<std::string, std::int64_t> stored;
  for (const auto& row : db.gatherArrayOfArray("SELECT category, count FROM KxConversionCount"))
    stored[row.at(0).toString()] = row.at(1).toInteger().value_or(0);
  for (const auto& w : categoryWords()) {
    // A known category is listed even with no stored row, as 0. Erasing what was found leaves in
    // stored just the keys this build does not know.
    auto found = stored.find(w.key);
    const std::int64_t n = found == stored.end() ? 0 : found->second;
    if (found != stored.end()) stored.erase(found);
    out.counts.emplace_back(w.key, n);
  }
  for (const auto& [key, n] : stored) out.counts.emplace_back(key, n);  // from a newer build
  // Counts of 90 and 5 that arrived and 3 that did not give accounted 98 and arrived 95. An
  // unknown key adds to accounted alone.
  for (const auto& [key, n] : out.counts) {
    out.accounted += n;
    if (wordsOf(key).arrived) out.arrived += n;
  }
  return out;
}

// Row counts and ledger are read in separate try blocks, so a failure in one leaves the other's
// numbers usable. Neither failure leaves the function.
CatalogSummary summarize(const std::string& catalog, double seconds) {
  CatalogSummary s;
  s.seconds = seconds;
  // The catalog is finished before this reads it: whatever fails here, the run succeeded.
  try {
    host::KxSQLiteDatabase db(catalog, host::OpenMode::readOnly);
    // IS NOT is also true for NULL, unlike <>, so an image without a format is counted and the two
    // queries together cover every row.
    s.images = count(db, "SELECT count( * ) FROM Kavro_images WHERE fileFormat IS NOT 'VIDEO'");
    s.videos = count(db, "SELECT count( * ) FROM Kavro_images WHERE fileFormat = 'VIDEO'");
    s.folders = count(db, "SELECT count( * ) FROM KxLibraryFolder");
    // Leaves out keywords without a parent, and people, who have their own count. A NULL type
    // still counts as a keyword.
    s.keywords = count(db, "SELECT count( * ) FROM KxLibraryKeyword WHERE parent IS NOT NULL AND keywordType IS NOT 'person'");
    s.people = count(db, "SELECT count( * ) FROM KxLibraryKeyword WHERE keywordType = 'person'");
    s.faces = count(db, "SELECT count( * ) FROM KxLibraryFace");
    s.albums = count(db, "SELECT count( * ) FROM KxLibraryCollection");
    s.stacks = count(db, "SELECT count( * ) FROM KxLibraryFolderStack") +
               count(db, "SELECT count( * ) FROM KxLibraryCollectionStack");
    s.countsRead = true;
  } catch (const std::exception& e) {
    host::TnLogger("varnholt").warn("cannot count the rows of", catalog, e.what());
    // Worded to follow "could not read" in printSummary.
    s.notRead.push_back("the counts of images, folders, keywords and albums");
  }
  try {
    s.ledger = readLedger(catalog);
    s.ledgerRead = true;
  } catch (const std::exception& e) {
    host::TnLogger("varnholt").warn("cannot read the ledger of", catalog, e.what());
    s.notRead.push_back("which photos and videos arrived (" + std::string(e.what()) + ")");
  }
  return s;
}

// An unknown size, time or hash becomes null, so a size of 0 still means an empty file.
nlohmann::json sourceJson(const SourceRecord& source) {
  nlohmann::json out = {{"path", source.path}, {"mediaCount", source.mediaCount}};
  out["size"] = source.size ? nlohmann::json(*source.size) : nlohmann::json();
  out["modTime"] = source.modTime ? nlohmann::json(*source.modTime) : nlohmann::json();
  out["contentHash"] = source.contentHash.empty() ? nlohmann::json() : nlohmann::json(source.contentHash);
  return out;
}

std::int64_t Ledger::count(const std::string& key) const {
  for (const auto& [k, n] : counts)
    if (k == key) return n;
  return 0;
}

nlohmann::json Ledger::countsJson() const {
  // Starts as an object, so that a ledger without counts prints as {} and not as null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, n] : counts) out[key] = n;
  return out;
}

// notArrived is accounted minus arrived, 98 - 95 = 3 for example, while media is the number stored
// with the source. Keys that could not be read stay in the object with null, so readers find the
// same keys each time.
nlohmann::json summaryJson(const CatalogSummary& s, const std::string& catalog) {
  nlohmann::json out = {{"schema", kJsonSchema},   {"catalog", catalog},     {"source", sourceJson(s.ledger.source)},
          {"media", s.ledger.source.mediaCount}, {"arrived", s.ledger.arrived},
          {"notArrived", s.ledger.accounted - s.ledger.arrived}, {"categories", s.ledger.countsJson()},
          {"images", s.images},      {"videos", s.videos},     {"folders", s.folders},
          {"keywords", s.keywords},  {"people", s.people},     {"faces", s.faces},
          {"albums", s.albums},      {"stacks", s.stacks},     {"seconds", s.seconds}};
  // What could not be read is unknown (null), never a count of 0.
  if (!s.ledgerRead)
    for (const char* key : {"source", "media", "arrived", "notArrived", "categories"}) out[key] = nullptr;
  if (!s.countsRead)
    for (const char* key : {"images", "videos", "folders", "keywords", "people", "faces", "albums", "stacks"})
      out[key] = nullptr;
  out["notRead"] = s.notRead;
  return out;
}

void printSummary(const CatalogSummary& s, const std::string& catalog, bool json, bool reportHint) {
  if (json) {
    printJson(summaryJson(s, catalog));
    return;
  }
  const Ledger& l = s.ledger;
  bool anyMissing = false;
  if (s.ledgerRead) {
    std::cout << formatCount(l.arrived) << " of " << formatCount(l.source.mediaCount)
              << " photos and videos arrived in " << catalog << "\n";
    for (const auto& [key, n] : l.counts) {
      // Photos and videos that arrived are already in the headline. Whatever else is not zero is
      // listed, which includes media that arrived without their file, so anyMissing covers those
      // as well.
      if (n == 0 || key == "image" || key == "video") continue;
      std::cout << "  " << formatCount(n) << " " << wordsOf(key).summary << "\n";
      anyMissing = true;
    }
  } else {
    std::cout << "The conversion finished: " << catalog << "\n";
  }
  if (s.countsRead)
    std::cout << "  images:   " << formatCount(s.images) << "    videos:   " << formatCount(s.videos)
              << "    folders:  " << formatCount(s.folders) << "\n"
              << "  keywords: " << formatCount(s.keywords) << "    people:   " << formatCount(s.people)
              << "    faces:    " << formatCount(s.faces) << "\n"
              << "  albums:   " << formatCount(s.albums) << "    stacks:   " << formatCount(s.stacks) << "\n";
  for (const auto& what : s.notRead) std::cout << "  could not read " << what << "\n";
  // Two decimals below 0.95 s, one from there on: 0.034 prints as 0.03 s and 0.96 as 1.0 s.
  char taken[32];
  // A small catalog converts in hundredths of a second: "0.0 s" would read as nothing done.
  std::snprintf(taken, sizeof taken, s.seconds < 0.95 ? "%.2f s" : "%.1f s", s.seconds);
  std::cout << "  time taken: " << taken << "\n";
  // shellWord quotes the path when needed, so the command can be pasted: My Cat.tncat becomes 'My
  // Cat.tncat' in a POSIX shell. The hint is left out when there is nothing to list.
  if (anyMissing && reportHint) std::cout << "Run `varnholt report " << shellWord(catalog) << "` to list them.\n";
}

}  // namespace varnholt::cli
