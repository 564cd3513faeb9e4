// The cursor, the measured move and the waits against the simulator: real frames, the real
// reading, virtual time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.hpp"
#include "learning/internal.hpp"
#include "sim/sim.hpp"
#include "simgame.hpp"

namespace tessaro::learning {
namespace {

using namespace std::chrono_literals;

// One simulated lock with its table; the cursor goes through the table like a run's does.
struct SimBench {
  // The later initialisers must read the member rules, not the parameter r, which has been moved
  // from by then.
  explicit SimBench(sim::Rules r, simgame::Faults faults = {}, sim::Look look = {})
      : rules(std::move(r)),
        env(rules, simgame::focusedLook(rules, look), {}, &clock),
        table(env, rules.plates(), rules.holes, {}, faults),
        cursor(NewCursor(rules.plates(), table.presser(), table.reader(), 350ms, {}, clock)) {
    cursor.SetSwitchDelay(300ms);
  }

  // ADD_FAILURE is used because the ASSERT macros need a function returning void. A failed reading
  // marks the test as failed and yields an empty snapshot, so the caller carries on.
  Snapshot read() {
    auto snap = table.reader()();
    if (!snap) ADD_FAILURE() << snap.error().message();
    return snap ? std::move(*snap) : Snapshot{};
  }

  // This makes one reading of its own before the cursor calibrates. Tests that count readings or
  // keys in a run without faults rely on going through the same steps again.
  Snapshot calibrate() {
    Reading r = cursor.Calibrate(read());
    if (!r.status) ADD_FAILURE() << r.status.error().message();
    return r.snapshot;
  }

  Options options() const {
    Options o;
    o.Plates = rules.plates();
    o.Min = 1;
    o.Max = rules.holes;
    o.Settle = 500ms;
    return o;
  }

  // The order of these members matters, since they are built in the order declared: env takes
  // rules and the address of clock, table takes env, and cursor takes both table and clock.
  sim::Rules rules;
  VirtualClock clock;
  Context ctx = Context::background(clock);
  sim::Environment env;
  simgame::Table table;
  Cursor cursor;
};

// Only the direction of W is overridden, so a test can run both layouts with the same plates,
// holes and seed.
sim::Rules rulesFor(int plates, int holes, std::uint64_t seed, bool wLeadsUp) {
  sim::Rules r = sim::randomRules(plates, holes, seed);
  r.wLeadsUp = wLeadsUp;
  return r;
}

TEST(SimCursor, CalibrateFindsTheDirectionForBothLayoutsAndManySizes) {
  struct Case {
    int plates;
    int holes;
    double scale;
  };
  for (const Case c : {Case{3, 7, 1.0}, Case{5, 5, 1.0}, Case{8, 9, 0.9}, Case{12, 5, 0.75}})
    for (const bool wLeadsUp : {true, false})
      for (const bool sees : {false, true}) {
        SCOPED_TRACE(std::to_string(c.plates) + " plates, W leads " + (wLeadsUp ? "up" : "down") +
                     (sees ? ", from the highlight" : ", at the end stops"));
        sim::Look look;
        look.scale = c.scale;
        look.screen = {{0, 0}, {2560, 1440}};
        // The starting selection depends on the layout too: with 5 plates it is plate 1 when W
        // leads up and plate 5 when it does not. The product is formed before it is halved, so 12
        // plates with W leading up give 1 + 11 / 2 = 6.
        sim::Rules rules = rulesFor(c.plates, c.holes, 40 + c.plates, wLeadsUp);
        // The selection at an end, in the middle, and at the end W runs against.
        rules.startActive = 1 + (c.plates + static_cast<int>(wLeadsUp)) % 3 * (c.plates - 1) / 2;
        SimBench b(rules, {}, look);
        // This has to be set before calibrating, as it decides how the direction is found: from
        // the highlight in the readings or by running against an end stop.
        b.cursor.SetSeesSelection(sees);
        const std::vector<int> start = b.env.truth().positions;
        const Snapshot after = b.calibrate();
        if (sees) {
          // Two keys suffice when the highlight is seen: if the first runs against an end and
          // changes nothing, the second shows the direction.
          EXPECT_LE(b.env.keys().size(), 2u) << "start on plate " << rules.startActive;
          EXPECT_TRUE(b.cursor.Confirmed());
        } else {
          // Without the highlight the cursor presses one key for each plate, enough to reach the
          // end from anywhere, and one more the other way: 6 keys for 5 plates.
          EXPECT_EQ(b.env.keys().size(), static_cast<std::size_t>(c.plates + 1));
        }
        EXPECT_EQ(b.cursor.NextPlateKey(), wLeadsUp ? keyW : keyS);
        EXPECT_EQ(b.cursor.Plate(), b.env.truth().active) << "the cursor believes where the game's selection is";
        EXPECT_EQ(after.Positions(), start) << "selecting moved no pin";
        EXPECT_EQ(b.env.truth().positions, start);
      }
}

TEST(SimCursor, MoveToLandsOnEveryPlateFromEveryPlate) {
  for (const bool wLeadsUp : {true, false}) {
    SCOPED_TRACE(wLeadsUp ? "W leads up" : "S leads up");
    SimBench b(rulesFor(5, 7, 7, wLeadsUp));
    Snapshot snap = b.calibrate();
    // All 25 pairs are tried, including staying on the same plate. Each move starts from the
    // snapshot the previous one handed back, so a stale reading would carry over into the next
    // move.
    for (int from = 1; from <= 5; ++from)
      for (int to = 1; to <= 5; ++to) {
        Reading there = b.cursor.MoveTo(from, snap);
        ASSERT_TRUE(there.status) << there.status.error().message();
        Reading r = b.cursor.MoveTo(to, there.snapshot);
        ASSERT_TRUE(r.status) << from << "→" << to << ": " << r.status.error().message();
        EXPECT_EQ(b.env.truth().active, to) << from << "→" << to;
        EXPECT_EQ(r.snapshot.Lock.Active, to) << "the reading handed back shows the selection";
        snap = r.snapshot;
      }
  }
}

TEST(SimCursor, MoveToRehomesWhenASelectionKeyIsLost) {
  const sim::Rules rules = rulesFor(6, 7, 11, true);
  // Keys up to the selection standing on plate 1, counted on a run without faults.
  SimBench probe(rules);
  // This run presses the same keys as the faulty ones below up to plate 1, so its count tells
  // where the move to plate 4 begins.
  ASSERT_TRUE(probe.cursor.MoveTo(1, probe.calibrate()).status);
  const int keysBefore = static_cast<int>(probe.env.keys().size());
  for (const int lost : {1, 2, 3}) {  // each of the three selection keys from plate 1 to plate 4
    SCOPED_TRACE("lost key " + std::to_string(lost));
    // Keys are counted from 1, so keysBefore + 1 is the first key of the move from plate 1 to
    // plate 4. Whichever of the three is lost, the selection comes to stand one plate short.
    SimBench b(rules, simgame::Faults{.dropKey = keysBefore + lost});
    Reading at1 = b.cursor.MoveTo(1, b.calibrate());
    ASSERT_TRUE(at1.status) << at1.status.error().message();
    Reading r = b.cursor.MoveTo(4, at1.snapshot);
    ASSERT_TRUE(r.status) << r.status.error().message();
    // Without this check the test would also pass if the fault had not struck.
    ASSERT_TRUE(b.table.counts().droppedKey);
    EXPECT_EQ(b.env.truth().active, 4);
    EXPECT_EQ(b.cursor.Plate(), 4);
    EXPECT_EQ(r.snapshot.Lock.Active, 4);
  }
}

// Every plate moved once, in a direction that keeps every pin inside its row.
TEST(SimMeasuredMove, AttemptMeasuresEveryDragRowExactly) {
  for (const std::uint64_t seed : {3u, 8u, 21u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SimBench b(sim::randomRules(5, 9, seed));
    Snapshot snap = b.calibrate();
    const Options options = b.options();
    for (int plate = 1; plate <= 5; ++plate) {
      const std::vector<int> before = b.env.truth().positions;
      // Plates count from 1, the rows of effects from 0.
      const std::vector<int>& row = b.rules.effects[plate - 1];
      int dir = 0;
      // A direction fits only if all five pins stay within 1 to 9. A pin on 9 with entry 1 would
      // go to 10 on +1, so only -1 remains. When both directions fit, -1 is taken, as the loop
      // runs on.
      for (const int d : {+1, -1}) {
        bool inside = true;
        for (int j = 0; j < 5; ++j) inside = inside && before[j] + d * row[j] >= 1 && before[j] + d * row[j] <= 9;
        if (inside) dir = d;
      }
      ASSERT_NE(dir, 0) << "no edge-safe move for plate " << plate;
      auto r = attempt(b.ctx, b.cursor, snap, {plate, dir}, before, options, {});
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_TRUE(r->result.moved);
      std::vector<int> measured(5);
      // Multiplying by dir turns the shift back into the row's entry: a pin going from 5 to 6 on a
      // move of -1 has the entry (6 - 5) * -1 = -1.
      for (int j = 0; j < 5; ++j) measured[j] = (r->positions[j] - before[j]) * dir;
      EXPECT_EQ(measured, row) << "plate " << plate;
      EXPECT_EQ(r->positions, b.env.truth().positions);
    }
  }
}

// The reading right after the move key catches the slide half-way; what the measured move then
// gives must be what the game shows, never a half-way row or a move taken for refused.
TEST(SimMeasuredMove, AGrabMidSlideIsNotStoredAsARow) {
  // Start and rows are fixed by hand so that plate 2 can move either way without a pin leaving 1
  // to 7, and so that its row drags plate 3 against it.
  sim::Rules rules = sim::randomRules(4, 7, 5);
  rules.start = {3, 4, 4, 5};
  rules.effects = {{1, 1, 0, 0}, {0, 1, -1, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}};
  // Readings before the move key: the first one and those of calibrating and selecting.
  SimBench probe(rules);
  ASSERT_TRUE(probe.cursor.MoveTo(2, probe.calibrate()).status);
  const int readsBefore = probe.table.counts().reads;
  for (const int dir : {+1, -1}) {
    SCOPED_TRACE("direction " + std::to_string(dir));
    // The faulty run does not select plate 2 beforehand; attempt does so itself. Its reading after
    // the move key is then number readsBefore + 1, provided selecting takes as many readings as in
    // the run above.
    SimBench b(rules, simgame::Faults{.midAnimationRead = readsBefore + 1});
    Snapshot snap = b.calibrate();
    const std::vector<int> before = b.env.truth().positions;
    auto r = attempt(b.ctx, b.cursor, snap, {2, dir}, before, b.options(), {});
    ASSERT_TRUE(b.table.counts().midAnimation) << "the fault was not reached";
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->result.moved);
    EXPECT_EQ(r->positions, b.env.truth().positions);
    // Row 2 is {0, 1, -1, 0}. From {3, 4, 4, 5} a move up gives {3, 5, 3, 5} and a move down {3,
    // 3, 5, 5}; a half-way reading would show neither.
    EXPECT_EQ(r->positions, dir > 0 ? (std::vector<int>{3, 5, 3, 5}) : (std::vector<int>{3, 3, 5, 5}));
  }
}

TEST(SimRecovery, WaitUntilReadableKeepsToVirtualTimeLimits) {
  sim::Rules rules = sim::randomRules(4, 7, 9);
  {
    SimBench b(rules);
    const Time t0 = b.clock.now();
    auto snap = waitUntilReadable(b.ctx, b.table.reader(), b.options());
    ASSERT_TRUE(snap) << snap.error().message();
    EXPECT_EQ(snap->Positions(), rules.start);
    EXPECT_LE(b.clock.now() - t0, 2s) << "two equal readings and one pause";
  }
  // The lock drawn off the screen: nothing to read.
  sim::Look away;
  // The screen ends at 400 by 300 while the lock is pinned at 2000, 2000, so the frames hold none
  // of it. The table is built by hand here because SimBench passes its look through focusedLook.
  away.screen = {{0, 0}, {400, 300}};
  away.pin = Point{2000, 2000};
  VirtualClock clock;
  sim::Environment env(rules, away, {}, &clock);
  simgame::Table table(env, 4, 7);
  Options options;
  const Context ctx = Context::background(clock);
  Time t0 = clock.now();
  auto none = waitUntilReadable(ctx, table.reader(), options);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("seit 25s nicht lesbar"), std::string::npos) << none.error().message();
  // Readings take virtual time as well, so the end is checked as a span: not before the limit, and
  // not much later.
  EXPECT_GE(clock.now() - t0, readableTimeout);
  EXPECT_LE(clock.now() - t0, readableTimeout + 5s) << "one more reading and a pause at most";

  // The clock has already run past 25 s, so the start is taken anew and the 3 s count from here.
  // They end long before readableTimeout, which is why the deadline's error is expected and not
  // the one about an unreadable lock.
  t0 = clock.now();
  auto cancelled = waitUntilReadable(ctx.withTimeout(3s), table.reader(), options);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(isError(cancelled.error(), errDeadlineExceeded)) << cancelled.error().message();
  EXPECT_LE(clock.now() - t0, 3s + 3s) << "the deadline ends the wait after the reading under way";
}

}  // namespace
}  // namespace tessaro::learning
