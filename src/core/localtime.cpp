/*
 * Splits a time point into whole seconds and microseconds, then has the C library turn the seconds
 * into calendar fields of the system's time zone. If that conversion fails, chrono's calendar
 * arithmetic splits the same seconds as UTC, and both ways share the microseconds.
 */
#include "core/localtime.hpp"

#include <chrono>
#include <ctime>

namespace tessaro {

LocalTime localTime(Time t) {
  using namespace std::chrono;
  // floor, not a truncating cast, keeps micro within 0 to 999999 before 1970 too: -0.25 s gives
  // secs = -1 and micro = 750000.
  const auto secs = floor<seconds>(t);
  const int micro = static_cast<int>(duration_cast<microseconds>(t - secs).count());
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
#ifdef _WIN32
  const bool ok = localtime_s(&tm, &tt) == 0;
#else
  const bool ok = localtime_r(&tt, &tm) != nullptr;
#endif
  if (ok) return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro};

  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count()),
          micro};
}

}  // namespace tessaro
