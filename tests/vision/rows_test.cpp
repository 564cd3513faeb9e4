// Plate rows and the hole grid, on small drawn rows.

#include <gtest/gtest.h>

#include <cmath>

#include "synth_lock.hpp"
#include "vision/rows.hpp"

namespace tessaro::vision {
namespace {

const metrics m1 = metricsFor(1.0);
const Vec2 step1{0.879 * 0.686 * 69.4, 0.477 * 0.686 * 69.4};

// One plate's row on metal: holes 1..n with the pin (brass unless told) at `position`.
synth::Drawn oneRow(int holes, int position, synth::PinKind pin = synth::PinKind::Brass) {
  return synth::draw({{holes, position, pin}}, 0, Rect{{0, 0}, {800, 500}}, {400, 250});
}

Row evenRow(Point first, Vec2 step, int n) {
  Row r;
  for (int k = 0; k < n; ++k) r.push_back(first + roundVec(step * k));
  return r;
}

TEST(Rounding, HalvesAwayFromZeroAndWildValuesHeld) {
  EXPECT_EQ(roundInt(2.5), 3);
  EXPECT_EQ(roundInt(-2.5), -3);
  EXPECT_EQ(roundInt(-2.4), -2);
  EXPECT_EQ(roundInt(std::nan("")), 0);
  EXPECT_EQ(roundInt(1e300), 1000000000);
  EXPECT_EQ(truncInt(-2.9), -2);
  EXPECT_EQ(roundVec({41.85, -22.5}), (Point{42, -23}));
}

TEST(WalkRow, CollectsTheHolesOnBothSidesInRowOrder) {
  const synth::Drawn d = oneRow(7, 3);
  const Point pin = d.pins[0];
  const Row before = walkRow(d.image, pin, d.step, -1, m1, maxRowLength);
  const Row after = walkRow(d.image, pin, d.step, +1, m1, maxRowLength);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_LT(before[0].X, before[1].X);  // the farthest first for sign -1
  const Row row = pinRow(d.image, pin, d.step, m1);
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(row[2], pin);  // the pin's centre stands unchanged in its place
  // Each found hole is within the recentring window of its drawn centre.
  for (int k = 0; k < 7; ++k) {
    const Vec2 c = toVec(pin) + d.step * (k - 2);
    EXPECT_LE(length(toVec(row[k]) - c), m1.searchWindow * std::sqrt(2.0)) << k;
  }
  EXPECT_EQ(walkRow(d.image, pin, d.step, +1, m1, 2).size(), 2u);  // the limit
  EXPECT_TRUE(walkRow(d.image, pin, {0, 0}, +1, m1, maxRowLength).empty());
  EXPECT_TRUE(walkRow(d.image, pin, {std::nan(""), 1}, +1, m1, maxRowLength).empty());
}

TEST(WalkRow, StopsAtAMissingHoleAndOffTheLine) {
  synth::Drawn d = oneRow(7, 1);
  // Fill hole 4: the walk stops at hole 3, although 5 to 7 follow.
  const Vec2 h4 = toVec(d.pins[0]) + d.step * 3;
  synth::disc(d.image, h4.X, h4.Y, 11, synth::metal);
  EXPECT_EQ(walkRow(d.image, d.pins[0], d.step, +1, m1, maxRowLength).size(), 2u);
  // A step that points a little off the row: the holes are still found while the drift stays
  // within the recentring window, and the walk keeps following the holes it finds.
  const synth::Drawn e = oneRow(7, 1);
  const Vec2 skew{step1.X, step1.Y + 4};
  EXPECT_EQ(walkRow(e.image, e.pins[0], skew, +1, m1, maxRowLength).size(), 6u);
  // Far off: nothing.
  EXPECT_TRUE(walkRow(e.image, e.pins[0], Vec2{step1.Y, -step1.X}, +1, m1, maxRowLength).empty());
}

TEST(MajorityLength, CommonestLongerThanFour) {
  auto rows = [](std::vector<int> lengths) {
    std::vector<Row> out;
    for (int n : lengths) out.push_back(Row(static_cast<std::size_t>(n)));
    return out;
  };
  EXPECT_EQ(majorityLength(rows({7, 7, 9, 9, 3})), 7);  // a tie: the smaller
  EXPECT_EQ(majorityLength(rows({4, 3})), 0);
  EXPECT_EQ(majorityLength(rows({9, 5, 9, 3, 3, 3})), 9);  // 3 is too short to count
  EXPECT_EQ(majorityLength(rows({})), 0);
}

TEST(RefineStep, MeanOfFullRowsWithinAQuarterStep) {
  const Vec2 given = step1;
  const Row a = evenRow({100, 100}, {44, 24}, 7), b = evenRow({100, 200}, {44, 23}, 7);
  const auto [refined, ok] = refineStep({a, b, Row(3)}, given);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(refined.X, 44, 1e-9);
  EXPECT_NEAR(refined.Y, 23.5, 1e-9);
  // One row of the majority length is not enough.
  EXPECT_FALSE(refineStep({a, Row(3)}, given).ok);
  EXPECT_EQ(refineStep({a, Row(3)}, given).step.X, given.X);
  // Rows 30 percent longer than the given step: kept as given.
  const Vec2 longer = given * 1.3;
  EXPECT_FALSE(refineStep({evenRow({0, 0}, longer, 7), evenRow({0, 80}, longer, 7)}, given).ok);
  // 20 percent is within a quarter.
  const Vec2 bit = given * 1.2;
  EXPECT_TRUE(refineStep({evenRow({0, 0}, bit, 7), evenRow({0, 80}, bit, 7)}, given).ok);
  EXPECT_FALSE(refineStep({Row(4), Row(4)}, given).ok);
}

TEST(TrimRow, WindowsThatHoldThePinByTheMiddleRule) {
  const Row nine = evenRow({100, 100}, step1, 9);
  const Point pin = nine[4];  // hole 5 of 9
  // Seated: only the window that puts it in the middle (hole 4 of 7): holes 2 to 8.
  const auto [seated, ok] = trimRow(nine, pin, 7, step1, true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(seated, Row(nine.begin() + 1, nine.begin() + 8));
  // Not seated: the middle window is skipped; on a straight row the first of the equal others.
  const auto [plain, ok2] = trimRow(nine, pin, 7, step1, false);
  ASSERT_TRUE(ok2);
  EXPECT_EQ(plain, Row(nine.begin(), nine.begin() + 7));
  // The window whose holes lie nearest the pin's line wins.
  Row bent = nine;
  bent[0].Y += 12;
  bent[1].Y += 12;
  const auto [straight, ok3] = trimRow(bent, pin, 7, step1, false);
  ASSERT_TRUE(ok3);
  EXPECT_EQ(straight, Row(bent.begin() + 2, bent.begin() + 9));
  // Nothing to cut, no pin in the row, no step, no legal window.
  EXPECT_FALSE(trimRow(Row(nine.begin(), nine.begin() + 7), pin, 7, step1, false).ok);
  EXPECT_FALSE(trimRow(nine, Point{1, 1}, 7, step1, false).ok);
  EXPECT_FALSE(trimRow(nine, pin, 7, {0, 0}, false).ok);
  EXPECT_FALSE(trimRow(nine, nine[0], 7, step1, true).ok);  // hole 1 is never a middle hole
  EXPECT_EQ(trimRow(nine, nine[0], 7, step1, true).row, nine);
}

TEST(IsGrid, EvenRowsOnly) {
  const Row seven = evenRow({100, 100}, step1, 7);
  EXPECT_TRUE(isGrid(seven, step1, m1));
  Row moved = seven;
  moved[3].X += m1.gridWindow + 1;  // more than gridWindow off
  EXPECT_FALSE(isGrid(moved, step1, m1));
  Row slightly = seven;
  slightly[3].X += m1.gridWindow - 1;
  EXPECT_TRUE(isGrid(slightly, step1, m1));
  EXPECT_FALSE(isGrid(evenRow({100, 100}, step1 * 1.2, 7), step1, m1));  // its own step too long
  EXPECT_FALSE(isGrid(evenRow({100, 100}, step1, 2), step1, m1));
  EXPECT_FALSE(isGrid(seven, {0, 0}, m1));
}

TEST(FitGrid, FindsTheRowAndThePinsPlace) {
  for (const int position : {1, 3, 4, 7}) {
    const bool seated = position == 4;
    const synth::Drawn d = oneRow(7, position, seated ? synth::PinKind::Seated : synth::PinKind::Brass);
    const auto fit = fitGrid(d.image, d.pins[0], d.step, 7, m1, seated);
    ASSERT_TRUE(fit.has_value()) << position;
    EXPECT_EQ(fit->at, position - 1);
    ASSERT_EQ(fit->row.size(), 7u);
    EXPECT_EQ(fit->row[position - 1], d.pins[0]);
    for (int k = 0; k < 7; ++k) {  // each hole recentred within gridWindow of the drawn centre
      const Vec2 drawn = toVec(d.pins[0]) + d.step * (k - (position - 1));
      EXPECT_LE(std::abs(fit->row[k].X - drawn.X), m1.gridWindow + 0.5) << position << " hole " << k;
      EXPECT_LE(std::abs(fit->row[k].Y - drawn.Y), m1.gridWindow + 0.5) << position << " hole " << k;
    }
    // The fast view gives the same fit.
    const auto fast = fitGrid(Sicht::fast(d.image, d.image.bounds()), d.pins[0], d.step, 7, m1, seated);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->row, fit->row);
    EXPECT_EQ(fast->at, fit->at);
  }
  // Rows drawn 5 percent longer than the step: a stretched grid fits.
  const synth::Drawn d = synth::draw({{7, 2}}, 0, Rect{{0, 0}, {800, 500}}, {400, 250});
  const auto stretched = fitGrid(d.image, d.pins[0], d.step * (1 / 1.04), 7, m1, false);
  ASSERT_TRUE(stretched.has_value());
  EXPECT_EQ(stretched->at, 1);
  // A pin in the middle hole that is not seated has no legal place there.
  const synth::Drawn mid = oneRow(7, 4);
  EXPECT_FALSE(fitGrid(mid.image, mid.pins[0], mid.step, 7, m1, false).has_value());
  EXPECT_FALSE(fitGrid(mid.image, mid.pins[0], mid.step, 1, m1, false).has_value());
  // No holes at all.
  const Image bare(Rect{{0, 0}, {400, 400}}, synth::metal);
  EXPECT_FALSE(fitGrid(bare, {200, 200}, step1, 7, m1, false).has_value());
}

TEST(PinInRow, TheOneRedHoleByAMargin) {
  const synth::Drawn d = oneRow(7, 5, synth::PinKind::Reddish);
  const Row row = pinRow(d.image, d.pins[0], d.step, m1);
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(findPinInRow(d.image, row), d.pins[0]);
  // Two equally red holes: the margin is 0, no pin.
  synth::Drawn two = oneRow(7, 5, synth::PinKind::Reddish);
  const Row row2 = pinRow(two.image, two.pins[0], two.step, m1);
  synth::disc(two.image, row2[1].X, row2[1].Y, 11.5, synth::reddish);
  Row shifted = row2;
  shifted[1] = row2[1];
  EXPECT_FALSE(findPinInRow(two.image, shifted).has_value());
  // No red at all (an open hole where the pin would be).
  const synth::Drawn none = oneRow(7, 5, synth::PinKind::None);
  EXPECT_FALSE(findPinInRow(none.image, pinRow(none.image, none.pins[0], none.step, m1)).has_value());
  EXPECT_FALSE(findPinInRow(none.image, {}).has_value());
}

TEST(FilledHole, TheHoleThatDoesNotLookOpen) {
  const synth::Drawn d = oneRow(7, 6, synth::PinKind::Filled);
  const Row row = pinRow(d.image, d.pins[0], d.step, m1);
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(filledHole(d.image, row, m1), d.pins[0]);
  EXPECT_FALSE(filledHole(d.image, Row(row.begin() + 2, row.end() - 1), m1).has_value());  // 4 holes: never
  // Every hole open: no candidate stands out.
  const synth::Drawn open = oneRow(7, 6, synth::PinKind::None);
  EXPECT_FALSE(filledHole(open.image, pinRow(open.image, open.pins[0], open.step, m1), m1).has_value());
}

TEST(RowEndScores, SureAndDoubtfulEnds) {
  const synth::Drawn d = oneRow(7, 2);
  const Row row = pinRow(d.image, d.pins[0], d.step, m1);
  EXPECT_EQ(rowEndScores(d.image, row, d.step, m1), (EndScores{0, 0, 0}));
  EXPECT_EQ(rowEndScores(d.image, {}, d.step, m1), (EndScores{0, 0, 0}));
  // A small dark spot one step beyond an end: 61 of the 113 core pixels dark, a score of 53.
  auto spotBeyond = [&](bool first) {
    synth::Drawn e = oneRow(7, 2);
    const Row r = pinRow(e.image, e.pins[0], e.step, m1);
    const Point at = first ? r.front() - roundVec(e.step) : r.back() + roundVec(e.step);
    for (int y = -5; y <= 5; ++y)
      for (int x = -5; x <= 5; ++x)
        if (x * x + y * y <= 18) e.image.set(at.X + x, at.Y + y, synth::hole);
    return rowEndScores(e.image, r, e.step, m1);
  };
  EXPECT_EQ(spotBeyond(true), (EndScores{53, 0, -1}));
  EXPECT_EQ(spotBeyond(false), (EndScores{0, 53, +1}));
}

TEST(MeasureStep, FindsTheRowsDirectionAndFallsBackToTheDefault) {
  // Rows turned 20 degrees from the usual direction and 10 percent shorter.
  const double a = std::atan2(0.477, 0.879) + 20 * std::numbers::pi / 180;
  const Vec2 turned = Vec2{std::cos(a), std::sin(a)} * (0.9 * 0.686 * 69.4);
  Image img(Rect{{0, 0}, {900, 900}}, synth::metal);
  std::vector<pin> pins;
  for (int p = 0; p < 4; ++p) {
    const Point c{450, 650 - static_cast<int>(std::lround(p * 69.4))};
    for (int k = -3; k <= 3; ++k) {
      const Vec2 h = toVec(c) + turned * k;
      synth::disc(img, h.X, h.Y, 10, synth::hole);
    }
    synth::disc(img, c.X, c.Y, 11.5, synth::brass);
    pins.push_back({c, 421, 23, 23});
  }
  const Vec2 found = measureStep(img, pins, 69.4, m1);
  EXPECT_LT(length(found - turned), 0.1 * length(turned)) << found.X << "," << found.Y;
  EXPECT_EQ(measureStep(Sicht::fast(img, img.bounds()), pins, 69.4, m1).X, found.X);
  const Image bare(Rect{{0, 0}, {900, 900}}, synth::metal);
  const Vec2 fallback = measureStep(bare, pins, 69.4, m1);
  EXPECT_NEAR(fallback.X, step1.X, 1e-9);
  EXPECT_NEAR(fallback.Y, step1.Y, 1e-9);
}

}  // namespace
}  // namespace tessaro::vision
