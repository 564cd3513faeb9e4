/*
 * Converts between durations and compact text such as 5m0s. Formatting builds the text from its
 * end, smallest unit first; parsing adds up pairs of number and unit from the front. Both work on
 * an unsigned magnitude and treat the sign apart, so the most negative 64-bit value can be written
 * and read too. Integers are used throughout, which keeps results exact to the nanosecond.
 */
#include "core/duration.hpp"

#include <cstdint>
#include <limits>

#include "core/format.hpp"

namespace tessaro {
namespace {

// Writes the fraction of v with prec digits (trailing zeros dropped, no point when none
// remain) in front of buf's end; returns v without the fraction.
std::uint64_t prependFraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    // Digits come from the right, so zeros are skipped until the first other digit and kept from
    // then on. For 1.05ms, v = 1050000 with prec 6 gives ".05" and returns 1.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void prependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string formatDuration(Duration d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  // Negating the smallest 64-bit value would overflow; adding 1 before and after the change of
  // sign avoids that.
  std::uint64_t u = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    int prec = 0;
    if (u < 1'000ULL) {
      out = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      out = "µs";
    } else {
      prec = 6;
      out = "ms";
    }
    u = prependFraction(out, u, prec);
    prependInt(out, u);
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    prependInt(out, u % 60);
    u /= 60;
    // Larger units appear only when reached, but the smaller ones then stay even at zero: 300
    // seconds give "5m0s". Hours are the largest unit, so they may pass 24.
    if (u > 0) {
      out.insert(0, "m");
      prependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        prependInt(out, u);
      }
    }
  }
  if (n < 0) out.insert(0, "-");
  return out;
}

Result<Duration> parseDuration(std::string_view text) {
  const std::string original(text);
  auto invalid = [&] { return fail(errorf("m_core_dauer_ungueltig|time: invalid duration %q", original)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid();

  // 2^63, the magnitude of the most negative value; a positive result must stay one below it,
  // which is checked at the end.
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // Integer part.
    std::uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Tested before multiplying, since the product could wrap around unnoticed. The flag stays
      // set, so whatever later digits make of whole no longer matters.
      if (whole > (limit - 1) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > limit) overflow = true;
      i++;
    }
    if (overflow) return invalid();
    const bool hadWhole = i > 0;
    // Fraction: kept as digits scaled by 10^fracDigits, extra digits beyond 18 dropped.
    std::uint64_t frac = 0;
    std::uint64_t scale = 1;
    bool hadFrac = false;
    if (i < s.size() && s[i] == '.') {
      i++;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        hadFrac = true;
        // Stops scale at 10^18, which still fits in 64 bits; the remaining digits are read past.
        if (scale < 1'000'000'000'000'000'000ULL) {
          frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
          scale *= 10;
        }
        i++;
      }
    }
    // A point needs a digit on at least one side: "1.s" and ".5s" pass, ".s" does not.
    if (!hadWhole && !hadFrac) return invalid();
    s.remove_prefix(i);
    // Unit.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) u++;
    if (u == 0) return fail(errorf("m_core_dauer_ohne_einheit|time: missing unit in duration %q", original));
    const std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    std::uint64_t perUnit = 0;
    // Two spellings of the microsecond look alike but are different characters, the micro sign and
    // the Greek letter mu.
    if (unit == "ns") perUnit = 1;
    else if (unit == "us" || unit == "µs" || unit == "μs") perUnit = 1'000;
    else if (unit == "ms") perUnit = 1'000'000;
    else if (unit == "s") perUnit = 1'000'000'000ULL;
    else if (unit == "m") perUnit = 60'000'000'000ULL;
    else if (unit == "h") perUnit = 3'600'000'000'000ULL;
    else
      return fail(
          errorf("m_core_dauer_einheit_unbekannt|time: unknown unit %q in duration %q", std::string(unit), original));

    // Dividing the limit tests the product without computing it.
    if (whole > limit / perUnit) return invalid();
    std::uint64_t value = whole * perUnit;
    // For 1.1s, frac = 1 and scale = 10 give 100000000, making value 1100000000. A remainder below
    // one nanosecond is cut off.
    if (frac > 0) {
      // In 128-bit integers, so that 1.1s is exactly 1100ms.
      const unsigned __int128 part = static_cast<unsigned __int128>(frac) * perUnit / scale;
      value += static_cast<std::uint64_t>(part);
      if (value > limit) return invalid();
    }
    total += value;
    if (total > limit) return invalid();
  }
  if (!negative && total > limit - 1) return invalid();
  // A magnitude of 2^63 does not fit the signed type before negation, so the minimum is given
  // directly.
  const std::int64_t signedTotal =
      negative ? (total == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(total))
               : static_cast<std::int64_t>(total);
  return Duration{signedTotal};
}

}  // namespace tessaro
