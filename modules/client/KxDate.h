#pragma once
// The host's times: seconds since 2001-01-01 00:00:00 UTC, as its KxDate face counts them.
#include <optional>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxDate {

// KxDate.kDateNotSet: the host's value for "no date". Raises ScriptError when the host has none.
double dateNotSet(lua_State* L);

// KxDate.timeIntervalSinceReferenceDate(): the host's clock now. Raises ScriptError.
double timeIntervalSinceReferenceDate(lua_State* L);

// The host time of a UTC calendar time, as KxDate.timeFromComponents gives it; nothing
// when a component is out of range or the day does not exist. Computed here: a
// crossing per medium would cost more than the arithmetic.
std::optional<double> timeFromComponents(int year, int month, int day, int hour, int minute, int second,
                                         int zoneOffsetSeconds = 0);

}  // namespace varnholt::client::KxDate
