/*
 * Checks how localTime splits an instant into calendar fields under different TZ values. Each
 * table row installs its zone through a scoped guard, converts and compares. The guard then puts
 * the old zone back, since TZ is shared by the whole process.
 */
#include "core/localtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tessaro {
namespace {

using namespace std::chrono_literals;

// Sets the time zone for the test and restores the previous one afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // Copied into a string because the setenv that follows may invalidate the pointer getenv gave.
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz);
  }
  ~TimeZone() { set(old_ ? old_->c_str() : nullptr); }

 private:
  static void set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr) setenv("TZ", tz, 1);
    else unsetenv("TZ");
    tzset();
#endif
  }
  std::optional<std::string> old_;
};

TEST(LocalTime, FollowsTheTimeZone) {
  const Time start = VirtualClock::defaultStart();  // 2026-03-14 09:30:00 UTC
  struct Case {
    const char* tz;
    Time t;
    LocalTime want;
  };
  // The sign in a POSIX zone counts westwards: CET-1 turns 09:30 into 10:30, EST5 turns it into
  // 04:30. Nanoseconds below a microsecond are cut off, and 500 ms before the epoch must land in
  // 1969.
  const Case cases[] = {
      {"UTC0", start, {2026, 3, 14, 9, 30, 0, 0}},
      {"UTC0", start + 15s + 123456us + 789ns, {2026, 3, 14, 9, 30, 15, 123456}},
      {"UTC0", start + 14h + 30min, {2026, 3, 15, 0, 0, 0, 0}},
      {"UTC0", Time{} - 500ms, {1969, 12, 31, 23, 59, 59, 500000}},
      {"CET-1", start, {2026, 3, 14, 10, 30, 0, 0}},
      {"EST5", start, {2026, 3, 14, 4, 30, 0, 0}},
      {"EST5", start - 9h - 30min, {2026, 3, 13, 19, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.tz);
    const LocalTime got = localTime(c.t);
    EXPECT_EQ(got, c.want) << c.tz << " " << got.year << "-" << got.month << "-" << got.day << " " << got.hour << ":"
                           << got.minute << ":" << got.second << "." << got.microsecond;
  }
}

}  // namespace
}  // namespace tessaro
