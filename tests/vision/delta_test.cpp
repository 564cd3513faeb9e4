/*
 * Checks how the movement of each plate is worked out from two readings of a lock. Delta measures
 * how far a row's first hole went along the slot step and refuses a plate that stands between two
 * holes, while the slots it reports come from the pin positions. DeltaByPosition goes by the
 * positions alone and uses the Uncertain marks to settle some differences that are too large. The
 * locks are built by hand from plate and lockOf, without pictures.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vision/vision.hpp"

namespace tessaro::vision {
namespace {

// A plate whose row starts at `first` and runs along (40, 0), with the pin at `position`.
Plate plate(Point first, int position, int uncertain = 0, int holes = 5) {
  Plate p;
  p.Position = position;
  p.Uncertain = uncertain;
  for (int k = 0; k < holes; ++k) p.Slots.push_back(first + Point{40 * k, 0});
  // Positions count from 1, so `position` must lie in 1 to `holes`; the row has to be filled
  // before the pin can be taken from it.
  p.Pin = p.Slots[position - 1];
  return p;
}

Lock lockOf(std::vector<Plate> plates) {
  Lock l;
  l.Plates = std::move(plates);
  // Matches the 40 pixels between the holes that plate lays out, so a row moved by 40 has gone
  // exactly one step.
  l.Step = {40, 0};
  return l;
}

// The shift is the movement along the step divided by its length: 50 / 40 = 1.25. Slots is the
// position after less the one before, so its sign is opposite to the shift's: a row that moves one
// step on under a fixed pin takes the pin from hole 3 to hole 2, which gives -1.
TEST(Delta, RowShiftInSlotSteps) {
  struct Case {
    const char* name;
    int moveX, moveY;  // of the first hole
    int before, after;
    double shift;
    int slots;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"still", 0, 0, 3, 3, 0, 0, nullptr},
      {"one step on", 40, 0, 3, 2, 1, -1, nullptr},
      {"one step back", -40, 0, 3, 4, -1, 1, nullptr},
      {"sideways does not count", 0, 13, 3, 3, 0, 0, nullptr},
      {"1.25 steps: residual 0.25 accepted", 50, 0, 3, 2, 1.25, -1, nullptr},
      {"1.275 steps accepted", 51, 0, 3, 2, 1.275, -1, nullptr},
      {"-0.75 steps: residual 0.25 accepted", -30, 0, 3, 4, -0.75, 1, nullptr},
      {"1.35 steps refused", 54, 0, 3, 2, 1.35, 0,
       "Platte 1 steht um 1.35 Slots versetzt und damit zwischen zwei Löchern; die Aufnahme taugt nicht"},
      {"half a step back refused", -20, 0, 3, 3, -0.5, 0,
       "Platte 1 steht um -0.50 Slots versetzt und damit zwischen zwei Löchern; die Aufnahme taugt nicht"},
      // The pins say 2 holes, the row says 1: both are reported, the caller judges.
      {"slots from the pins, not from the row", 40, 0, 3, 1, 1, -2, nullptr},
  };
  for (const Case& c : cases) {
    const Lock before = lockOf({plate({100, 100}, c.before)});
    const Lock after = lockOf({plate({100 + c.moveX, 100 + c.moveY}, c.after)});
    const auto d = Delta(before, after);
    // A refused case yields no plate values, so its `shift` and `slots` columns go unchecked; the
    // shift shows only in the message, with two decimals.
    if (c.error) {
      ASSERT_FALSE(d.has_value()) << c.name;
      EXPECT_EQ(d.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(d.has_value()) << c.name << ": " << d.error().message();
    ASSERT_EQ(d->size(), 1u);
    EXPECT_NEAR((*d)[0].RowShift, c.shift, 1e-9) << c.name;
    // The residual is the distance to the nearest whole step, without sign: -0.75 rounds to -1 and
    // leaves 0.25.
    EXPECT_NEAR((*d)[0].Residual, std::abs(c.shift - std::round(c.shift)), 1e-9) << c.name;
    EXPECT_EQ((*d)[0].Slots, c.slots) << c.name;
    EXPECT_FALSE((*d)[0].Corrected);
  }
}

// Plate 1 stands still, plate 2 moves 20 / 40 = 0.5 steps and plate 3 a whole step back. The one
// bad plate fails the whole call, with no result for the two good ones.
TEST(Delta, FirstFailingPlateEndsTheCall) {
  const Lock before = lockOf({plate({100, 100}, 2), plate({100, 200}, 2), plate({100, 300}, 2)});
  const Lock after = lockOf({plate({100, 100}, 2), plate({120, 200}, 2), plate({60, 300}, 3)});
  const auto d = Delta(before, after);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "Platte 2 steht um 0.50 Slots versetzt und damit zwischen zwei Löchern; die Aufnahme taugt nicht");
}

TEST(Delta, Failures) {
  Lock noStep = lockOf({plate({0, 0}, 1)});
  noStep.Step = {0, 0};
  // A zero step alone would not fail, because a default is taken from the scale; the last check of
  // this test relies on that.
  noStep.Scale = 0;
  Lock noRow = lockOf({plate({0, 0}, 1), plate({0, 50}, 1)});
  noRow.Plates[1].Slots.clear();
  struct Case {
    const char* name;
    Lock before, after;
    const char* text;
  };
  const Case cases[] = {
      {"plate counts differ", lockOf({plate({0, 0}, 1)}), lockOf({plate({0, 0}, 1), plate({0, 50}, 1)}),
       "1 Platten vorher, 2 nachher"},
      {"no step", noStep, noStep, "Slot-Abstand nicht messbar"},
      {"plate without holes before", noRow, lockOf({plate({0, 0}, 1), plate({0, 50}, 1)}), "Platte 2 ohne Lochreihe"},
      {"plate without holes after", lockOf({plate({0, 0}, 1), plate({0, 50}, 1)}), noRow, "Platte 2 ohne Lochreihe"},
  };
  for (const Case& c : cases) {
    const auto d = Delta(c.before, c.after);
    ASSERT_FALSE(d.has_value()) << c.name;
    EXPECT_EQ(d.error().message(), c.text) << c.name;
  }
  // The step is the before reading's: a default from its scale serves.
  Lock scaled = lockOf({plate({0, 0}, 1)});
  scaled.Step = {0, 0};
  scaled.Scale = 1;
  // noStep has neither step nor scale, yet it serves as the after reading.
  EXPECT_TRUE(Delta(scaled, noStep).has_value());
}

// An Uncertain of -1 means the pin may really be one hole earlier, so that position is tried one
// lower: 2 -> 4 with the after side uncertain becomes 3 - 2 = 1. The result is taken only when it
// is a single slot either way; otherwise the plain difference stays. Differences of 0 and ±1 are
// left alone, or 3 -> 3 with the before side uncertain would turn a still plate into a move of 3 -
// 2 = 1.
TEST(DeltaByPosition, EndUncertaintyCorrection) {
  struct Case {
    const char* name;
    int before, after;
    int uncertainBefore, uncertainAfter;
    int slots;
    bool corrected;
  };
  const Case cases[] = {
      {"2 -> 4, after uncertain at its first end", 2, 4, 0, -1, 1, true},
      {"2 -> 4, before uncertain: 3 is still too far", 2, 4, -1, 0, 2, false},
      {"4 -> 2, before uncertain", 4, 2, -1, 0, -1, true},
      {"4 -> 2, after uncertain: -3", 4, 2, 0, -1, -2, false},
      {"2 -> 4, both uncertain cancel", 2, 4, -1, -1, 2, false},
      {"3 -> 3, both uncertain cancel", 3, 3, -1, -1, 0, false},
      {"uncertain at the last end does not correct", 2, 4, 1, 1, 2, false},
      {"+1 never looks at the ends", 2, 3, -1, 0, 1, false},
      {"-1 never looks at the ends", 3, 2, 0, -1, -1, false},
      {"0 never looks at the ends", 3, 3, -1, 0, 0, false},
      {"+3 with after uncertain: 2, still too far", 1, 4, 0, -1, 3, false},
  };
  for (const Case& c : cases) {
    // Both rows start at the same point in each case, so the slots cannot come from a moved row.
    const Lock before = lockOf({plate({0, 0}, c.before, c.uncertainBefore)});
    const Lock after = lockOf({plate({0, 0}, c.after, c.uncertainAfter)});
    const auto d = DeltaByPosition(before, after);
    ASSERT_TRUE(d.has_value()) << c.name;
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ((*d)[0].Slots, c.slots) << c.name;
    EXPECT_EQ((*d)[0].Corrected, c.corrected) << c.name;
    EXPECT_EQ((*d)[0].RowShift, 0) << c.name;
    EXPECT_EQ((*d)[0].Residual, 0) << c.name;
  }
  // Differing plate counts are refused with the same wording as in Delta, also when one reading
  // has no plates at all.
  const auto d = DeltaByPosition(lockOf({plate({0, 0}, 1)}), lockOf({}));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "1 Platten vorher, 0 nachher");
}

}  // namespace
}  // namespace tessaro::vision
