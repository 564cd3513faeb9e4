/*
 * Pins the printf-like formatter, the errors built on it and the TRY macro. Tables of format,
 * arguments and expected text go through formatArgs; format is then checked as the variadic way to
 * the same result. errorf adds a cause to the text when %w is used, and isError follows such
 * causes. The small functions near the end pass errors upwards through TRY.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/core.hpp"

namespace tessaro {
namespace {

// One table row. The arguments are held as a list, so rows with different counts and types fit
// into one table.
struct FormatCase {
  const char* format;
  Args args;
  const char* want;
};

TEST(Format, VerbsAsTheProgramUsesThem) {
  // The argument's type helps to choose the form: %d on a duration of 1 ms prints its nanoseconds,
  // 1000000, while %s and %v print text such as "1.5s". %q on an integer quotes the character with
  // that code. Widths count characters, not bytes, so "ü" in %3s gets two blanks, and zero padding
  // goes behind the sign: -42 in %05d gives -0042. An exact tie rounds to the even digit, so 2.5
  // in %.0f gives 2.
  const std::vector<FormatCase> cases = {
      {"%d Platten", {5}, "5 Platten"},
      {"%+d/%+d", {3, -2}, "+3/-2"},
      {"%v", {std::vector<int>{3, 5, 1}}, "[3 5 1]"},
      {"%v", {std::vector<int>{}}, "[]"},
      {"%d", {std::vector<int>{-1, 0, 1}}, "[-1 0 1]"},
      {"%v", {std::vector<std::string>{"a", "b c"}}, "[a b c]"},
      {"%q", {std::vector<std::string>{"a", "b"}}, "[\"a\" \"b\"]"},
      {"%v", {std::map<int, int>{{6, 2}, {5, 2}}}, "map[5:2 6:2]"},
      {"%v", {std::vector<std::vector<int>>{{1, 0}, {0, 1}}}, "[[1 0] [0 1]]"},
      {"%v %v", {true, false}, "true false"},
      {"%t", {true}, "true"},
      {"%v", {Rect{{0, 0}, {1920, 1080}}}, "(0,0)-(1920,1080)"},
      {"%v", {Point{-3, 4}}, "(-3,4)"},
      // Precisions beyond a double's digits give its exact decimal expansion (once read past a buffer).
      {"%.70e", {0.1}, "1.0000000000000000555111512312578270211815834045410156250000000000000000e-01"},
      {"%.80g", {0.1}, "0.1000000000000000055511151231257827021181583404541015625"},
      {"%.82v", {2.5}, "2.5"},
      {"%q", {'W'}, "'W'"},
      {"%q", {static_cast<int>('R')}, "'R'"},
      {"%q", {'\''}, "'\\''"},
      {"%q", {"a\"b\\c\n\tü"}, "\"a\\\"b\\\\c\\n\\tü\""},
      {"%q", {std::string("\x01\x7f")}, "\"\\x01\\x7f\""},
      {"%q", {std::string("\xff")}, "\"\\xff\""},
      {"%s", {"Truhe"}, "Truhe"},
      {"%.2f", {0.5}, "0.50"},
      {"%.2f", {2.675}, "2.67"},  // the binary value lies below 2.675
      {"%.0f", {2.5}, "2"},
      {"%f", {1.0}, "1.000000"},
      {"%v", {0.5}, "0.5"},
      {"%v", {1e6}, "1e+06"},
      {"%v", {123456.0}, "123456"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {0.00001}, "1e-05"},
      {"%v", {-2.25}, "-2.25"},
      {"%v", {3.0}, "3"},
      {"%e", {1234.5678}, "1.234568e+03"},
      {"%g", {100000000.0}, "1e+08"},
      {"%.3g", {3.14159}, "3.14"},
      {"%v", {std::numeric_limits<double>::infinity()}, "+Inf"},
      {"%v", {std::numeric_limits<double>::quiet_NaN()}, "NaN"},
      {"%x %X %08X", {255, 255, 0xBEEF}, "ff FF 0000BEEF"},
      {"%#x", {255}, "0xff"},
      {"%x", {-255}, "-ff"},
      {"%5d|%-5d|%05d", {42, 42, -42}, "   42|42   |-0042"},
      {"%3s|%-3s|", {"ü", "ü"}, "  ü|ü  |"},
      {"%.2s", {"Bohrung"}, "Bo"},
      {"%s", {Duration(1500 * 1000 * 1000)}, "1.5s"},
      {"%v", {std::chrono::seconds(120)}, "2m0s"},
      {"%d", {std::chrono::milliseconds(1)}, "1000000"},
      {"%v", {Error("kaputt")}, "kaputt"},
      {"%c", {0x20AC}, "€"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%d", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {"100%%", {}, "100%"},
      {"%v", {Arg()}, "<nil>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatArgs(c.format, c.args), c.want) << c.format;
  }
}

TEST(Format, MistakesShowInTheText) {
  // A wrong call still yields text, with the mistake marked where it happened. In the fourth row
  // %d uses up the 1, and the two arguments left over are listed with their types.
  const std::vector<FormatCase> cases = {
      {"%d", {}, "%!d(MISSING)"},
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s", {7}, "%!s(int=7)"},
      {"%d", {1, 2, "drei"}, "1%!(EXTRA int=2, string=drei)"},
      {"ende %", {}, "ende %!(NOVERB)"},
      {"%z", {1}, "%!z(int=1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatArgs(c.format, c.args), c.want) << c.format;
  }
}

TEST(Format, VariadicFormMatchesTheListForm) {
  EXPECT_EQ(format("Zug %d (%s): %v", 3, "1R", std::vector<int>{1, 2}), "Zug 3 (1R): [1 2]");
  EXPECT_EQ(format("ohne"), "ohne");
}

TEST(Errorf, WrapKeepsTheCauseAndItsText) {
  const Error sentinel("neu planen");
  // %w writes the text as %v does and also keeps the argument as the cause, so the chain runs from
  // outer through inner to sentinel.
  const Error inner = errorf("Zug %d: %w", 2, sentinel);
  const Error outer = errorf("Schloss ablesen: %w", inner);
  EXPECT_EQ(outer.message(), "Schloss ablesen: Zug 2: neu planen");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "Zug 2: neu planen");
  // The sentinel lies two causes deep, so looking at the direct cause alone would miss it.
  EXPECT_TRUE(isError(outer, sentinel));
  EXPECT_TRUE(isError(sentinel, sentinel));
  // Identity, not text: an error with the same words is another error.
  EXPECT_FALSE(isError(outer, Error("neu planen")));
  // %v puts the text in but keeps no cause.
  EXPECT_FALSE(isError(errorf("x: %v", sentinel), sentinel));
  EXPECT_EQ(errorf("kein Fehler").cause(), nullptr);
}

// The error names the odd number, which tells the caller's first halving from its second.
Result<int> half(int v) {
  if (v % 2 != 0) return fail(errorf("%d ist ungerade", v));
  return v / 2;
}

Status check(bool ok) {
  if (!ok) return fail(Error("nein"));
  return {};
}

// TRY hands on the value or leaves the function with the error, also from a Status, which has no
// value, into a Result<int>. 8 becomes 4 and then 2; 6 becomes 3 and fails in the second halving.
Result<int> quarter(int v) {
  TRY(check(v >= 0));
  const int h = TRY(half(v));
  return TRY(half(h));
}

TEST(Try, ReturnsEarlyWithTheError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().message(), "3 ist ungerade");
  // -4 could be halved twice without error, so "nein" shows that the check ended the function
  // first.
  EXPECT_EQ(quarter(-4).error().message(), "nein");
}

}  // namespace
}  // namespace tessaro
