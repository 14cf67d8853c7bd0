#pragma once
// Host time: seconds since the reference date 2001-01-01T00:00:00 UTC, as a real number.
#include <optional>

namespace varnholt::host::KxDate {

// The host's marker for a date that is not set (earlier than any real date).
inline constexpr double kDateNotSet = -63113904000.0;

// The host time of a calendar date and time given in UTC plus `zoneOffsetSeconds`
// (east positive; the organizer's dates carry no zone and are passed with 0). Nothing
// for components out of range (month 13, day 32, 24:00, February 30, ...).
std::optional<double> timeFromComponents(int year, int month, int day, int hour, int minute, int second,
                                         int zoneOffsetSeconds);

// The current host time (wall clock, sub-second resolution).
double timeIntervalSinceReferenceDate();

}  // namespace varnholt::host::KxDate
