#pragma once
// The wall clock of the user's time zone, for texts that show it: log line prefixes,
// event times, archive names and report dates.

#include "core/clock.hpp"

namespace tessaro {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;

  bool operator==(const LocalTime&) const = default;
};

// t in the system's time zone. A time the system cannot convert gives its UTC calendar time.
LocalTime localTime(Time t);

}  // namespace tessaro
