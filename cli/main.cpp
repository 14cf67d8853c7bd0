/*
 * Turns a command line into one command run and an exit status. Commands register their setup
 * functions during static initialization; runCommand calls these to build the CLI11 parser, and
 * each hands back a runner that is kept beside its subcommand. Environment settings are then put
 * in front of the typed arguments, the line is parsed, the host settings are applied, and the
 * chosen runner is called. Parse errors and exceptions end in fail(), which keeps stdout valid
 * JSON for a command asked for it. The remaining helpers suggest commands, lay out the help and
 * call into the Lua toolkit.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandPlatform.h"
#include "cli/TerminalText.h"
#include "host/files/KxPlatformFiles.h"
#include "host/app/KxHostSettings.h"
#include "host/files/KxPathUtils.h"
#include "host/script/KxToolkitLoader.h"
#include "host/script/LuaSupport.h"
#include "host/app/TnLogger.h"

namespace varnholt::cli {
namespace {

// A function-local static is constructed on first use, so registrations from other source files
// work in whatever order their static initializers run.
std::vector<CommandSetup>& commands() {
  static std::vector<CommandSetup> list;
  return list;
}

// Needs a parsed command line: parseLogLevel's result is dereferenced unchecked, which relies on
// --log-level accepting only its listed names.
void applySettings(const GlobalOptions& o) {
  host::HostSettings s = o.settings;
  s.winEnv = o.platform == "windows";
  s.macEnv = o.platform == "mac";
  host::setHostSettings(std::move(s));
  host::setLogThreshold(*host::parseLogLevel(o.logLevel));
  if (!o.logFile.empty()) host::setLogFile(o.logFile);
}

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// one row of the usual table. "verfy" to "verify" gives 1. Bytes are compared, and case matters.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value one column to the left, which row itself has already
    // overwritten; up saves the next such value before the cell is replaced.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The empty filter makes CLI11 list every defined subcommand; the overload without an argument,
// used after parsing, gives only those found on the line.
std::string commandNames(const CLI::App& app) {
  std::string out;
  for (const auto* sub : app.get_subcommands({})) out += (out.empty() ? "" : ", ") + sub->get_name();
  return out;
}

// The line for a word that stands where a command should: the nearest command when one is
// close enough to be a typo of it.
std::string unknownCommand(const CLI::App& app, const std::string& word) {
  // On equal distance the command registered first wins, because only a smaller distance replaces
  // it.
  const CLI::App* best = nullptr;
  size_t bestDistance = 0;
  for (const auto* sub : app.get_subcommands({})) {
    size_t d = editDistance(word, sub->get_name());
    if (!best || d < bestDistance) best = sub, bestDistance = d;
  }
  std::string line = "unknown command \"" + word + "\"";
  // At least two edits are allowed, and a third of the name's length for longer names: "verify"
  // tolerates 2, a name of twelve letters 4. Beyond that a suggestion would be a guess, so all
  // commands are listed.
  if (best && bestDistance <= std::max<size_t>(2, best->get_name().size() / 3))
    return line + "; did you mean \"" + best->get_name() + "\"?";
  return line + "; the commands are " + commandNames(app);
}

// Breaks lines longer than `width` at blanks. The rest of a broken description starts
// under the description column `column`; the rest of anything else a little further in
// than the line itself.
std::string wrapLines(const std::string& text, size_t width, size_t column) {
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    // For an empty or all-blank line find_first_not_of gives npos; min turns that into the line's
    // length.
    size_t lead = std::min(line.find_first_not_of(' '), line.size());
    // A line counts as a description when it starts at or beyond the column, or when its first
    // word is followed by nothing but blanks up to exactly that column.
    bool description = lead >= column || (line.size() > column && line[column - 1] == ' ' && line[column] != ' ' &&
                                          line.find_first_not_of(' ', line.find(' ', lead)) == column);
    size_t indent = description ? column : std::min(lead + 4, width / 3);
    while (line.size() > width) {
      // The search includes position width itself, so a piece may fill the width exactly, with the
      // blank dropped.
      size_t cut = line.rfind(' ', width);
      // A blank inside the indentation is no place to break: the rest would be indented again and
      // never get shorter. A word too long for the line is therefore split at the width.
      if (cut == std::string::npos || cut <= indent) cut = width;
      out += line.substr(0, cut) + "\n";
      size_t next = line.find_first_not_of(' ', cut);
      line = std::string(indent, ' ') + (next == std::string::npos ? "" : line.substr(next));
      // When only blanks were left after the cut, an empty line goes out instead of bare
      // indentation.
      if (line.size() <= indent) line.clear();
    }
    out += line + "\n";
  }
  return out;
}

// The static is measured once, so the column width and the wrapping agree for the whole run. One
// column stays free: a terminal of 80 gives 79. Widths under 20, or none, fall through to COLUMNS
// and then to 79.
size_t helpWidth() {
  static const size_t width = [] {
    if (const size_t columns = terminalColumns(Stream::output); columns >= 20) return columns - 1;
    if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) >= 20)
      return static_cast<size_t>(std::atoi(columns)) - 1;
    return size_t{79};
  }();
  return width;
}

// The left column of the help: narrower on a narrow terminal, so descriptions keep room.
size_t helpColumn() { return helpWidth() >= 90 ? 30 : std::max<size_t>(12, helpWidth() / 3); }

// The help of a command also lists the global options (they may stand anywhere on the
// line), and every help is wrapped to the terminal.
class HelpFormatter : public CLI::Formatter {
 public:
  // The Sub mode goes to the library unchanged, and the wrapping is applied to the finished text
  // of a whole help page.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
    std::string out = make_description(app) + make_usage(app, name) + make_positionals(app) + make_groups(app, mode) +
                      make_subcommands(app, mode);
    // Only a subcommand has a parent, so the main help does not list its options twice. The
    // parent's --help is left out because the subcommand shows its own.
    if (const CLI::App* parent = app->get_parent()) {
      auto globals = parent->get_options([](const CLI::Option* o) { return o->get_name() != "--help"; });
      out += make_group("Global options (before or after the command)", false, globals);
    }
    return wrapLines(out + "\n" + make_footer(app), helpWidth(), get_column_width());
  }
};

// A file setting must name a file that is there and can be read.
CLI::Validator readableFile(const std::string& what, const std::string& extension = "") {
  // CLI11 takes a returned text as the error and an empty one as acceptance. An extension has to
  // be passed in lower case with its dot, since the file's own is lowered before comparing:
  // "Export.REG" passes for ".reg".
  return CLI::Validator(
      [what, extension](std::string& path) -> std::string {
        namespace fs = std::filesystem;
        // With an error code the check does not throw on a file system error; the path then counts
        // as no file.
        std::error_code ec;
        if (!fs::is_regular_file(host::platform::fsPath(path), ec))
          return what + " " + path + " does not exist or is no file";
        if (!extension.empty()) {
          std::string ext = host::platform::pathText(host::platform::fsPath(path).extension());
          std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
          if (ext != extension) return path + " is not " + what + " (a " + extension + " file)";
        }
        if (!host::platform::fileIsReadable(path)) return what + " " + path + " cannot be read";
        return {};
      },
      "FILE");
}

// Prints a failure: one line on stderr and, when the command was asked for JSON, an error
// object on stdout so that stdout stays JSON.
int fail(const std::string& message, int status, bool json) {
  // Output already written goes out before the error line, so the two keep their order when both
  // streams share a terminal.
  std::cout.flush();
  std::cerr << "varnholt: " << message << "\n";
  if (json) printJson({{"schema", kJsonSchema}, {"error", message}, {"status", status}});
  return status;
}

// The settings of environment variables, as options to put before the command line's
// own. CLI11 would read them with getenv, which on Windows gives them in the ANSI code
// page and garbles every character outside it; here they come from the platform (UTF-16
// there, as the command line does). An option the line gives itself keeps its value.
std::vector<std::string> environmentArguments(const CLI::App& app, const std::vector<std::string>& line) {
  // Each setting becomes one "--name=value" argument, so a value with blanks or a leading dash
  // stays whole and passes the same checks as a typed one. Since the option then has a value,
  // CLI11 does not consult getenv for it.
  std::vector<std::string> out;
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_envname().empty() || o->get_lnames().empty()) continue;
    const std::optional<std::string> value = host::platform::environment(o->get_envname().c_str());
    // A variable that is set but empty counts as not set.
    if (!value || value->empty()) continue;
    const std::string flag = "--" + o->get_lnames().front();
    // The search skips the program name and knows both spellings, "--log-level debug" and
    // "--log-level=debug".
    const bool given = std::any_of(line.begin() + (line.empty() ? 0 : 1), line.end(), [&](const std::string& a) {
      return a == flag || a.rfind(flag + "=", 0) == 0;
    });
    if (!given) out.push_back(flag + "=" + *value);
  }
  return out;
}

// Accepts null for no command, and a command that has no --json option, where the lookup gives
// null instead of throwing.
bool wantsJson(const CLI::App* sub) {
  const CLI::Option* json = sub ? sub->get_option_no_throw("--json") : nullptr;
  return json && json->count() > 0;
}

}  // namespace

// The result exists so that a namespace-scope constant can be initialized with the call.
bool registerCommand(CommandSetup setup) {
  commands().push_back(std::move(setup));
  return true;
}

bool stderrIsTerminal() { return host::platform::isTerminal(stderr); }

void printJson(const nlohmann::json& value) { std::cout << jsonText(value) << "\n" << std::flush; }

// As in readableFile, an empty result means the value is accepted.
CLI::Validator nonEmpty() {
  return CLI::Validator([](std::string& s) -> std::string { return s.empty() ? "must not be empty" : ""; },
                        "", "not empty");
}

std::string toolkitLibraryPath(const GlobalOptions& options) {
  if (!options.toolkitPath.empty()) return options.toolkitPath;
  return toolkitBesideCommand();
}

// Leaves one result on the Lua stack after a successful call. The module table, and privateExports
// when used, are removed as soon as the next field has been fetched, so only the function lies
// beneath its argument when it is called.
void callUpgrade(lua_State* L, const char* fn, const std::optional<std::string>& argument, bool privateExport) {
  host::pushModule(L, "KxQuorvelUpgrade");
  if (privateExport) {
    lua_getfield(L, -1, "privateExports");
    lua_remove(L, -2);
  }
  lua_getfield(L, -1, fn);
  lua_remove(L, -2);
  // Passing the length keeps zero bytes inside the argument.
  if (argument) lua_pushlstring(L, argument->data(), argument->size());
  lua::protectedCall(L, argument ? 1 : 0, 1);
}

// The Windows command is handled first because the options named in the other texts do not exist
// there.
std::string whereToLookSettings(const GlobalOptions& options) {
  if (kWindowsCommand) return "searched where the organizer records its catalogs: the registry and the application-data folders";
  return options.platform == "mac" ? "--preferences-folder and --kavro-appdata say where to look"
                                   : "--registry-file, --appdata and --common-appdata say where to look";
}

// Loading runs on state_, so state_ has to be initialized before toolkit_; reordering the members
// would break this.
Host::Host(const GlobalOptions& options) : toolkit_(&state_.loadToolkit(toolkitLibraryPath(options))) {}

int runCommand(int argc, char** argv) {
  PrintableStandardStreams printable;
  GlobalOptions options;
  // Used only for the default values quoted in the help texts.
  const auto defaults = varnholt::host::defaultHostSettings();
  CLI::App app{"varnholt: moves a Quorvel Organizer catalog into a new Tolvane catalog"};
  // The usage line names the command, not the full path Windows gives as argv[0].
  if (kWindowsCommand) app.name("varnholt");
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(helpColumn());
  app.formatter(formatter);
  app.fallthrough();  // global options may also follow the command
  app.footer(std::string("Examples:\n") +
             forPlatform("  varnholt demo\n"
                         "  varnholt upgrade ~/Catalog.qvl14db ~/Pictures/Tolvane/Converted.tncat\n",
                         "  varnholt probe C:\\Users\\Anna\\Catalog.qvl14db\n"
                         "  varnholt upgrade C:\\Users\\Anna\\Catalog.qvl14db \"C:\\Users\\Anna\\Pictures\\Tolvane Catalogs\\Converted.tncat\"\n") +
             "  varnholt help upgrade\n"
             "\n"
             "Exit status: 0 done, 1 the job failed, 2 the command line or a setting was wrong, 130 stopped by Ctrl-C " +
             forPlatform("(129 when the terminal closed, 143 when asked to stop).", "(149 by Ctrl-Break)."));
  bool showVersion = false;
  app.add_flag("--version", showVersion, "Print the toolkit's version (from its manifest) and exit");
  // Zero commands are allowed so that --version can stand alone; a line with neither reaches the
  // help at the end of this function.
  app.require_subcommand(0, 1);
  // The Windows command reads Windows catalogs with the system's own registry and folders:
  // the stand-ins for them, and the other platform's settings, are not offered there.
  if (!kWindowsCommand) {
    app.add_option("--platform", options.platform, "Whose catalogs are read: their path spelling")
        ->check(CLI::IsMember({"windows", "mac"}))
        ->envname("VARNHOLT_PLATFORM")
        ->capture_default_str();
    app.add_option("--registry-file", options.settings.registryFile,
                   "Windows registry export (.reg) standing for the current user's hive; without one nothing is "
                   "recorded")
        ->check(readableFile("the registry export", ".reg"))
        ->envname("VARNHOLT_REGISTRY_FILE");
    app.add_option("--appdata", options.settings.appDataFolder,
                   "The roaming application-data folder (default " + defaults.appDataFolder + ")")
        ->envname("APPDATA");
    app.add_option("--common-appdata", options.settings.commonAppDataFolder,
                   "The all-users application-data folder (default " + defaults.commonAppDataFolder + ")")
        ->envname("ALLUSERSPROFILE");
    app.add_option("--preferences-folder", options.settings.preferencesFolder,
                   "With --platform mac: the folder of the organizer's preference files (default " +
                       defaults.preferencesFolder + ")")
        ->envname("VARNHOLT_PREFERENCES_FOLDER");
    app.add_option("--kavro-appdata", options.settings.kavroAppDataFolder,
                   "The host's \"kavroAppData\" folder, under which --platform mac looks for catalog folders (default " +
                       varnholt::host::KxPathUtils::getStandardFilePath("kavroAppData").value_or("") + ")")
        ->envname("VARNHOLT_KAVRO_APPDATA");
  }
  app.add_option("--user-preferences", options.settings.userPreferencesFile,
                 "The host's own preferences file (KxPreferences.user; default " +
                     (defaults.userPreferencesFile.empty() ? std::string("none: kept in memory")
                                                           : defaults.userPreferencesFile) + ")")
      ->envname("VARNHOLT_USER_PREFERENCES");
  app.add_option("--toolkit", options.toolkitPath,
                 std::string("The toolkit library to load (default: ") +
                     forPlatform("libvarnholt.so beside this program, or in ../lib when installed)",
                                 "varnholt.dll beside this program)"))
      ->check(readableFile("the toolkit library"))
      ->envname("VARNHOLT_TOOLKIT");
  app.add_option("--log-level", options.logLevel, "Least level logged")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "off"}))
      ->envname("VARNHOLT_LOG_LEVEL")
      ->capture_default_str();
  app.add_option("--log-file", options.logFile, "Append the log to this file instead of stderr")
      ->envname("VARNHOLT_LOG_FILE");

  // Filled completely before parsing; later a pointer to one of its runners is taken, which adding
  // entries could invalidate.
  std::vector<std::pair<CLI::App*, Runner>> runners;
  for (auto& setup : commands()) {
    // The count before and after shows whether the setup added a subcommand. If it added none its
    // runner is dropped; otherwise the runner belongs to the last one added.
    size_t before = app.get_subcommands({}).size();
    Runner runner = setup(app);
    auto subs = app.get_subcommands({});
    if (subs.size() > before) runners.emplace_back(subs.back(), std::move(runner));
  }
  // Added after the loop and so absent from runners; it is answered separately once the line is
  // parsed.
  auto* help = app.add_subcommand("help", "Show the help of varnholt or of one command");
  std::string helpTopic;
  help->add_option("COMMAND", helpTopic, "The command to explain");
  help->footer("Example: varnholt help upgrade");

  std::vector<std::string> arguments = utf8Arguments(argc, argv);
  const std::vector<std::string> fromEnvironment = environmentArguments(app, arguments);
  // Inserted right behind the program name, ahead of any command, where global options are valid.
  arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), fromEnvironment.begin(), fromEnvironment.end());
  std::vector<char*> pointers;
  // The pointers refer to the strings' own buffers, so arguments must not change from here until
  // parsing is done.
  for (auto& a : arguments) pointers.push_back(a.data());
  try {
    // CallForHelp and ExtrasError are kinds of ParseError, so their handlers have to come before
    // the general one.
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    auto rest = app.remaining();
    // With no command recognized and a first leftover that is not an option, the word was meant as
    // a command, as in "varnholt upgarde"; other leftovers get CLI11's own message.
    if (app.get_subcommands().empty() && !rest.empty() && rest.front().rfind("-", 0) != 0)
      return fail(unknownCommand(app, rest.front()) + " (varnholt help lists them)", kExitUsage, false);
    return fail(std::string(e.what()) + " (varnholt help " +
                    (app.get_subcommands().empty() ? std::string() : app.get_subcommands().front()->get_name() + " ") +
                    "explains the command)",
                kExitUsage, false);
  } catch (const CLI::ParseError& e) {
    const auto selected = app.get_subcommands();
    // The command may have been recognized before the error came up; its help is then named, and
    // its --json, if seen, is honored.
    return fail(std::string(e.what()) + " (varnholt help " + (selected.empty() ? "" : selected.front()->get_name() + " ") +
                    "explains the options)",
                kExitUsage, wantsJson(selected.empty() ? nullptr : selected.front()));
  }
  if (help->parsed()) {
    if (helpTopic.empty()) {
      std::cout << formatter->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return kExitOk;
    }
    // The list includes help itself, so "varnholt help help" works too.
    for (const auto* sub : app.get_subcommands({}))
      if (sub->get_name() == helpTopic) {
        std::cout << formatter->make_help(sub, app.get_name() + " " + sub->get_name(), CLI::AppFormatMode::Normal);
        return kExitOk;
      }
    return fail(unknownCommand(app, helpTopic), kExitUsage, false);
  }
  CLI::App* chosen = nullptr;
  Runner* run = nullptr;
  // At most one command can have been parsed, so the loop finds one match or leaves both pointers
  // null.
  for (auto& [sub, runner] : runners)
    if (sub->parsed()) chosen = sub, run = &runner;
  // Determined outside the try block because both handlers need it.
  const bool json = wantsJson(chosen);
  try {
    // Settings and logging have to be in place before a Host loads the toolkit or a runner starts.
    applySettings(options);
    // Comes before the runner, so --version wins over a command on the same line. The version is
    // asked of the loaded toolkit, which means a library that fails to load makes this fail as
    // well.
    if (showVersion) {
      Host host(options);
      const auto& v = host.toolkit().version();
      std::cout << "varnholt " << v.major << "." << v.minor << "." << v.revision << "." << v.build << " ("
                << host.toolkit().identifier() << ")\n";
      return kExitOk;
    }
    if (run) return (*run)(options);
  } catch (const CommandError& e) {
    // A CommandError brings its own exit status, such as 130 after Ctrl-C; any other standard
    // exception ends with kExitFailed.
    return fail(e.what(), e.status(), json);
  } catch (const std::exception& e) {
    return fail(e.what(), kExitFailed, json);
  }
  // Reached with neither a command nor --version: the help is printed, but the status still tells
  // a script that the line was incomplete.
  std::cout << app.help();
  return kExitUsage;
}

}  // namespace varnholt::cli
