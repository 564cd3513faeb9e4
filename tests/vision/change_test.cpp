/*
 * Checks how two captures of one lock are compared to tell which plates changed between them.
 * nearestPlate gives a point to the plate with the closest hole, PlateChange counts the changed
 * samples per plate that way, and StirredPlates turns these counts into plate numbers. The
 * pictures are flat grey with a few single pixels altered, so each expected count can be worked
 * out by hand from the hole centres in twoPlates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vision/measures.hpp"

namespace tessaro::vision {
namespace {

// Counts are indexed from 0, the plates returned are numbered from 1. The largest count must reach
// 25; the runner-up joins it when it reaches 25 too and three times its value is no less than the
// largest, as 3 × 35 = 105 against 100 in the last row.
TEST(StirredPlates, Table) {
  struct Case {
    std::vector<int> counts;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{0, 0, 0, 0}, {}},
      {{0, 30, 0, 11}, {2}},
      {{40, 0, 14, 0}, {1}},      // 14 is below the floor of 25
      {{90, 29, 0}, {1}},         // 3 × 29 = 87 < 90
      {{90, 30, 0}, {1, 2}},      // 3 × 30 = 90
      {{50, 50}, {1, 2}},
      {{0, 50, 50}, {2, 3}},
      {{24, 24, 24}, {}},         // below the floor altogether
      {{25}, {1}},
      {{10, 80, 30, 40}, {2, 4}},  // the second largest, not the first one found
      {{30, 100, 40, 40}, {2, 3}},  // on a tie for second the earlier plate
      {{100, 0, 0, 0, 0, 35}, {1, 6}},
  };
  for (const Case& c : cases) EXPECT_EQ(StirredPlates(c.counts), c.want) << ::testing::PrintToString(c.counts);
}

Plate plateAt(std::vector<Point> holes) {
  Plate p;
  p.Slots = std::move(holes);
  return p;
}

// The distance is the one to a plate's closest hole, and the plate is an index from 0. (19, 0) is
// 9 from plate 0's hole at x = 10 but 1 from plate 1's at x = 20, so plate 1 wins.
TEST(NearestPlate, FirstStrictlyNearestWins) {
  Lock lock;
  lock.Plates = {plateAt({{0, 0}, {10, 0}}), plateAt({{20, 0}, {10, 0}})};
  struct Case {
    int x, y;
    int plate;
    double dist;
  };
  const Case cases[] = {
      {1, 0, 0, 1}, {19, 0, 1, 1}, {10, 0, 0, 0},  // the shared centre: the first plate
      {10, 3, 0, 3}, {25, 4, 1, std::hypot(5, 4)},
  };
  for (const Case& c : cases) {
    const auto [plate, dist] = nearestPlate(lock, c.x, c.y);
    EXPECT_EQ(plate, c.plate) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(dist, c.dist) << c.x << "," << c.y;
  }
  // Without a single hole the index is still 0, so only the huge distance tells that nothing was
  // found.
  Lock empty;
  empty.Plates = {plateAt({}), plateAt({})};
  const auto [plate, dist] = nearestPlate(empty, 5, 5);
  EXPECT_EQ(plate, 0);
  EXPECT_EQ(dist, std::numeric_limits<double>::max());
}

// Two plates of two holes; step (10, 0): pitch 10, reach 11, the area is the holes' box grown
// by 11, so its samples start at (39, 39).
Lock twoPlates() {
  Lock lock;
  lock.Plates = {plateAt({{50, 50}, {60, 50}}), plateAt({{50, 80}, {60, 80}})};
  lock.Step = {10, 0};
  return lock;
}

Image grey() { return Image(Rect{{0, 0}, {120, 120}}, Colour{100, 100, 100, 255}); }

// Sets the pixel to 100 + by whatever it held before. `by` must stay within -100 to 155, or the
// cast to eight bits wraps.
void brighten(Image& img, int x, int y, int by) {
  const auto v = static_cast<std::uint8_t>(100 + by);
  img.set(x, y, Colour{v, v, v, 255});
}

// Odd and even in the case names count from the area's start at (39, 39), not from 0: x = 41 is 2
// on and sampled, x = 42 is 3 on and skipped. (41, 49) lies hypot(9, 1) = 9.06 from the hole at
// (50, 50), within the reach of 11.
TEST(PlateChange, CountsChangedSamplesNearEachPlate) {
  struct Change {
    int x, y, by;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"nothing changed", {}, {0, 0}},
      {"near plate 1", {{41, 49, 15}}, {1, 0}},
      {"a change of exactly 14 does not count", {{41, 49, 14}}, {0, 0}},
      {"darker counts as well", {{41, 49, -15}}, {1, 0}},
      {"near plate 2", {{59, 83, 40}, {61, 77, 40}}, {0, 2}},
      {"odd columns are not sampled", {{42, 49, 40}}, {0, 0}},
      {"odd rows are not sampled", {{41, 50, 40}}, {0, 0}},
      {"farther than 1.1 pitches from every hole", {{71, 65, 40}}, {0, 0}},
      {"just beyond the reach", {{39, 49, 40}, {71, 51, 40}}, {0, 0}},  // hypot(11, 1) > 11
      {"inside the reach at both ends", {{41, 51, 40}, {69, 51, 40}}, {2, 0}},
  };
  for (const Case& c : cases) {
    Image after = grey();
    for (const Change& ch : c.changes) brighten(after, ch.x, ch.y, ch.by);
    const auto counts = PlateChange(grey(), after, twoPlates());
    ASSERT_TRUE(counts.has_value()) << c.name << ": " << counts.error().message();
    EXPECT_EQ(*counts, c.want) << c.name;
  }
}

TEST(PlateChange, ComparesOnlyWhatBothImagesCover) {
  Image before = grey();
  // Ends before x = 60. The pixel at x = 65 is near enough to plate 1's second hole to count, so
  // it drops out only because this image does not cover it.
  Image after(Rect{{0, 0}, {60, 120}}, Colour{100, 100, 100, 255});
  brighten(before, 65, 51, 80);  // outside the after image
  brighten(before, 49, 51, 80);
  const auto counts = PlateChange(before, after, twoPlates());
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::vector<int>{1, 0}));
  // Offset bounds: both images cover the area at different desktop places.
  Image shifted(Rect{{45, 45}, {200, 200}}, Colour{100, 100, 100, 255});
  // Both pictures are the same flat grey, so a count here could only come from comparing a pixel
  // that one of them does not hold.
  EXPECT_EQ(PlateChange(grey(), shifted, twoPlates()).value(), (std::vector<int>{0, 0}));
}

TEST(PlateChange, Failures) {
  struct Case {
    const char* name;
    Lock lock;
    Image before, after;
    const char* text;
  };
  Lock noStep = twoPlates();
  noStep.Step = {0, 0};
  // The scale has to go as well: with a zero step alone the pitch would be derived from it, as
  // DefaultStepFromScale shows.
  noStep.Scale = 0;
  Lock far = twoPlates();
  for (Plate& p : far.Plates)
    for (Point& c : p.Slots) c = c + Point{1000, 1000};
  const Case cases[] = {
      {"no plates", Lock{}, grey(), grey(), "kein Schloss zum Vergleichen"},
      {"no step", noStep, grey(), grey(), "Slot-Abstand nicht messbar"},
      {"outside the frames", far, grey(), grey(), "Schlossbereich liegt ausserhalb der Aufnahme"},
      {"frames that do not overlap", twoPlates(), grey(), Image(Rect{{200, 200}, {300, 300}}), "Schlossbereich liegt ausserhalb der Aufnahme"},
  };
  for (const Case& c : cases) {
    const auto r = PlateChange(c.before, c.after, c.lock);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.text) << c.name;
  }
}

TEST(PlateChange, DefaultStepFromScale) {
  // Step (0, 0) with scale 1: the default step, pitch 47.6, reach 52.4.
  Lock lock = twoPlates();
  lock.Step = {0, 0};
  lock.Scale = 1;
  Image after = grey();
  brighten(after, 4, 4, 40);     // 65 from the nearest hole: beyond the reach
  // Plate 1's second hole is also within reach, hypot(8, 52) = 52.6 being just outside but its
  // first, at hypot(2, 52) = 52.04, inside. The sample still counts once, for the nearer plate 2.
  brighten(after, 52, 102, 40);  // 22 from plate 2's first hole: within 52.4, not within 11
  const auto counts = PlateChange(grey(), after, lock);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace tessaro::vision
