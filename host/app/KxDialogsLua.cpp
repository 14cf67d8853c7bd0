// The script faces of the host's dialogs and views in the terminal:
//   KxObservations.makeTable(), addObserver(t, key, fn), notifyObservers(channel, event, ...)
//   KxView.osFactory() -> factory of view descriptions; KxView.bind{key, transform, bind_to_object}
//   KxDialogs.presentModalDialog{title, contents, actionVerb, cancelVerb}, message(text, detail, kind),
//     makeAppIconPicture(), kOkButton, kCancelButton
//   KxLibrary.makeCatalogInfoWidget(name, path, count), makeCatalogDestPathControlValidator(source),
//     factoryDefaultInitialCatalogPath(), willRelaunch()
//   KxLibraryFileTypes.kDefaultCatalogFolderName, kDefaultCatalogFileName
//   KxApplication.openLibrary(path, flag), addPromptBlackout(), removePromptBlackout()
//   KxLibrary.activeCatalog() -> {path} (the state's ActiveCatalog); KxDialogs.runOpenPanel{title, ...}
//     -> {path} or nil (a path typed at a prompt, empty to cancel); KxObservations.notifyObservers
//     records each notification, KxObservations.recordedNotifications() -> {{channel, event, ...}, ...}
// A dialog's buttons and checkboxes are answered by number, each numbered by its place in
// the dialog; the OK button is the default answer while it can be pressed.
// The views and the renderer are script code sharing one set of tables per state; the
// terminal and the application requests are the state's (host/app/KxDialogs.h).
#include <iostream>
#include <string>

#include "host/app/KxDialogs.h"
#include "host/catalog/KxImportFromCatalog.h"
#include "host/files/KxPlatformFiles.h"
#include "host/files/KxStringUtils.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

namespace dialogs = host::KxDialogs;

// Registry key under which pushModules keeps this state's table of all modules. No other code may
// store a table under it, since pushModules takes whatever table it finds there for its own.
constexpr const char* kModulesKey = "varnholt.dialogModules";

// Gives the state's own Terminal by reference, looked up anew at each prompt or line, so streams
// put there later apply from the next call on. Both pointers start as nullptr, which selects
// std::cin and the default of dialogOutput.
dialogs::Terminal& terminal(lua_State* L) { return host::scriptContext(L).moduleState<dialogs::Terminal>(); }
// The functions below only record what a flow asked for; none of them acts on it. They all write
// to the state's one record, so requests made through KxLibrary and KxApplication end up in the
// same place.
dialogs::ApplicationRequests& requests(lua_State* L) {
  return host::scriptContext(L).moduleState<dialogs::ApplicationRequests>();
}

// activeCatalogPath() -> the open catalog's path, or nil when none is open   [-0, +1]
int lua_activeCatalogPath(lua_State* L) {
  // An empty path stands for no open catalog. The script side wraps the answer as { path = ... },
  // so KxLibrary.activeCatalog() gives a table in either case, and a caller must test its path
  // field rather than the table.
  const auto& active = host::scriptContext(L).moduleState<host::KxImportFromCatalog::ActiveCatalog>();
  if (active.path.empty()) lua_pushnil(L);
  else lua_pushlstring(L, active.path.data(), active.path.size());
  return 1;
}

// readLine(prompt) -> the answer without its line end, or nil at the end of the input  [-0, +1]
int lua_readLine(lua_State* L) {
  // The argument is checked before guarded is entered: a wrong type raises a Lua error, which may
  // leave by longjmp and would then skip the destructors of C++ objects alive at that moment. The
  // functions below that take arguments keep the same order.
  const char* prompt = luaL_optstring(L, 1, "");
  return guarded(L, [&] {
    auto& t = terminal(L);
    std::ostream& out = dialogs::dialogOutput(t);
    std::istream& in = t.in ? *t.in : std::cin;
    // The prompt has no line end, so without the flush it could sit in the buffer while the read
    // waits. Reading std::cin flushes only the stream tied to it, by default std::cout, which is
    // not the one used here.
    out << prompt << std::flush;
    std::string line;
    // A last line without a line end still counts as an answer; the read fails once nothing is
    // left. The nil then makes the script's ask raise its Cancelled marker, which
    // presentModalDialog catches and turns into the cancel result.
    if (!std::getline(in, line)) {
      // Ends the line that the unanswered prompt stands on, so that later output starts on a line
      // of its own.
      out << "\n";
      lua_pushnil(L);
      return 1;
    }
    // Input with Windows line ends leaves a carriage return behind. An empty answer would arrive
    // as "\r", which is not '' to the script, so the default would not be taken; a typed path
    // would be refused for holding a control character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Scripted answers are not echoed by a terminal: show them, so the transcript reads as a
    // dialog, with control characters made visible so that they cannot steer the terminal.
    if (t.in || !host::platform::isTerminal(stdin)) out << host::KxStringUtils::escapeControlCharacters(line) << "\n";
    // The script gets the line as it was read, not the escaped form shown in the transcript;
    // typedPath does its own test for control characters. The length is passed along so that a NUL
    // byte does not cut the answer short.
    lua_pushlstring(L, line.data(), line.size());
    return 1;
  });
}

// writeLine(text)                                                           [-0, +0]
int lua_writeLine(lua_State* L) {
  size_t size = 0;
  // The pointer belongs to Lua and stays valid while the argument is on the stack, which it is for
  // the whole call, so the text need not be copied.
  const char* text = luaL_checklstring(L, 1, &size);
  return guarded(L, [&] {
    auto& t = terminal(L);
    // Written by length, since a Lua string may hold NUL bytes, and flushed so that the line is
    // visible before whatever the script does next, such as a slow button action.
    dialogs::dialogOutput(t) << std::string_view(text, size) << "\n" << std::flush;
    return 0;
  });
}

// destinationProblem(path) -> sentence or nil                               [-0, +1]
int lua_destinationProblem(lua_State* L) {
  size_t size = 0;
  const char* path = luaL_checklstring(L, 1, &size);
  return guarded(L, [&] {
    // Built with its length so that a NUL inside the script string reaches
    // catalogDestinationProblem, which refuses it. Made from the bare pointer, the path would end
    // at the NUL and a different, shorter path would be checked.
    auto problem = dialogs::catalogDestinationProblem(std::string(path, size));
    // A nil tells the script that the path can be used, and the validator from
    // makeCatalogDestPathControlValidator then answers true. For a destination that is not a
    // string, that validator asks about '' to get the sentence about choosing a file name.
    pushTextOrNil(L, problem);
    return 1;
  });
}

// homeFolder() -> the user's home folder, or nil when none is set            [-0, +1]
int lua_homeFolder(lua_State* L) {
  return guarded(L, [&] {
    auto home = host::platform::environment("HOME");
    // USERPROFILE is the Windows counterpart of HOME, asked only when HOME is unset or empty.
    if (!home || home->empty()) home = host::platform::environment("USERPROFILE");
    // An empty folder must become nil. The script puts the home folder in front of what follows
    // the ~, so with "" the answer "~/cats" would turn into "/cats" at the root; with nil it stays
    // as typed. With "/home/u/" it becomes "/home/u/cats", as the script drops the closing slash
    // first.
    if (home && home->empty()) home.reset();
    pushTextOrNil(L, home);
    return 1;
  });
}

// factoryDefaultInitialCatalogPath() -> path                                [-0, +1]
int lua_factoryDefaultInitialCatalogPath(lua_State* L) {
  return guarded(L, [&] {
    // Worked out anew at each call and handed over as text only; whether a catalog can be made
    // there is a separate question, answered by lua_destinationProblem.
    std::string path = dialogs::factoryDefaultInitialCatalogPath();
    lua_pushlstring(L, path.data(), path.size());
    return 1;
  });
}

// willRelaunch()                                                            [-0, +0]
int lua_willRelaunch(lua_State* L) {
  return guarded(L, [&] {
    // Only sets a flag, so the calling flow carries on as usual afterwards. Repeated calls change
    // nothing more, and no function here clears it.
    requests(L).willRelaunch = true;
    return 0;
  });
}

// openLibrary(path [, flag]): recorded for the host to open after the relaunch  [-0, +0]
int lua_openLibrary(lua_State* L) {
  size_t size = 0;
  const char* path = luaL_checklstring(L, 1, &size);
  return guarded(L, [&] {
    // The last call wins: a second path replaces the first. An empty string is still recorded as a
    // request, since the optional then holds a value; only a state where openLibrary was never
    // called has none.
    requests(L).openLibraryPath = std::string(path, size);
    return 0;
  });
}

// addPromptBlackout() / removePromptBlackout()                              [-0, +0]
int lua_addPromptBlackout(lua_State* L) {
  return guarded(L, [&] {
    // A count rather than a flag, so that blackouts can nest: after two adds and one remove, one
    // is still in force.
    ++requests(L).promptBlackouts;
    return 0;
  });
}
int lua_removePromptBlackout(lua_State* L) {
  return guarded(L, [&] {
    // Held by reference, so the decrement reaches the state's record and not a copy.
    auto& r = requests(L);
    // The count stops at zero. If a remove without an add took it to -1, the next add would bring
    // it to 0, which reads as no blackout although one was just asked for.
    if (r.promptBlackouts > 0) --r.promptBlackouts;
    return 0;
  });
}

// Called with the native table; returns the table of the host modules it makes.
constexpr const char* kModules = R"lua(
local native = ...

local Cancelled = {}  -- raised through the renderer when the input ends

-- A field of a view that follows a property of the bound table.
local Binding = {}
local function bind(fields)
  if type(fields) == 'string' then fields = { key = fields } end
  assert(type(fields) == 'table' and fields.key ~= nil, 'bind needs a key')
  return setmetatable({ key = fields.key, transform = fields.transform, bind_to_object = fields.bind_to_object }, Binding)
end
local function isBinding(v) return getmetatable(v) == Binding end

-- Observable tables: fields live behind a proxy, so every write reaches the observers.
local Observed = setmetatable({}, { __mode = 'k' })
local function makeTable(initial)
  local store, observers = {}, {}
  local proxy = setmetatable({}, {
    __index = store,
    __newindex = function(_, key, value)
      local old = store[key]
      store[key] = value
      if old ~= value then
        for _, fn in ipairs(observers[key] or {}) do fn(key, value, old) end
      end
    end,
  })
  Observed[proxy] = observers
  for k, v in pairs(initial or {}) do store[k] = v end
  return proxy
end
local function addObserver(t, key, fn)
  local observers = assert(Observed[t], 'addObserver needs a table made by makeTable')
  observers[key] = observers[key] or {}
  table.insert(observers[key], fn)
end

local function text(v)
  if type(v) == 'string' and v:sub(1, 4) == '$$$/' then return ZSTR(v) end
  return v
end

local function modelOf(view, model) return view.bind_to_object or view.bindToObject or model end

local function get(view, name, model)
  local v = view[name]
  if not isBinding(v) then return v end
  local object = v.bind_to_object or model
  local value = object and object[v.key]
  if v.transform then value = v.transform(value, true) end
  return value
end

local function set(view, name, model, value)
  local v = view[name]
  if not isBinding(v) then view[name] = value return end
  local object = assert(v.bind_to_object or model, 'a bound field without a bound table')
  if v.transform then value = v.transform(value, false) end
  object[v.key] = value
end

local function ask(prompt)
  local line = native.readLine(prompt)
  if line == nil then error(Cancelled, 0) end
  return line
end

local out = native.writeLine

-- View descriptions: a table of the view's fields with its children at 1..n.
local factory = {}
local function kind(name)
  return function(a, b)
    local props = (a == factory) and b or a
    props = props or {}
    props._kind = name
    return props
  end
end
for _, name in ipairs { 'row', 'column', 'view', 'static_text', 'popup_menu', 'push_button', 'group_box',
                        'picture', 'catalog_path_control', 'path_control', 'checkbox', 'edit_field',
                        'spacer', 'separator', 'picture_button' } do
  factory[name] = kind(name)
end
function factory.conditionalItem(a, b, c)
  local condition, item = a, b
  if a == factory then condition, item = b, c end
  if condition then return item end
  return factory.view {}
end
function factory.label_spacing() return 4 end
function factory.control_spacing() return 8 end
function factory.dialog_margin() return 12 end

local Dialogs = { kOkButton = 'ok', kCancelButton = 'cancel' }

-- The host's button row: the action button answers OK, the cancel button cancels.
function factory.action_and_cancel_row(a, ...)
  local action, cancel, _, actionProps
  if a == factory then action, cancel, _, actionProps = ... else action, cancel, _, actionProps = a, ... end
  local ok = {}
  for k, v in pairs(actionProps or {}) do ok[k] = v end
  ok.title, ok.result = action or 'OK', Dialogs.kOkButton
  return factory.row { factory.push_button(ok), factory.push_button { title = cancel or 'Cancel', result = Dialogs.kCancelButton } }
end

-- A popup item's line: its number, its title and its note (as "already imported"), with
-- its detail (as the catalog's path and photo count) on the line below, so that items of
-- the same title can be told apart.
local function popupItemLines(i, item, chosen)
  local title, note, detail = item, nil, nil
  if type(item) == 'table' then title, note, detail = item.title or tostring(item.value), item.note, item.detail end
  local prefix = string.format('  %s %d) ', i == chosen and '*' or ' ', i)
  local line = prefix .. tostring(text(title))
  if note ~= nil and note ~= '' then line = line .. '  [' .. tostring(text(note)) .. ']' end
  out(line)
  if detail ~= nil and detail ~= '' then out(string.rep(' ', #prefix) .. tostring(text(detail))) end
end

local function choosePopup(view, model)
  local items = get(view, 'items', model) or {}
  if #items == 0 then return end
  local current = get(view, 'value', model)
  local chosen = 1
  for i, item in ipairs(items) do
    local value = type(item) == 'table' and item.value or item
    if value == current then chosen = i end
  end
  for i, item in ipairs(items) do popupItemLines(i, item, chosen) end
  while true do
    local line = ask(string.format('Choose 1-%d [%d]: ', #items, chosen))
    local n = line == '' and chosen or tonumber(line)
    if n and n == math.floor(n) and items[n] then
      local item = items[n]
      set(view, 'value', model, type(item) == 'table' and item.value or item)
      return
    end
    out(string.format('Please answer with a number from 1 to %d.', #items))
  end
end

-- A typed path as the terminal gives it: nil and why when it holds control characters
-- (an arrow key or a pasted escape sequence ends up in the line, never in a file name);
-- else with a leading ~ for the home folder.
local function typedPath(line)
  if line:find('[%z\1-\31\127]') or line:find('\194[\128-\159]') then
    return nil, 'That path contains control characters or escape sequences (an arrow key, perhaps); please type it again.'
  end
  local rest = line:match('^~([/\\].*)$') or (line == '~' and '')
  if rest then
    local home = native.homeFolder()
    if home then line = home:gsub('[/\\]$', '') .. rest end
  end
  return line
end

-- A new catalog's name without an extension gets the catalog's.
local function withCatalogExtension(path)
  local name = path:match('([^/\\]*)$')
  if name == '' or name == '.' or name == '..' or name:find('.', 2, true) then return path end
  return path .. '.tncat'
end

-- The path control: the value is offered as the default answer while the validator would
-- take it; a refused path is never offered again.
local function choosePath(view, model)
  local title = get(view, 'title', model)
  if title then out(text(title)) end
  local validate = get(view, 'validatePath', model)
  local value = get(view, 'value', model)
  local refused = {}
  local function refuse(path, message)
    out(message and tostring(text(message)) or 'That path cannot be used.')
    refused[path] = true
  end
  if type(value) == 'string' and value ~= '' and validate then
    local valid, _, message = validate(view, value)
    if not valid then refuse(value, message) end
  end
  while true do
    local offered = type(value) == 'string' and value ~= '' and not refused[value] and value or nil
    local line = ask(offered and string.format('Path [%s]: ', offered) or 'Path: ')
    local path, problem = offered, nil
    if line ~= '' then
      path, problem = typedPath(line)
      if path and view._kind == 'catalog_path_control' then path = withCatalogExtension(path) end
      if path and path ~= line then out('Using ' .. path) end
    end
    if problem then
      out(problem)
    elseif not path then
      out('Please type a path.')
    elseif not validate then
      set(view, 'value', model, path)
      return
    else
      local valid, newValue, message = validate(view, path)
      if valid then set(view, 'value', model, newValue or path) return end
      refuse(path, message)
      if newValue ~= nil and newValue ~= path then value = newValue end
    end
  end
end

local function render(view, model)
  if type(view) ~= 'table' then return end
  if view.visible ~= nil and not get(view, 'visible', model) then return end
  model = modelOf(view, model)
  local k = view._kind
  if k == 'static_text' then
    local title = get(view, 'title', model)
    if title ~= nil and title ~= '' then out(tostring(text(title))) end
  elseif k == 'group_box' and view.show_title ~= false and view.title then
    out(tostring(text(get(view, 'title', model))))
  elseif k == 'popup_menu' then
    choosePopup(view, model)
  elseif k == 'catalog_path_control' or k == 'path_control' then
    choosePath(view, model)
  end
  for _, child in ipairs(view) do render(child, model) end
end

-- The answers of a dialog: its push buttons that answer or act, and its checkboxes, in
-- place order and numbered by place whether shown or not, so that a number keeps its
-- meaning while buttons come and go. A button repeated in another place (the same title
-- and action, shown in one place at a time) keeps the number of its first place.
local function collectControls(view, model, shown, controls)
  if type(view) ~= 'table' then return end
  if view.visible ~= nil and not get(view, 'visible', model) then shown = false end
  model = modelOf(view, model)
  local k = view._kind
  if (k == 'push_button' and (view.result or view.action)) or k == 'checkbox' then
    local title = get(view, 'title', model)
    local control
    for _, c in ipairs(controls) do
      if k == 'push_button' and view.action and c.action == view.action and c.title == title then control = c end
    end
    if not control then
      control = { kind = k, action = view.action, title = title }
      controls[#controls + 1] = control
    end
    if shown and not control.view then
      control.view, control.model = view, model
      control.enabled = get(view, 'enabled', model) ~= false
    end
  end
  for _, child in ipairs(view) do collectControls(child, model, shown, controls) end
end

local function controlLabel(i, c)
  local title = tostring(text(c.title or ''))
  if c.kind == 'checkbox' then
    return string.format('%d) [%s] %s', i, get(c.view, 'value', c.model) and 'x' or ' ', title)
  end
  if not c.enabled then return string.format('%d) %s (not available)', i, title) end
  return string.format('%d) %s', i, title)
end

-- Asks for a button until one that can be pressed is named; a checkbox named on the way
-- is toggled. Gives the button's control.
local function chooseButton(controls)
  local default, usable = nil, {}
  for i, c in ipairs(controls) do
    if c.view and c.enabled then
      usable[#usable + 1] = tostring(i)
      if not default and c.kind == 'push_button' and c.view.result == Dialogs.kOkButton then default = i end
    end
  end
  local usableText = table.concat(usable, ', ')
  while true do
    local labels = {}
    for i, c in ipairs(controls) do
      if c.view then labels[#labels + 1] = controlLabel(i, c) end
    end
    out(table.concat(labels, '  '))
    local chosen
    while not chosen do
      local line = ask(default and string.format('Button 1-%d [%d]: ', #controls, default)
                               or string.format('Button 1-%d: ', #controls))
      local n = line == '' and default or tonumber(line)
      local c = n and controls[n]
      if line == '' and not n then
        out('There is no default button now; please answer with one of ' .. usableText .. '.')
      elseif not c then
        out(string.format('Please answer with a number from 1 to %d.', #controls))
      elseif not c.view then
        out(string.format('Button %d is not shown now; please answer with one of %s.', n, usableText))
      elseif not c.enabled then
        out(string.format('%s is not available now; please answer with one of %s.', tostring(text(c.title or '')),
                          usableText))
      else
        chosen = c
      end
    end
    if chosen.kind == 'push_button' then return chosen end
    -- The checkbox's value is written at once, as a ticked box is, whatever button follows.
    set(chosen.view, 'value', chosen.model, not get(chosen.view, 'value', chosen.model))
  end
end

function Dialogs.presentModalDialog(args)
  local ok, result = pcall(function()
    while true do
      out('')
      out('== ' .. tostring(text(args.title or '')) .. ' ==')
      local model = args.bind_to_object or args.bindToObject
      render(args.contents, model)
      local controls = {}
      collectControls(args.contents, model, true, controls)
      local hasButton = false
      for _, c in ipairs(controls) do hasButton = hasButton or c.kind == 'push_button' end
      if not hasButton then
        for _, b in ipairs { { args.actionVerb or 'OK', Dialogs.kOkButton }, { args.cancelVerb or 'Cancel', Dialogs.kCancelButton } } do
          controls[#controls + 1] = { kind = 'push_button', title = b[1], view = { result = b[2] }, enabled = true }
        end
      end
      local chosen = chooseButton(controls)
      if chosen.view.result then return chosen.view.result end
      chosen.view.action(chosen.view)
    end
  end)
  if ok then return result end
  if result == Cancelled then return Dialogs.kCancelButton end
  error(result, 0)
end

local kKindPrefixes = { critical = 'Error: ', warning = 'Warning: ' }
function Dialogs.message(message, detail, kind)
  out((kKindPrefixes[kind] or '') .. tostring(text(message)))
  if detail ~= nil and detail ~= '' then out(tostring(text(detail))) end
end

-- The open panel in the terminal: a path typed at a prompt (~ for the home folder); an
-- empty answer cancels.
function Dialogs.runOpenPanel(args)
  if args and args.title then out(tostring(text(args.title))) end
  while true do
    local line = ask('Path (empty to cancel): ')
    if line == '' then return nil end
    local path, problem = typedPath(line)
    if path then
      if path ~= line then out('Using ' .. path) end
      return { path }
    end
    out(problem)
  end
end

function Dialogs.makeAppIconPicture() return factory.picture { value = 'appIcon' } end

local KxLibrary = {
  factoryDefaultInitialCatalogPath = native.factoryDefaultInitialCatalogPath,
  willRelaunch = native.willRelaunch,
}
function KxLibrary.activeCatalog() return { path = native.activeCatalogPath() } end

local function folderName(path)
  local parent = path:match('^(.*)[/\\][^/\\]*$')
  return parent and (parent:match('([^/\\]+)$') or parent) or path
end

function KxLibrary.makeCatalogInfoWidget(name, path, count)
  local shown = name == path and folderName(path) or name
  return factory.row {
    factory.static_text { title = string.format('%s: %s, %s %s', tostring(shown), tostring(path), tostring(count),
                                                count == 1 and 'photo' or 'photos') },
  }
end

-- A validator of destinations for a new catalog made from `source`: called with
-- (view, destination, proposed), it answers (valid, value, message). An existing file
-- gives a free name beside it as the value to offer next.
function KxLibrary.makeCatalogDestPathControlValidator(source)
  return function(_, destination, proposed)
    if type(destination) ~= 'string' then
      return false, proposed, native.destinationProblem('')
    end
    local problem = native.destinationProblem(destination)
    if not problem then return true, destination end
    return false, destination, problem
  end
end

local notifications = {}
local function notifyObservers(channel, event, ...)
  notifications[#notifications + 1] = { channel, event, ... }
end
local function recordedNotifications() return notifications end

local KxView = { bind = bind }
function KxView.osFactory() return factory end

return {
  KxObservations = { makeTable = makeTable, addObserver = addObserver, notifyObservers = notifyObservers,
                     recordedNotifications = recordedNotifications },
  KxView = KxView,
  KxDialogs = Dialogs,
  KxLibrary = KxLibrary,
  KxLibraryFileTypes = { kDefaultCatalogFolderName = native.kDefaultCatalogFolderName,
                         kDefaultCatalogFileName = native.kDefaultCatalogFileName },
  KxApplication = { openLibrary = native.openLibrary, addPromptBlackout = native.addPromptBlackout,
                    removePromptBlackout = native.removePromptBlackout },
}
)lua";

// The modules of this state, made once: pushes the table of all of them.  [-0, +1]
void pushModules(lua_State* L) {
  // The script chunk runs once per state, and later calls get the same table. This matters because
  // the script compares by identity: a second run would make another Binding metatable, and
  // bindings made by the first KxView would no longer be recognized by the second renderer. The
  // Cancelled marker, the factory and the recorded notifications are shared in the same way.
  lua_getfield(L, LUA_REGISTRYINDEX, kModulesKey);
  // Returns with the cached table still on the stack, as the one value this function promises.
  if (lua_istable(L, -1)) return;
  // Drops the nil of the failed lookup, so that the stack is as it was on entry before the chunk
  // is pushed.
  lua_pop(L, 1);
  // This compiles the chunk and leaves it on the stack as a function without running it. The "="
  // makes Lua show the name as it stands in messages, without quoting it as source text. On
  // failure the message is on top of the stack and is thrown; the callers run this inside guarded.
  if (luaL_loadbuffer(L, kModules, std::char_traits<char>::length(kModules), "=KxDialogs") != 0)
    throw host::ScriptError(toText(L, -1));
  // What the chunk receives as `native`. The names here must match the fields the script reads,
  // since a misspelt one gives nil there and fails only when it is called. The null entry ends the
  // loop below.
  static const luaL_Reg kNative[] = {{"readLine", lua_readLine},
                                     {"writeLine", lua_writeLine},
                                     {"destinationProblem", lua_destinationProblem},
                                     {"factoryDefaultInitialCatalogPath", lua_factoryDefaultInitialCatalogPath},
                                     {"willRelaunch", lua_willRelaunch},
                                     {"openLibrary", lua_openLibrary},
                                     {"addPromptBlackout", lua_addPromptBlackout},
                                     {"removePromptBlackout", lua_removePromptBlackout},
                                     {"activeCatalogPath", lua_activeCatalogPath},
                                     {"homeFolder", lua_homeFolder},
                                     {nullptr, nullptr}};
  // Pushed on top of the compiled chunk, so that it becomes the chunk's single argument.
  lua_newtable(L);
  for (const luaL_Reg* f = kNative; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    // The function just pushed is at -1 and the table at -2; setfield takes the function off
    // again, so the table is back on top for the next round.
    lua_setfield(L, -2, f->name);
  }
  // The catalog names come from the C++ constants, so that KxLibraryFileTypes and
  // factoryDefaultInitialCatalogPath cannot disagree.
  lua_pushstring(L, dialogs::kDefaultCatalogFolderName);
  lua_setfield(L, -2, "kDefaultCatalogFolderName");
  lua_pushstring(L, dialogs::kDefaultCatalogFileName);
  lua_setfield(L, -2, "kDefaultCatalogFileName");
  // One argument in, one result out: the chunk and `native` are replaced by the table of modules.
  // Running it only defines functions and tables; nothing is read or printed until a script calls
  // one of them.
  protectedCall(L, 1, 1);
  // setfield takes the value it stores off the stack, so a second reference is pushed to leave one
  // for the caller. The registry's reference keeps the modules from being collected.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kModulesKey);
}

// A lua_CFunction has no parameter for a module name, so the name is a template argument and each
// module gets a function of its own.
template <const char* Name>
int openModule(lua_State* L) {
  return guarded(L, [&] {
    // The stack goes from the table of all modules, to that table with the named module above it,
    // to the module alone, which is the one value returned. A name missing from the table would
    // give nil rather than an error.
    pushModules(L);
    lua_getfield(L, -1, Name);
    lua_remove(L, -2);
    return 1;
  });
}

// These are named arrays because a string literal cannot be a template argument. Each text must
// equal a key of the table the chunk returns. In this module, writes to a makeTable proxy call the
// observers of that key with (key, value, old), but only when the value differs; notifyObservers
// just adds to a list and calls no observer.
constexpr char kObservations[] = "KxObservations";
// A bound field is read and written through its table: transform is called with (value, true) on
// reading and (value, false) on writing. The binding's own bind_to_object comes first, else the
// nearest one set on an enclosing view or the dialog. Factory functions can be called with a dot
// or a colon, since they test whether the first argument is the factory.
constexpr char kView[] = "KxView";
// presentModalDialog works in rounds: it prints the contents, asking for popups and paths as it
// meets them, then collects the buttons and checkboxes and asks for one. A button with a result
// ends the dialog with it; one with only an action runs that and starts a new round, so all fields
// are asked again with their current values. Contents without a push button get an OK and a Cancel
// button.
constexpr char kDialogs[] = "KxDialogs";
// makeCatalogInfoWidget shows the folder instead of the name when the name is just the path: for
// "/a/b/c.tncat" as both and a count of 1, the line reads "b: /a/b/c.tncat, 1 photo".
constexpr char kLibrary[] = "KxLibrary";
constexpr char kLibraryFileTypes[] = "KxLibraryFileTypes";
constexpr char kApplication[] = "KxApplication";

// Registers the six modules while static objects are initialized; the comma operator runs the
// calls from left to right and the closing true gives the constant its value. Nothing else uses
// kRegistered, so if this file is linked from a static library, something must make the linker
// keep it, or the modules are not registered.
const bool kRegistered = (host::registerHostModule(kObservations, openModule<kObservations>),
                          host::registerHostModule(kView, openModule<kView>),
                          host::registerHostModule(kDialogs, openModule<kDialogs>),
                          host::registerHostModule(kLibrary, openModule<kLibrary>),
                          host::registerHostModule(kLibraryFileTypes, openModule<kLibraryFileTypes>),
                          host::registerHostModule(kApplication, openModule<kApplication>), true);

}  // namespace
}  // namespace varnholt::lua
