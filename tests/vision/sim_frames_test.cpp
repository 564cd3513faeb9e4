// The measures on frames drawn by the simulator, at the sizes the game shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim_lock.hpp"
#include "vision/measures.hpp"
#include "vision/rows.hpp"

namespace tessaro::vision {
namespace {

// Renders lock scenes and uses the simulator's truth about the same scene as the expected answer
// for the pixel measures. frameAt bundles the picture, that truth and a Lock built from it, so a
// test can take coordinates from the truth and scores from the image. The tests on still frames
// mostly share one set, drawn on first use and read-only afterwards. The later tests drive a live
// environment instead, where a reading must be taken before the key press and another after the
// slide has ended.
struct Frame {
  double scale;
  sim::Scene scene;
  sim::Look look;
  Image image;
  sim::Truth truth;
  Lock lock;
};

// Scene and look must be complete before render and truthOf, since both work from them and the
// truth's coordinates have to fit the picture. The seed follows from scale and hole count, so a
// run can be repeated: scale 0.75 with 7 holes gives 75 + 7 = 82. An active of 0 means that no
// plate is selected.
Frame frameAt(double scale, std::vector<double> rows, int holes, int active) {
  Frame f;
  f.scale = scale;
  f.scene = sceneOf(std::move(rows), holes, active);
  f.look.scale = scale;
  f.look.noise = 4;
  f.look.spots = 8;
  f.look.seed = static_cast<std::uint64_t>(scale * 100) + holes;
  f.look.screen = Rect{{0, 0}, {1920, 1440}};
  f.image = sim::render(f.scene, f.look);
  f.truth = sim::truthOf(f.scene, f.look);
  f.lock = lockFromTruth(f.truth);
  return f;
}

// Several locks at each size: middle holes (sprung-out pins), both ends, every plate selected once.
std::vector<Frame> frames() {
  std::vector<Frame> out;
  // Each size adds 5 + 6 + 4 + 3 = 18 plates, four of them with the pin in the middle hole, so the
  // whole set holds 54 plates and 12 middle pins. The counts at the end of the seated margin test
  // rest on this.
  for (double s : {0.75, 1.0, 1.5}) {
    out.push_back(frameAt(s, {1, 4, 7, 2, 5}, 7, 3));
    out.push_back(frameAt(s, {7, 6, 5, 4, 3, 2}, 7, 1));
    out.push_back(frameAt(s, {3, 1, 5, 2}, 5, 4));
    out.push_back(frameAt(s, {9, 1, 5}, 9, 2));
  }
  return out;
}

const std::vector<Frame>& allFrames() {
  // Built on the first call and kept for the rest of the process, so the tests in it don't render
  // the same frames again.
  static const std::vector<Frame> f = frames();
  return f;
}

std::string nameOf(const Frame& f) {
  return "scale " + std::to_string(f.scale) + ", " + std::to_string(f.truth.plates) + "x" + std::to_string(f.truth.holes);
}

TEST(SimFrames, OpenHolesScoreAsHolesAndTheMetalBetweenDoesNot) {
  for (const Frame& f : allFrames()) {
    const metrics m = metricsFor(f.scale);
    const sim::Geometry geo(f.look, f.truth.plates, f.truth.holes);
    for (int p = 0; p < f.truth.plates; ++p)
      for (int k = 1; k <= f.truth.holes; ++k) {
        const Point c = f.truth.slots[p][k - 1];
        // The pin fills its own hole, so that one is left out here; pins have their own test.
        if (k != f.truth.positions[p]) {
          EXPECT_GE(holeScore(f.image, c, m), holeThreshold) << nameOf(f) << " plate " << p + 1 << " hole " << k;
        }
        if (k < f.truth.holes) {
          // geo.hole counts plates and holes from 1, while the truth's vectors count from 0. The
          // midpoint is averaged first and rounded to a pixel once. The last hole has no next one,
          // hence the guard above.
          const sim::Vec a = geo.hole(p + 1, k, f.truth.positions[p]);
          const sim::Vec b = geo.hole(p + 1, k + 1, f.truth.positions[p]);
          const Point mid{static_cast<int>(std::lround((a.X + b.X) / 2)), static_cast<int>(std::lround((a.Y + b.Y) / 2))};
          EXPECT_LT(holeScore(f.image, mid, m), holeThreshold) << nameOf(f) << " between " << k << " and " << k + 1;
        }
      }
  }
}

TEST(SimFrames, APinIsNotAnOpenHole) {
  for (const Frame& f : allFrames()) {
    const metrics m = metricsFor(f.scale);
    for (const Point& pin : f.truth.pins) {
      EXPECT_LT(holeScore(f.image, pin, m), holeThreshold) << nameOf(f);
      // Recentring from a pin must not end on a spot that passes for a hole either.
      EXPECT_LT(recenter(f.image, pin, m).Score, holeThreshold) << nameOf(f);
    }
  }
}

TEST(SimFrames, NothingBeyondTheRowEndsLooksLikeAHole) {
  for (const Frame& f : allFrames()) {
    const metrics m = metricsFor(f.scale);
    // Points are whole pixels, so the step is rounded before it is taken off the first hole and
    // added to the last, which lands where one more hole would be.
    const Point step{static_cast<int>(std::lround(f.truth.step.X)), static_cast<int>(std::lround(f.truth.step.Y))};
    for (const auto& row : f.truth.slots) {
      EXPECT_LT(recenter(f.image, row.front() - step, m).Score, endSicherLeer) << nameOf(f);
      EXPECT_LT(recenter(f.image, row.back() + step, m).Score, endSicherLeer) << nameOf(f);
    }
  }
}

TEST(SimFrames, SeatedMarginTellsSprungOutPinsFromBrass) {
  int sprung = 0, plain = 0;
  for (const Frame& f : allFrames()) {
    const metrics m = metricsFor(f.scale);
    // Gives 3, 4 and 5 for 5, 7 and 9 holes. An even number of holes has no exact middle; the
    // frames here use odd ones.
    const int middle = (f.truth.holes + 1) / 2;
    for (int p = 0; p < f.truth.plates; ++p) {
      const int margin = seatedMargin1(f.image, f.truth.pins[p], m);
      if (f.truth.positions[p] == middle) {
        ++sprung;
        EXPECT_GE(margin, seatedMargin) << nameOf(f) << " plate " << p + 1;
        EXPECT_TRUE(pinIsSeated(f.image, f.truth.pins[p], m));
      } else {
        ++plain;
        EXPECT_LT(margin, seatedMargin) << nameOf(f) << " plate " << p + 1;
        EXPECT_FALSE(pinIsSeated(f.image, f.truth.pins[p], m));
      }
      EXPECT_GT(pinSharpness(f.image, f.truth.pins[p]), 0) << nameOf(f);
    }
  }
  // Guards against a loop that passes because it met too few pins of one kind; the frames give 12
  // sprung and 42 plain.
  EXPECT_GT(sprung, 6);
  EXPECT_GT(plain, 30);
}

TEST(SimFrames, SelectedPlateHasTheHighestTintByTheMargin) {
  for (const Frame& f : allFrames()) {
    const Vec2 step = f.lock.SlotStep();
    std::vector<int> tints;
    for (const Plate& p : f.lock.Plates) tints.push_back(upperSide(f.image, p.Slots, step).Tint);
    // active counts from 1, so a frame without a selection would index before the start. That case
    // has its own test below.
    const int selected = tints[f.truth.active - 1];
    int others = -1000;
    for (int i = 0; i < static_cast<int>(tints.size()); ++i)
      if (i != f.truth.active - 1) others = std::max(others, tints[i]);
    // Both conditions are needed: the tint must reach the floor and also lead the next best plate
    // by the margin.
    EXPECT_GE(selected, tintFloor) << nameOf(f);
    EXPECT_GE(selected - others, tintMargin) << nameOf(f) << " " << ::testing::PrintToString(tints);
  }
}

TEST(SimFrames, NoPlateSelectedLeavesNoTintStandingOut) {
  for (double s : {0.75, 1.0, 1.5}) {
    const Frame f = frameAt(s, {1, 4, 7, 2, 5}, 7, 0);
    const Vec2 step = f.lock.SlotStep();
    std::vector<int> tints;
    for (const Plate& p : f.lock.Plates) tints.push_back(upperSide(f.image, p.Slots, step).Tint);
    std::sort(tints.begin(), tints.end());
    // The opposite of the selected case: it is enough that the highest tint misses the floor or
    // leads the second highest by too little. Sorting puts these two last.
    EXPECT_TRUE(tints.back() < tintFloor || tints.back() - tints[tints.size() - 2] < tintMargin)
        << s << " " << ::testing::PrintToString(tints);
  }
}

TEST(SimFrames, LuminancePlaneGivesTheSameAnswers) {
  for (const Frame& f : allFrames()) {
    if (f.truth.plates != 5) continue;  // one lock per size is enough here
    const metrics m = metricsFor(f.scale);
    Rect box;
    for (const auto& row : f.truth.slots)
      for (const Point& c : row) box = box.Union(Rect{c, c + Point{1, 1}});
    // A plane over the lock only, so that points near its edge and beyond it fall back to the frame.
    const LumaPlane plane(f.image, box.Grow(20));
    const LumaPlane whole(f.image, f.image.bounds());
    int checked = 0, partial = 0;
    // The grid reaches 60 pixels past the hole centres but the small plane only 20, so the outer
    // probes are centred outside it. The strides of 9 and 11 keep the number of points down.
    for (int y = box.Min.Y - 60; y < box.Max.Y + 60; y += 9)
      for (int x = box.Min.X - 60; x < box.Max.X + 60; x += 11) {
        const int plain = holeScore(f.image, {x, y}, m);
        ASSERT_EQ(holeScore(plane, {x, y}, m), plain) << nameOf(f) << " at " << x << "," << y;
        ASSERT_EQ(holeScore(whole, {x, y}, m), plain) << nameOf(f) << " at " << x << "," << y;
        ++checked;
        if (plain > 0 && plain < 100) ++partial;
      }
    // The frame's own corners and edges.
    const Rect b = f.image.bounds();
    // b.Max and the point left of b.Min lie outside the frame; there too plane and image must
    // agree.
    for (const Point p : {b.Min, Point{b.Max.X - 1, b.Min.Y}, Point{b.Min.X, b.Max.Y - 1}, b.Max - Point{1, 1}, b.Max,
                          Point{b.Min.X - 3, 500}})
      EXPECT_EQ(holeScore(whole, p, m), holeScore(f.image, p, m));
    for (int p = 0; p < f.truth.plates; ++p)
      for (const Point& c : f.truth.slots[p]) {
        const Point off = c + Point{3, -2};
        ASSERT_EQ(recenter(plane, off, m), recenter(f.image, off, m)) << nameOf(f);
        // Each side gets a fresh cache, so neither can answer from the other's entries. Equal
        // caches afterwards show that both searches stored the same scores.
        ScoreCache a, b2;
        ASSERT_EQ(recenterCached(plane, off, m, m.gridWindow, &a), recenterCached(f.image, off, m, m.gridWindow, &b2));
        ASSERT_EQ(a, b2);
      }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(partial, 20);  // the points include holes seen off-centre, not only 0 and 100
  }
}

// Frames before and after a key, from the environment.
struct KeyFrames {
  Image before, after;
  Lock lock;  // the reading of the first frame
};

// The lock is read before the press because it has to describe the first frame. The sleep runs on
// the environment's clock and lets the slide finish before the second frame. The press is checked
// with EXPECT, as ASSERT can't be used in a function that returns a value.
KeyFrames around(sim::Environment& env, std::uint8_t key) {
  KeyFrames k;
  k.before = env.frame();
  k.lock = lockFromTruth(env.truth());
  EXPECT_TRUE(env.press(key).has_value());
  env.clock().sleep(std::chrono::milliseconds(500));
  k.after = env.frame();
  return k;
}

TEST(SimFrames, PlateChangeNamesTheOldAndNewSelectionAndTheMovedPlates) {
  for (double s : {0.75, 1.0, 1.5}) {
    sim::Rules rules;
    rules.holes = 7;
    rules.start = {2, 5, 3, 6, 4};
    // Plate 2 drags plate 4 the other way; plate 5 drags plate 1 along.
    rules.effects = {{1, 0, 0, 0, 0}, {0, 1, 0, -1, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 1}};
    rules.startActive = 1;
    sim::Look look;
    look.scale = s;
    look.noise = 4;
    look.screen = Rect{{0, 0}, {1920, 1440}};
    sim::Environment env(rules, look);
    struct Step {
      std::uint8_t key;
      std::vector<int> stirred;
    };
    // The steps share one environment, so each starts from the selection and positions the
    // previous one left; reordering them changes the expected plates.
    const Step steps[] = {
        {'W', {1, 2}},  // selection 1 -> 2
        {'A', {2, 4}},  // plate 2 on, plate 4 back
        {'W', {2, 3}},
        {'W', {3, 4}},
        {'W', {4, 5}},
        {'W', {}},       // end stop: nothing changes
        {'D', {1, 5}},  // plate 5 and plate 1 back
        {'S', {4, 5}},
        {'X', {}},
    };
    for (const Step& st : steps) {
      const KeyFrames k = around(env, st.key);
      const auto counts = PlateChange(k.before, k.after, k.lock);
      ASSERT_TRUE(counts.has_value()) << counts.error().message();
      EXPECT_EQ(StirredPlates(*counts), st.stirred)
          << "scale " << s << " key " << st.key << " counts " << ::testing::PrintToString(*counts);
    }
    // From 2, 5, 3, 6, 4, the A on plate 2 gives 2, 6, 3, 5, 4, and the D on plate 5 then gives 1,
    // 6, 3, 5, 3. The other keys move no plate.
    EXPECT_EQ(env.truth().positions, (std::vector<int>{1, 6, 3, 5, 3}));
  }
}

TEST(SimFrames, DeltaBetweenReadingsOfAMove) {
  sim::Rules rules;
  rules.holes = 7;
  rules.start = {2, 5, 3};
  rules.effects = {{1, 1, 0}, {0, 1, 0}, {0, -1, 1}};
  sim::Environment env(rules, sim::Look{});
  const Lock before = lockFromTruth(env.truth());
  ASSERT_TRUE(env.press('A').has_value());
  env.clock().sleep(std::chrono::milliseconds(500));
  const Lock after = lockFromTruth(env.truth());
  const auto d = Delta(before, after);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // The expected 1, 1, 0 is the first row of effects, so this relies on plate 1 being selected at
  // the start: 2, 5, 3 becomes 3, 6, 3.
  EXPECT_EQ((*d)[0].Slots, 1);
  EXPECT_EQ((*d)[1].Slots, 1);
  EXPECT_EQ((*d)[2].Slots, 0);
  // The rows slide under fixed pins: a move of +1 moves the row back by one step.
  EXPECT_NEAR((*d)[0].RowShift, -1, 0.05);
  EXPECT_NEAR((*d)[2].RowShift, 0, 0.05);
}

}  // namespace
}  // namespace tessaro::vision
