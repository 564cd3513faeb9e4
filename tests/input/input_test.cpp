/*
 * Tests the sending of key presses by reading the records that FakeDesktop collects in place of
 * the system. The virtual clock is shared by sender and desktop, so hold times are checked exactly
 * and cost no real time. Both ways of naming a key are covered, by virtual key and by scan code,
 * along with the cases in which a record is refused.
 */
#include <gtest/gtest.h>

#include "input/input.hpp"
#include "platform/fake.hpp"

namespace tessaro::input {
namespace {

using platform::FakeDesktop;

struct Keys {
  VirtualClock clock;
  // The desktop stamps records with this clock, so clock must be declared first.
  FakeDesktop desktop{&clock};
};

TEST(Press, OnlyCapitalLettersAreSent) {
  Keys k;
  Sender s(false, k.desktop, k.clock);
  for (const char key : {'w', '1', '@', '[', ' '})
    EXPECT_EQ(s.Press(static_cast<std::uint8_t>(key)).error().message(),
              std::string("Taste '") + key + "' wird nicht unterstützt");
  EXPECT_FALSE(s.Press(0).has_value());
  EXPECT_FALSE(s.Press(255).has_value());
  EXPECT_TRUE(k.desktop.inputs.empty());
  EXPECT_TRUE(s.Press('A').has_value());
  EXPECT_TRUE(s.Press('Z').has_value());
  // Two accepted presses with a down and an up record each; the refused keys added none.
  EXPECT_EQ(k.desktop.inputs.size(), 4u);
}

TEST(Press, VirtualKeyRecordsHoldTheKey25msAndPauseAfterwards) {
  Keys k;
  Sender s(false, k.desktop, k.clock);
  ASSERT_TRUE(s.Press('W').has_value());
  ASSERT_EQ(k.desktop.inputs.size(), 2u);
  const event& down = k.desktop.inputs[0];
  const event& up = k.desktop.inputs[1];
  EXPECT_EQ(down.kind, kindKeyboard);
  EXPECT_EQ(down.keyboard.virtualKey, 'W');
  EXPECT_EQ(down.keyboard.scanCode, 0);
  EXPECT_EQ(down.keyboard.flags, 0u);
  EXPECT_EQ(up.keyboard.virtualKey, 'W');
  EXPECT_EQ(up.keyboard.flags, flagKeyUp);
  // The down record goes out at 0 and the up record after one hold time. A second pause of the
  // same length follows, giving 2 * 25 = 50 ms.
  EXPECT_EQ(k.desktop.inputTimes, (std::vector<Duration>{Duration{}, holdTime}));
  EXPECT_EQ(k.clock.elapsed(), 2 * holdTime) << "a press takes at least 50 ms";
}

TEST(Press, ScanCodeRecordsCarryNoVirtualKey) {
  Keys k;
  Sender s(true, k.desktop, k.clock);
  ASSERT_TRUE(s.Press('S').has_value());
  // 8 marks a scan-code record, and 10 is 8 plus 2 for key up.
  for (const auto& [record, flags] : {std::pair{k.desktop.inputs[0], 8u}, std::pair{k.desktop.inputs[1], 10u}}) {
    EXPECT_EQ(record.keyboard.virtualKey, 0);
    EXPECT_EQ(record.keyboard.scanCode, 0x1F);
    EXPECT_EQ(record.keyboard.flags, flags);
  }
  k.desktop.scanCodes.erase('X');
  EXPECT_EQ(s.Press('X').error().message(), "kein Scancode für Taste 'X'");
  EXPECT_EQ(k.desktop.inputs.size(), 2u) << "nothing sent for a key without scan code";
}

TEST(Press, ARefusedRecordIsReportedAndARefusedDownSendsNoUp) {
  Keys k;
  Sender s(false, k.desktop, k.clock);
  k.desktop.refuseInputFrom = 1;
  EXPECT_EQ(s.Press('D').error().message(), "Tastendruck 'D' nicht angenommen: Zugriff verweigert.");
  EXPECT_TRUE(k.desktop.inputs.empty());
  // Now the down record is accepted and the up record refused, so Press must fail although one
  // record was sent.
  k.desktop.refuseInputFrom = 2;
  EXPECT_FALSE(s.Press('D').has_value());
  ASSERT_EQ(k.desktop.inputs.size(), 1u) << "the key was already pressed";
  EXPECT_EQ(k.desktop.inputs[0].keyboard.flags, 0u);
}

}  // namespace
}  // namespace tessaro::input
