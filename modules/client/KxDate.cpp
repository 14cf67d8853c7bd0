/*
 * Takes the host's no-date value and its current time through the script state, and leaves
 * calendar arithmetic to the kernel, which never touches that state.
 */
#include "modules/client/KxDate.h"

#include "kernel/KxPlainWork.h"

namespace varnholt::client::KxDate {

double dateNotSet(lua_State* L) {
  StackGuard guard(L);
  pushHostFunction(L, "KxDate", "kDateNotSet");
  // lua_isnumber also accepts text that reads as a number, which lua_tonumber then converts;
  // anything else is refused here.
  if (!lua_isnumber(L, -1)) throw ScriptError("the host's KxDate.kDateNotSet is no number");
  return lua_tonumber(L, -1);
}

double timeIntervalSinceReferenceDate(lua_State* L) {
  StackGuard guard(L);
  pushHostFunction(L, "KxDate", "timeIntervalSinceReferenceDate");
  lua::protectedCall(L, 0, 1);
  if (!lua_isnumber(L, -1)) throw ScriptError("the host's KxDate.timeIntervalSinceReferenceDate gave no number");
  return lua_tonumber(L, -1);
}

std::optional<double> timeFromComponents(int year, int month, int day, int hour, int minute, int second,
                                         int zoneOffsetSeconds) {
  return kx::timeFromComponents(year, month, day, hour, minute, second, zoneOffsetSeconds);
}

}  // namespace varnholt::client::KxDate
