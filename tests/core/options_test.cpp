/*
 * Checks how command lines become option values, and how the typed accessors read those values
 * back. Two tables drive it. In the first, a row pairs rules and arguments with the expected
 * outcome of Options::parse: an error text, or the kept values, the plain arguments and the help
 * request. In the second, one text goes through parse as the option "name", then through an
 * accessor, whose result shown() turns into a string so that differing return types fit one
 * column.
 */
#include "core/options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <type_traits>

#include "core/format.hpp"

namespace tessaro {
namespace {

// Integer and Boolean values are checked while parsing and kept in one spelling: "0x1F" for count
// is kept as "31", "T" for on as "true". Text is kept as given.
constexpr Option table[] = {{"name", OptionKind::Text}, {"on", OptionKind::Boolean}, {"count", OptionKind::Integer}};
// Declaring an option named "h" takes -h away from the built-in help: "-h x" then gives h the
// value "x" and help stays false.
constexpr Option ownHelp[] = {{"h", OptionKind::Text}};
constexpr OptionRules program{};
// The dash also decides how messages spell an option: the missing value of count is reported for
// -count under the other rules, while here name is reported as --name.
constexpr OptionRules tool{.plainAnywhere = true, .dash = "--"};

// An accessor's value as text, so that one table holds them all.
template <typename T>
Result<std::string> shown(const Result<T>& r) {
  if (!r) return fail(r.error());
  // A pair becomes its two numbers with a blank between, {7, 8} as "7 8". The constexpr test keeps
  // r->first out of the instances whose type has no such member.
  if constexpr (std::is_same_v<T, std::pair<int, int>>) return format("%d %d", r->first, r->second);
  else return format("%v", *r);
}

std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

// Runs each row through Options::parse and compares everything the result offers, not just the
// values the row names.
TEST(Options, ParsesByEachUsersRules) {
  struct Case {
    OptionRules rules;
    std::vector<std::string> args;
    std::string error;                          // empty: it parses
    std::map<std::string, std::string> values;  // the options given, as kept; the others absent
    std::vector<std::string> plain;
    // A help request ends parsing without an error: in "-on -h -bogus" the value of on is kept and
    // the unknown -bogus is never reported.
    bool help = false;
    // The span only refers to its array, which works because table and ownHelp have static
    // storage.
    std::span<const Option> options = table;
  };
  // Trailing members a row leaves out keep their defaults. The two rows around 2147483647 fix the
  // integer range at 32 bits: -2147483648 is accepted, 2147483648 is refused.
  const Case cases[] = {
      // The program: the first plain argument ends the options; a boolean takes no separate value.
      {program,
       {"-name=a=b", "-on", "rest", "-count", "3"},
       "",
       {{"name", "a=b"}, {"on", "true"}},
       {"rest", "-count", "3"}},
      {program, {"--name", "-x y", "-count", "-5"}, "", {{"name", "-x y"}, {"count", "-5"}}, {}},
      {program, {"-on", "false"}, "", {{"on", "true"}}, {"false"}},
      {program, {"-on=false"}, "", {{"on", "false"}}, {}},
      {program, {"-on=0", "-on=T"}, "", {{"on", "true"}}, {}},
      {program, {"-on=ja"}, "ungültiger Wert \"ja\" für -on: true oder false erwartet"},
      {program, {"-count=+5"}, "", {{"count", "5"}}, {}},
      {program, {"-count=0x1F"}, "", {{"count", "31"}}, {}},
      {program, {"-count", "-0X10"}, "", {{"count", "-16"}}, {}},
      {program, {"-count=-2147483648"}, "", {{"count", "-2147483648"}}, {}},
      {program, {"-count=2147483648"}, "ungültiger Wert \"2147483648\" für -count: ganze Zahl erwartet"},
      {program, {"-count=--5"}, "ungültiger Wert \"--5\" für -count: ganze Zahl erwartet"},
      {program, {"-count=5x"}, "ungültiger Wert \"5x\" für -count: ganze Zahl erwartet"},
      {program, {"-count="}, "ungültiger Wert \"\" für -count: ganze Zahl erwartet"},
      {program, {"--", "-on"}, "", {}, {"-on"}},
      {program, {"-", "-on"}, "", {}, {"-", "-on"}},
      {program, {"-bogus"}, "unbekannte Option: -bogus"},
      {program, {"-5"}, "unbekannte Option: -5"},
      {program, {"-on", "-count"}, "die Option -count braucht einen Wert"},
      {program, {"---x"}, "falsch geschriebene Option: ---x"},
      {program, {"-=x"}, "falsch geschriebene Option: -=x"},
      {program, {"-on", "-h", "-bogus"}, "", {{"on", "true"}}, {}, true},
      {program, {"-help=1"}, "", {}, {}, true},
      {program, {"-h", "x"}, "", {{"h", "x"}}, {}, false, ownHelp},
      // As Windows users ask for help; after a plain argument it is one too.
      {program, {"/?"}, "", {}, {}, true},
      {program, {"-on", "-?", "-bogus"}, "", {{"on", "true"}}, {}, true},
      {program, {"--?"}, "", {}, {}, true},
      {program, {"rest", "/?"}, "", {}, {"rest", "/?"}},
      {program, {"/x"}, "", {}, {"/x"}},
      // Last one wins.
      {program, {"-name", "a", "-name=b", "-on", "-on=false"}, "", {{"name", "b"}, {"on", "false"}}, {}},
      // The tools: plain arguments anywhere, a negative number among them, "--" still ends the options.
      {tool,
       {"a.png", "--name", "x", "-3", "--count=7", "b"},
       "",
       {{"name", "x"}, {"count", "7"}},
       {"a.png", "-3", "b"}},
      {tool, {"--name", "-3", "--on"}, "", {{"name", "-3"}, {"on", "true"}}, {}},
      {tool, {"a", "--", "--on", "-b"}, "", {}, {"a", "--on", "-b"}},
      {tool, {"--bogus", "1"}, "unbekannte Option: --bogus"},
      {tool, {"x", "--name"}, "die Option --name braucht einen Wert"},
      {tool, {"--count", "x"}, "ungültiger Wert \"x\" für --count: ganze Zahl erwartet"},
      {tool, {"--on=nein"}, "ungültiger Wert \"nein\" für --on: true oder false erwartet"},
      {tool, {"---x"}, "falsch geschriebene Option: ---x"},
      {tool, {"a", "--help"}, "", {}, {"a"}, true},
      {tool, {"a.png", "/?", "--bogus"}, "", {}, {"a.png"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const auto o = Options::parse(c.args, c.options, c.rules);
    if (!c.error.empty()) {
      ASSERT_FALSE(o.has_value());
      EXPECT_EQ(o.error().message(), c.error);
      // A failed parse holds no Options, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(o.has_value()) << o.error().message();
    // Walks the declared options rather than the expected values, so an option that was set
    // unexpectedly fails too: it must read as nullopt.
    for (const Option& option : c.options) {
      const auto want = c.values.find(option.name);
      EXPECT_EQ(o->text(option.name), want == c.values.end() ? std::nullopt : std::optional(want->second))
          << option.name;
    }
    EXPECT_EQ(o->plain(), c.plain);
    // Counts distinct options, not occurrences: "-on=0 -on=T" gives 1.
    EXPECT_EQ(o->given(), static_cast<int>(c.values.size()));
    EXPECT_EQ(o->helpAsked(), c.help);
    // Absent and "false" both read as false. The row with ownHelp asks for "on" although that
    // table does not declare it, and expects false as well.
    EXPECT_EQ(o->flag("on"), c.values.contains("on") && c.values.at("on") == "true");
  }
}

// The option read here is of kind Text, so parse accepts what is no number and the failure has to
// come from the accessor.
TEST(Options, AccessorsCheckTheirRanges) {
  using Read = std::function<Result<std::string>(const Options&)>;
  const auto integer = [](long long least, long long most) -> Read {
    // The bounds are captured by copy because the returned Read outlives this call. The fallback
    // 42 lies outside 1 to 8, yet the first row expects it: a fallback is not held to the range.
    return [=](const Options& o) { return shown(o.integer("name", 42, least, most)); };
  };
  const Read real = [](const Options& o) { return shown(o.real("name", 1.5, 0.25, 4)); };
  // Commas and blanks both separate: "3,1 -5" gives [3 1 -5]. The row with 2000000 expects a
  // refusal although the number fits an int, with the same message as for a text that is no
  // number.
  const Read list = [](const Options& o) { return shown(o.integers("name")); };
  const Read pair = [](const Options& o) { return shown(o.numberPair("name", ',', {7, 8})); };
  // The 'x' is a separator even after a zero: "0x480" is width 0 and height 480, refused for its
  // range, not read as hexadecimal.
  const Read screen = [](const Options& o) { return shown(o.screenSize("name", {640, 480})); };
  struct Case {
    OptionRules rules;
    std::optional<std::string> text;  // nothing: the option is not given
    Read read;
    // As empty marks an error, a row cannot expect an empty text as a successful result.
    std::string value;  // empty: an error
    std::string error;
  };
  const Case cases[] = {
      {tool, std::nullopt, integer(1, 8), "42", ""},
      {tool, "8", integer(1, 8), "8", ""},
      {tool, "-3", integer(-3, 0), "-3", ""},
      {tool, "9", integer(1, 8), "", "--name 9 liegt nicht in 1 bis 8"},
      {program, "0", integer(1, 8), "", "-name 0 liegt nicht in 1 bis 8"},
      {tool, "x", integer(1, 8), "", "--name \"x\" ist keine ganze Zahl"},
      {tool, "0x10", integer(0, 100), "", "--name \"0x10\" ist keine ganze Zahl"},
      {tool, "9223372036854775807", integer(0, INT64_MAX), "9223372036854775807", ""},
      {tool, "9223372036854775808", integer(0, INT64_MAX), "", "--name \"9223372036854775808\" ist keine ganze Zahl"},
      {tool, std::nullopt, real, "1.5", ""},
      {tool, "0.75", real, "0.75", ""},
      {tool, "0.1", real, "", "--name 0.1 liegt nicht in 0.25 bis 4"},
      {tool, "nan", real, "", "--name \"nan\" ist keine Zahl"},
      {tool, "3,1 -5", list, "[3 1 -5]", ""},
      {tool, "1,a", list, "", "--name: \"a\" ist keine ganze Zahl"},
      {tool, "2000000", list, "", "--name: \"2000000\" ist keine ganze Zahl"},
      {tool, std::nullopt, pair, "7 8", ""},
      {tool, "-300,400", pair, "-300 400", ""},
      {tool, "1,x", pair, "", "--name \"1,x\": erwartet werden zwei Zahlen, getrennt durch ','"},
      {tool, "1920x1080", screen, "1920 1080", ""},
      {tool, "640", screen, "", "--name \"640\": erwartet werden zwei Zahlen, getrennt durch 'x'"},
      {tool, "0x480", screen, "", "--name 0x480: Breite und Höhe müssen in 1 bis 16384 liegen"},
      {tool, "16385x100", screen, "", "--name 16385x100: Breite und Höhe müssen in 1 bis 16384 liegen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    std::vector<std::string> args;
    // Written with two dashes under both rules, yet the row with program expects "-name" in its
    // message: the accessor spells the option by the rules, not as typed. As a separate argument,
    // "-3" is taken as the value.
    if (c.text) args = {"--name", *c.text};
    const auto o = Options::parse(args, table, c.rules);
    ASSERT_TRUE(o.has_value()) << o.error().message();
    const auto got = c.read(*o);
    if (c.value.empty()) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.value);
    }
  }
}

}  // namespace
}  // namespace tessaro
