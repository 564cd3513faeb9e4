/*
 * Tests how key names become virtual-key codes, how Start chooses the keys to listen for, and how
 * Wait notices a press. The waiting tests use Keyboard, which answers the fake desktop's key
 * queries from a list of presses on a virtual clock. Seconds of waiting therefore pass without
 * real delay, and the moment of return can be checked to within one poll interval.
 */
#include <gtest/gtest.h>

#include "hotkey/hotkey.hpp"
#include "platform/fake.hpp"

namespace tessaro::hotkey {
namespace {

using namespace std::chrono_literals;
using platform::FakeDesktop;

TEST(CodeFor, AcceptsHashFunctionKeysDigitsAndLetters) {
  struct Case {
    const char* name;
    std::optional<std::uintptr_t> code;
  };
  // Blanks around a name and its case do not matter, and function keys count up from 112, so F8 is
  // 112 + 7 = 119. "F08" passes, but a sign or a blank inside the number does not.
  for (const Case& c : {Case{"#", 191}, Case{" # ", 191}, Case{"F1", 112}, Case{"f12", 123}, Case{" f8 ", 119},
                        Case{"F08", 119}, Case{"7", 55}, Case{"0", 48}, Case{"a", 65}, Case{"Z", 90},
                        Case{"F", std::nullopt}, Case{"F0", std::nullopt}, Case{"F13", std::nullopt},
                        Case{"FX", std::nullopt}, Case{"F+1", std::nullopt}, Case{"F 1", std::nullopt},
                        Case{"", std::nullopt}, Case{"  ", std::nullopt}, Case{"AB", std::nullopt},
                        Case{"Ä", std::nullopt}, Case{"!", std::nullopt}, Case{"##", std::nullopt}})
    EXPECT_EQ(codeFor(c.name), c.code) << '"' << c.name << '"';
}

TEST(Start, KeepsTheCallersSpellingAndFallsBackToHashAndF8) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> registered;
    std::vector<std::uintptr_t> codes;
  };
  // Names are kept as written, duplicates included. The pair # and F8 steps in only when no given
  // name can be used, as in the second and third cases.
  for (const Case& c : {Case{{" f8 ", "F8"}, {" f8 ", "F8"}, {119, 119}},
                        Case{{"F", "F13", "Ä", ""}, {"#", "F8"}, {191, 119}}, Case{{}, {"#", "F8"}, {191, 119}},
                        Case{{"#", "F8"}, {"#", "F8"}, {191, 119}}, Case{{"7", "x", "F12"}, {"7", "x", "F12"}, {55, 88, 123}}}) {
    FakeDesktop d;
    const Listener l = Start(c.names, d);
    EXPECT_EQ(l.Registered, c.registered);
    EXPECT_EQ(l.codes, c.codes);
  }
  FakeDesktop d;
  EXPECT_EQ(Start({}, d).Description(), "[# F8]");
}

// Keys that go down and up at given virtual times.
struct Keyboard {
  // ctx is built from clock, so clock must stay declared before it.
  VirtualClock clock;
  Context ctx = Context::background(clock);
  FakeDesktop desktop;
  std::vector<std::tuple<int, Duration, Duration>> presses;  // key, from, until
  Keyboard() {
    desktop.keyDown = [this](int vk) {
      const Duration t = clock.elapsed();
      // The start of a press counts and its end does not, so a key is already up at its until
      // time.
      for (const auto& [key, from, until] : presses)
        if (key == vk && from <= t && t < until) return true;
      return false;
    };
  }
};

TEST(Wait, NoticesAPressWithinOnePollInterval) {
  Keyboard k;
  k.presses = {{'K', 1000ms, 1100ms}, {119, 2000ms, 2010ms}};
  const Listener l = Start({"F8"}, k.desktop);
  ASSERT_TRUE(l.Wait(k.ctx).has_value());
  EXPECT_GE(k.clock.elapsed(), 2000ms) << "other keys do not trigger";
  EXPECT_LT(k.clock.elapsed(), 2000ms + pollInterval);
}

TEST(Wait, AKeyHeldAtTheStartMustBeReleasedFirst) {
  Keyboard k;
  // The first press is already held when the wait begins and must not count, so the wait runs on
  // to the second one at 800 ms.
  k.presses = {{191, 0ms, 500ms}, {191, 800ms, 900ms}};
  const Listener l = Start({"#"}, k.desktop);
  ASSERT_TRUE(l.Wait(k.ctx).has_value());
  EXPECT_GE(k.clock.elapsed(), 800ms);
  EXPECT_LT(k.clock.elapsed(), 800ms + pollInterval);
  // Returned at the press, not at the release: the next wait first waits for the release.
  k.presses.push_back({'Q', 2000ms, 2100ms});
  ASSERT_TRUE(Start({"q", "#"}, k.desktop).Wait(k.ctx).has_value());
  EXPECT_GE(k.clock.elapsed(), 2000ms);
}

TEST(Wait, EndsWithTheContext) {
  Keyboard k;
  // The three seconds pass on the virtual clock. No key is ever pressed, so only the deadline can
  // end the wait.
  Context ctx = k.ctx.withTimeout(3s);
  EXPECT_TRUE(isError(Start({}, k.desktop).Wait(ctx).error(), errDeadlineExceeded));
}

}  // namespace
}  // namespace tessaro::hotkey
