#pragma once
// Pins the process's time zone, so that tests of local times know what to expect.

#include <cstdlib>
#include <ctime>

namespace tessaro {

inline void useTimeZone(const char* tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz);
  _tzset();
#else
  setenv("TZ", tz, 1);
  tzset();
#endif
}

inline void useUtc() { useTimeZone("UTC0"); }

}  // namespace tessaro
