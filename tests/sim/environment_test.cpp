/*
 * Presses keys on the simulated game and compares its frames, pixel for pixel, with pictures
 * rendered straight from the expected row positions. Each case builds its own environment, sends
 * keys, advances virtual time and then checks frames, the true state, counters or recorded keys.
 * The true positions change with the key itself, while the drawn rows follow in steps as the clock
 * runs, so a case must advance the clock before it can expect a finished slide.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sim/sim.hpp"

namespace tessaro::sim {
namespace {

using std::chrono::milliseconds;

// Plate 1 pushes plate 2 the opposite way; plate 2 moves alone. A single A from the start puts
// both on hole 3, the target, so cases that need further moves replace the effects or select plate
// 2 first.
Rules twoPlates() {
  Rules r;
  r.holes = 5;
  r.start = {2, 4};
  r.effects = {{1, -1}, {0, 1}};
  return r;
}

Look smallScreen() {
  Look look;
  look.screen = Rect{{0, 0}, {640, 480}};
  return look;
}

// Rows are fractional so that a scene can stand for a slide in progress; active 0 draws no plate
// as selected.
Scene at(std::vector<double> rows, int active = 1, int holes = 5) {
  Scene s;
  s.holes = holes;
  s.rows = std::move(rows);
  s.active = active;
  return s;
}

TEST(Environment, RestingFrameShowsTheStart) {
  Environment env(twoPlates(), smallScreen());
  EXPECT_EQ(env.frame(), render(at({2, 4}), smallScreen()));
  const Truth t = env.truth();
  EXPECT_EQ(t.positions, (std::vector<int>{2, 4}));
  EXPECT_EQ(t.active, 1);
  EXPECT_EQ(t.target, 3);
  EXPECT_TRUE(t.shown);
  EXPECT_FALSE(t.open);
}

TEST(Environment, AMoveSlidesOverAFewFramesInVirtualTime) {
  Environment env(twoPlates(), smallScreen());  // 160 ms in 4 pictures
  ASSERT_TRUE(env.press('A').has_value());
  // Plate 1 goes 2 -> 3, plate 2 is pushed 4 -> 3.
  EXPECT_EQ(env.truth().positions, (std::vector<int>{3, 3}));
  struct Step {
    int ms;
    double progress;
  };
  int slept = 0;
  // Progress rises by a quarter every 40 ms: 39 ms still shows the start, 159 ms shows three
  // quarters, and 160 ms the end. Times count from the key, hence the sleep by differences.
  for (const Step s : {Step{0, 0}, Step{39, 0}, Step{40, 0.25}, Step{80, 0.5}, Step{159, 0.75}, Step{160, 1}, Step{900, 1}}) {
    env.clock().sleep(milliseconds(s.ms - slept));
    slept = s.ms;
    const Image expected = render(at({2 + s.progress, 4 - s.progress}), smallScreen());
    EXPECT_EQ(env.frame(), expected) << s.ms << " ms";
  }
}

TEST(Environment, KeyDuringASlideStartsFromWhereTheRowsAreDrawn) {
  Rules r = twoPlates();
  r.effects = {{1, 0}, {0, 1}};
  Environment env(r, smallScreen());
  ASSERT_TRUE(env.press('A').has_value());  // plate 1: 2 -> 3
  env.clock().sleep(milliseconds(80));      // drawn at 2.5
  ASSERT_TRUE(env.press('A').has_value());  // 3 -> 4, from 2.5
  // No time has passed since the second key, so the row must not jump to 3, where the first move
  // would have ended.
  EXPECT_EQ(env.frame(), render(at({2.5, 4}), smallScreen()));
  env.clock().sleep(milliseconds(80));
  // The new slide takes the full 160 ms for its 1.5 holes: halfway is 2.5 + 0.75 = 3.25.
  EXPECT_EQ(env.frame(), render(at({3.25, 4}), smallScreen()));
  env.clock().sleep(milliseconds(80));
  EXPECT_EQ(env.frame(), render(at({4, 4}), smallScreen()));
}

TEST(Environment, SelectionChangesAtOnceAndMovesNothing) {
  Environment env(twoPlates(), smallScreen());
  ASSERT_TRUE(env.press('W').has_value());
  EXPECT_EQ(env.frame(), render(at({2, 4}, 2), smallScreen()));
}

TEST(Environment, FaultsActOnTheNextKeyOrFrameOnly) {
  Environment env(twoPlates(), smallScreen());
  env.dropNextKey();
  ASSERT_TRUE(env.press('A').has_value());
  // A dropped key still reports success to the caller, but is neither counted nor recorded.
  EXPECT_EQ(env.counters().keys, 0);
  EXPECT_TRUE(env.keys().empty());
  EXPECT_EQ(env.truth().positions, (std::vector<int>{2, 4}));
  ASSERT_TRUE(env.press('A').has_value());
  EXPECT_EQ(env.counters().keys, 1);
  EXPECT_EQ(env.keys(), (std::vector<std::uint8_t>{'A'}));
  // Lets the slide end, so that the frames below differ from {3, 3} only through the requested
  // fault.
  env.clock().sleep(milliseconds(500));

  env.grabMidAnimation();
  // Halfway through the last move, {2, 4} to {3, 3}, for one frame.
  EXPECT_EQ(env.frame(), render(at({2.5, 3.5}), smallScreen()));
  EXPECT_EQ(env.frame(), render(at({3, 3}), smallScreen()));

  env.misreadNextFrame(2, -1);
  EXPECT_EQ(env.frame(), render(at({3, 2}), smallScreen()));
  EXPECT_EQ(env.frame(), render(at({3, 3}), smallScreen()));
  EXPECT_EQ(env.truth().positions, (std::vector<int>{3, 3}));
}

TEST(Environment, OpenedLockLeavesThePictureAfterTheDelay) {
  Rules r = twoPlates();
  r.start = {2, 3};
  r.effects = {{1, 0}, {0, 1}};
  Timing timing;
  timing.leaveDelay = milliseconds(1000);
  Environment env(r, smallScreen(), timing);
  ASSERT_TRUE(env.press('A').has_value());
  EXPECT_TRUE(env.truth().open);
  EXPECT_EQ(env.counters().opened, 1);
  env.clock().sleep(milliseconds(999));
  // The delay runs from the opening key, not from the end of the slide: 999 ms still shows the
  // lock, 1000 ms does not.
  EXPECT_EQ(env.frame(), render(at({3, 3}), smallScreen()));
  EXPECT_TRUE(env.truth().shown);
  env.clock().sleep(milliseconds(1));
  Scene gone = at({3, 3});
  gone.shown = false;
  EXPECT_EQ(env.frame(), render(gone, smallScreen()));
  EXPECT_FALSE(env.truth().shown);
  EXPECT_EQ(env.truth().active, 0);
}

TEST(Environment, BreakSpringsBackAndHidesTheSelection) {
  Rules r = twoPlates();
  r.damagesPerPick = 1;
  Environment env(r, smallScreen());
  ASSERT_TRUE(env.press('W').has_value());
  ASSERT_TRUE(env.press('A').has_value());  // plate 2: 4 -> 5
  // Plate 2 must be at rest on 5 before the break, or the spring back would start from a position
  // in between.
  env.clock().sleep(milliseconds(200));
  ASSERT_TRUE(env.press('A').has_value());  // 5 -> 6 refused: the pick breaks, back to the start
  EXPECT_EQ(env.counters().breaks, 1);
  env.clock().sleep(milliseconds(80));
  // Springing back is a slide too: halfway from 5 to 4 is 4.5.
  EXPECT_EQ(env.frame(), render(at({2, 4.5}, 0), smallScreen()));
  env.clock().sleep(milliseconds(80));
  EXPECT_EQ(env.frame(), render(at({2, 4}, 0), smallScreen()));
}

TEST(Environment, SharesAClockItIsGiven) {
  VirtualClock clock;
  Environment env(twoPlates(), smallScreen(), Timing{}, &clock);
  EXPECT_EQ(&env.clock(), &clock);
  ASSERT_TRUE(env.press('A').has_value());
  clock.advance(milliseconds(160));
  EXPECT_EQ(env.frame(), render(at({3, 3}), smallScreen()));
}

TEST(Environment, KeysAndFramesFromTwoThreads) {
  Rules r = twoPlates();
  r.effects = {{1, 0}, {0, 1}};
  r.damagesPerPick = 0;
  Environment env(r, smallScreen());
  std::thread presser([&] {
    // D comes first, so plate 1 swings between 2 and 1: no move is refused, the lock stays shut,
    // and 40 keys end at the start.
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(env.press(i % 2 ? 'A' : 'D').has_value());
  });
  // Which position a frame catches depends on thread timing, so only its presence is checked.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(env.frame().empty());
  presser.join();
  EXPECT_EQ(env.counters().keys, 40);
  EXPECT_EQ(env.truth().positions, (std::vector<int>{2, 4}));
}

}  // namespace
}  // namespace tessaro::sim
