#pragma once
// Spans of time are 64-bit nanosecond counts, printed and parsed in the compact form
// with units (10s, 1.5s, 250ms, 2m0s, 1h2m3s, 300µs).

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tessaro {

using Duration = std::chrono::nanoseconds;

std::string formatDuration(Duration d);

// Parses a signed sequence of decimal numbers with units ns, us, µs, ms, s, m, h,
// such as "1m30s", "1.5s", "-1s"; "0" alone is zero.
Result<Duration> parseDuration(std::string_view text);

}  // namespace tessaro
