/*
 * Pins the text form of durations in both directions: what formatDuration writes, what
 * parseDuration accepts, and the exact message for text it rejects. The last test joins the two by
 * parsing formatted values back.
 */
#include <gtest/gtest.h>

#include "core/core.hpp"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

TEST(Duration, CompactText) {
  // From a minute up, smaller units are written even when zero, as in "2m0s". The last row is the
  // smallest 64-bit count, whose positive counterpart does not fit the type, so dropping the sign
  // by negating would overflow.
  const std::vector<std::pair<Duration, const char*>> cases = {
      {0s, "0s"},           {10s, "10s"},         {1500ms, "1.5s"},          {250ms, "250ms"},
      {2min, "2m0s"},       {5min, "5m0s"},       {1us, "1µs"},              {1ns, "1ns"},
      {1500ns, "1.5µs"},    {3500ms, "3.5s"},     {1h + 2min + 3s, "1h2m3s"}, {90s, "1m30s"},
      {-1s, "-1s"},         {1h, "1h0m0s"},       {Duration(1), "1ns"},       {350ms, "350ms"},
      {Duration(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(formatDuration(d), want) << d.count();
}

TEST(Duration, Parse) {
  // The parser takes more than the formatter writes: "us" beside "µs", a plus sign, a point with
  // digits on one side only, and a zero without a unit.
  const std::vector<std::pair<const char*, Duration>> cases = {
      {"1m30s", 90s}, {"1.5s", 1500ms}, {"250ms", 250ms}, {"-1s", -1s},   {"2h", 2h},
      {"300us", 300us}, {"300µs", 300us}, {"0", 0s},   {"+5s", 5s},   {".5s", 500ms},
      {"1.s", 1s},      {"10ns", 10ns},  {"1h2m3.5s", 1h + 2min + 3500ms}, {"0.000000001s", 1ns},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseDuration(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(Duration, ParseErrors) {
  // The last row is about 3.6e23 ns, while 64 bits hold about 9.2e18, so it must be rejected
  // rather than wrap round.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"5", "time: missing unit in duration \"5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"99999999999h", "time: invalid duration \"99999999999h\""},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseDuration(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), want);
  }
}

TEST(Duration, TextRoundTrips) {
  // Values a nanosecond beside a round unit would show any digit lost on the way.
  for (Duration d : std::vector<Duration>{Duration(1), Duration(999), 1ms + 1ns, 59min + 59s + 999ms, -3h - 1ns}) {
    EXPECT_EQ(parseDuration(formatDuration(d)).value(), d) << formatDuration(d);
  }
}

}  // namespace
}  // namespace tessaro
