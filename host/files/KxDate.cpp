/*
 * Converts calendar components and the system clock to host time by counting seconds from 1970 and
 * then moving the origin to 2001.
 */
#include "host/files/KxDate.h"

#include <chrono>

namespace varnholt::host::KxDate {
namespace {
// Seconds from 1970-01-01 to 2001-01-01.
constexpr long long kReferenceFromUnix = 978307200;
}  // namespace

std::optional<double> timeFromComponents(int year, int month, int day, int hour, int minute, int second,
                                         int zoneOffsetSeconds) {
  using namespace std::chrono;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return std::nullopt;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // The range check lets February 30 through; only the calendar check refuses it.
  if (!ymd.ok()) return std::nullopt;
  long long days = sys_days{ymd}.time_since_epoch().count();
  // The offset is subtracted to reach UTC: 2001-01-01 01:00:00 with offset 3600 gives 0. Second 60
  // is accepted and counts as the first second of the next minute.
  long long unix = days * 86400LL + hour * 3600LL + minute * 60LL + second - zoneOffsetSeconds;
  return static_cast<double>(unix - kReferenceFromUnix);
}

double timeIntervalSinceReferenceDate() {
  using namespace std::chrono;
  auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(now) / 1e6 - static_cast<double>(kReferenceFromUnix);
}

}  // namespace varnholt::host::KxDate
