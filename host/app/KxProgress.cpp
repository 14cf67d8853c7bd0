/*
 * Passes the events of a job's steps to the callbacks of its script state's presenter, and builds
 * step descriptions from Lua tables. A Step begins in its constructor and ends once, through
 * complete or else the destructor. It keeps a reference to the presenter, so it must not outlive
 * that state's module data; an empty callback is skipped.
 */
#include "host/app/KxProgress.h"

#include <lua.hpp>

#include <utility>

#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::host::KxProgress {

Presenter& presenterOf(lua_State* L) { return scriptContext(L).moduleState<Presenter>(); }

// beginStep gets the member, because the argument has already been moved from.
Step::Step(lua_State* L, StepParams params) : presenter_(presenterOf(L)), params_(std::move(params)) {
  if (presenter_.beginStep) presenter_.beginStep(params_);
}

Step::~Step() {
  if (!ended_ && presenter_.endStep) presenter_.endStep(false);
}

// The status goes out before the poll, so a stop requested while it is shown is reported by this
// same call.
bool Step::status(double fraction, const std::string& detail) {
  if (presenter_.status) presenter_.status(fraction, detail);
  return !stopRequested();
}

// Once true, the answer is latched and the callback is not asked again; a step that is not
// cancelable does not poll at all.
bool Step::stopRequested() {
  if (!stopped_ && params_.isCancelable && presenter_.cancelRequested && presenter_.cancelRequested()) stopped_ = true;
  return stopped_;
}

void Step::complete() {
  if (ended_) return;
  // Set before the callback, so the destructor cannot report a second end even if endStep throws.
  ended_ = true;
  if (presenter_.endStep) presenter_.endStep(true);
}

namespace {

void readText(lua_State* L, int table, const char* name, std::string& out) {
  lua_getfield(L, table, name);
  // Tests the exact type: a number is not converted to text and leaves the default.
  if (lua_type(L, -1) == LUA_TSTRING) out = lua::toText(L, -1);
  lua_pop(L, 1);
}

void readFlag(lua_State* L, int table, const char* name, bool& out) {
  lua_getfield(L, table, name);
  // Lua truth applies: 0 and "" set the flag, false clears it, and nil keeps the default.
  if (!lua_isnil(L, -1)) out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
}

}  // namespace

StepParams readStepParams(lua_State* L, int index) {
  StepParams p;
  if (!lua_istable(L, index)) return p;
  // A relative index would shift with each push, so it is made absolute: with 5 values on the
  // stack, -1 becomes 5. Pseudo-indices stay as they are.
  const int table = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
  readText(L, table, "title", p.title);
  readText(L, table, "message", p.message);
  readText(L, table, "hint", p.hint);
  readText(L, table, "urlText", p.urlText);
  readText(L, table, "urlTarget", p.urlTarget);
  readText(L, table, "urlModule", p.urlModule);
  lua_getfield(L, table, "hintLines");
  if (lua_type(L, -1) == LUA_TNUMBER) p.hintLines = static_cast<int>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  readFlag(L, table, "progressScope", p.progressScope);
  readFlag(L, table, "numericProgressHint", p.numericProgressHint);
  readFlag(L, table, "isCancelable", p.isCancelable);
  readFlag(L, table, "initiallyInvisible", p.initiallyInvisible);
  return p;
}

StepParams readStepParamsField(lua_State* L, int index, const char* name) {
  if (!lua_istable(L, index)) return {};
  lua_getfield(L, index, name);
  StepParams p = readStepParams(L, -1);
  lua_pop(L, 1);
  return p;
}

}  // namespace varnholt::host::KxProgress
