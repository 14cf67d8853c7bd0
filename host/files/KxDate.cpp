#include "host/files/KxDate.h"

#include <chrono>

#include "kernel/KxPlainWork.h"

namespace varnholt::host::KxDate {

std::optional<double> timeFromComponents(int year, int month, int day, int hour, int minute, int second,
                                         int zoneOffsetSeconds) {
  return kx::timeFromComponents(year, month, day, hour, minute, second, zoneOffsetSeconds);
}

double timeIntervalSinceReferenceDate() {
  using namespace std::chrono;
  auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(now) / 1e6 - static_cast<double>(kx::kReferenceFromUnix);
}

}  // namespace varnholt::host::KxDate
