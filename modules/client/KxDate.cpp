#include "modules/client/KxDate.h"

#include <chrono>

namespace varnholt::client::KxDate {
namespace {

constexpr long long kReferenceFromUnix = 978307200;  // 2001-01-01 in seconds since 1970

}  // namespace

double dateNotSet(lua_State* L) {
  StackGuard guard(L);
  pushHostFunction(L, "KxDate", "kDateNotSet");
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
  using namespace std::chrono;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return std::nullopt;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  const long long days = sys_days{ymd}.time_since_epoch().count();
  const long long unix = days * 86400LL + hour * 3600LL + minute * 60LL + second - zoneOffsetSeconds;
  return static_cast<double>(unix - kReferenceFromUnix);
}

}  // namespace varnholt::client::KxDate
