// The pace of whole runs on the simulator, in virtual time: waits that end when the picture is at
// rest again, blind typing at the game's measured pace, the fixed pauses kept in full, and the
// faults that a faster pace must still catch.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "simgame.hpp"

namespace tessaro::workflow {
namespace {

using namespace std::chrono_literals;

// The same three values are used for a fixed and a paced run, which are comparable only because
// both get their rules from the same seed.
struct Lock {
  int plates;
  int holes;
  std::uint64_t seed;
};

// Each call has its own scratch folder, so a second run of the same lock does not begin with what
// the first one stored. Without faults given, the run is undisturbed.
simgame::Outcome runLock(const Lock& l, bool fixedPace, simgame::Faults faults = {}) {
  ScratchDir dir;
  simgame::Scenario s;
  s.rules = sim::randomRules(l.plates, l.holes, l.seed);
  s.look = simgame::focusedLook(s.rules);
  s.store = dir.path() / "knowledge";
  s.fixedPace = fixedPace;
  s.faults = faults;
  return simgame::runLock(s, {});
}

// The loops below treat every key other than these two as a move key.
bool isSelectKey(std::uint8_t key) { return key == 'W' || key == 'S'; }

// When the first line with this key was logged; none when there was none.
std::optional<Duration> lineAt(const simgame::Outcome& o, const std::string& key) {
  for (const auto& [k, at] : o.lines)
    if (k == key) return at;
  return std::nullopt;
}

// One case a lock, so that each runs beside the others and a slow one is named by its lock.
class PaceOf : public ::testing::TestWithParam<Lock> {};

// Gives names such as L5x7seed3. Googletest accepts only letters, digits and underscores here, and
// two locks of one suite must not share a name.
std::string lockName(const ::testing::TestParamInfo<Lock>& info) {
  return format("L%dx%dseed%d", info.param.plates, info.param.holes, info.param.seed);
}

TEST_P(PaceOf, TheLockOpensFasterWithFewerKeysThanWithFixedPauses) {
  const Lock l = GetParam();
  const simgame::Outcome fixed = runLock(l, true);
  const simgame::Outcome paced = runLock(l, false);
  ASSERT_TRUE(fixed.opened);
  ASSERT_TRUE(paced.opened);
  EXPECT_EQ(paced.damage, 0);
  EXPECT_LE(paced.damage, fixed.damage);
  EXPECT_LT(paced.keys, fixed.keys);
  // The paced run must stay under 60 percent of the fixed one: against 100 s it has to end before
  // 60 s.
  EXPECT_LT(paced.elapsed, fixed.elapsed * 6 / 10) << formatDuration(paced.elapsed) << " against "
                                                   << formatDuration(fixed.elapsed);
}

INSTANTIATE_TEST_SUITE_P(Locks, PaceOf, ::testing::Values(Lock{4, 5, 1}, Lock{5, 7, 3}, Lock{6, 6, 7}, Lock{7, 7, 10}),
                         lockName);

TEST(Pace, FixedPausesAreWaitedInFullAfterEveryKey) {
  const simgame::Outcome o = runLock(Lock{5, 7, 3}, true);
  ASSERT_TRUE(o.opened);
  // The time of this line splits the keys: those before it belong to measuring, those from it on
  // to blind typing.
  const auto blind = lineAt(o, "m_blind");
  ASSERT_TRUE(blind) << "the demo's lock is typed blind";
  ASSERT_GE(o.keyTimes.size(), 2u);
  int exact = 0;
  // Each key is judged by the time to the next one, so the last key is left out.
  for (std::size_t i = 0; i + 1 < o.keyTimes.size(); ++i) {
    const bool typedBlind = o.keyTimes[i] >= *blind;
    // Typed blind, a move key waits 250 ms; while measuring 350 ms and the settle time after it.
    const Duration pause = isSelectKey(o.keyList[i]) ? 300ms : typedBlind ? 250ms : 850ms;
    const Duration gap = o.keyTimes[i + 1] - o.keyTimes[i];
    // Only a lower bound holds for every key, since reading the picture while measuring may add
    // time to the pause.
    EXPECT_GE(gap, pause) << "after key " << i + 1 << " " << static_cast<char>(o.keyList[i]);
    if (typedBlind) {
      EXPECT_EQ(gap, pause) << "nothing is read between keys typed blind";
      ++exact;
    }
  }
  // Without this count the test would also pass if no pair of keys had been typed blind.
  EXPECT_GE(exact, 1);
}

TEST(Pace, WaitsEndWhenThePictureIsAtRestAndBlockedKeysWaitTheirPause) {
  const simgame::Outcome o = runLock(Lock{5, 7, 3}, false);
  ASSERT_TRUE(o.opened);
  // The simulator's default slide time is the floor for every wait after a move key.
  const Duration slide = sim::Timing{}.animation;
  int shortSelect = 0;
  for (std::size_t i = 0; i + 1 < o.keyTimes.size(); ++i) {
    const Duration gap = o.keyTimes[i + 1] - o.keyTimes[i];
    if (!isSelectKey(o.keyList[i])) {
      EXPECT_GE(gap, slide) << "a move is never cut short of its slide";
    }
    if (isSelectKey(o.keyList[i]) && gap < 300ms) ++shortSelect;
  }
  EXPECT_GE(shortSelect, 1) << "selection keys need not wait their whole pause";

  // A move into the end of a row moves nothing: its whole pause and settle time, as with fixed pauses.
  sim::Rules rules = sim::randomRules(3, 5, 5);
  // Plate 1 stands at hole 1, the end of its row, and each plate moves only itself. Backward is
  // therefore refused, while forward takes it to hole 2.
  rules.start = {1, 3, 3};
  rules.effects = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The game, the cursor and the context share this clock, so the elapsed time covers the pauses
  // of all three.
  VirtualClock clock;
  sim::Environment env(rules, simgame::focusedLook(rules), {}, &clock);
  simgame::Table table(env, 3, 5);
  learning::Cursor cursor = learning::NewCursor(3, table.presser(), table.reader(), 350ms, {}, clock);
  cursor.SetSwitchDelay(300ms);
  cursor.SetWatch(table.watch());
  const Context ctx = Context::background(clock);
  learning::Reading calibrated = cursor.Calibrate(*table.reader()());
  ASSERT_TRUE(calibrated.status) << calibrated.status.error().message();
  // The steps below need plate 1 selected, as it is the one at the end of its row.
  ASSERT_TRUE(cursor.MoveTo(1, calibrated.snapshot).status);
  struct Step {
    std::uint8_t key;
    bool moves;
  };
  // The order matters: after a forward move to hole 2, the backward key would find room and no
  // longer be refused.
  for (const Step step : {Step{learning::keyBackward, false}, Step{learning::keyForward, true}}) {
    const Duration before = clock.elapsed();
    ASSERT_TRUE(cursor.Press(step.key));
    ASSERT_TRUE(cursor.Settle(ctx, 500ms));
    const Duration waited = clock.elapsed() - before;
    if (step.moves) {
      EXPECT_GE(waited, slide);
      EXPECT_LT(waited, slide + 150ms) << "the slide, the quiet time and a grab";
    } else {
      // 350 ms of key delay and 500 ms of settle time make 850 ms.
      EXPECT_EQ(waited, 850ms) << "nothing changed: the pause and the settle time in full";
    }
  }
  ASSERT_TRUE(cursor.MovePace());
  EXPECT_GE(*cursor.MovePace(), slide);
  // The refused key's 850 ms must not enter the pace either; only the real move may count.
  EXPECT_LT(*cursor.MovePace(), slide + 20ms) << "the game's own time, not the quiet time after it";
  // The one damage comes from the backward key at the end of the row.
  EXPECT_EQ(env.counters().damage, 1);
}

TEST(Pace, BlindTypingGoesAtTheMeasuredPace) {
  const simgame::Outcome o = runLock(Lock{5, 7, 3}, false);
  ASSERT_TRUE(o.opened);
  // Both times are those of the first such line, so only the first round of blind typing is looked
  // at.
  const auto blind = lineAt(o, "m_blind");
  const auto checked = lineAt(o, "m_nach_eintippen_ziel");
  ASSERT_TRUE(blind && checked);
  std::vector<Duration> moveGaps;
  // Both keys of a pair must lie between the two lines; a gap that spans the check after typing
  // would hold more than the typing pause.
  for (std::size_t i = 0; i + 1 < o.keyTimes.size(); ++i)
    if (o.keyTimes[i] >= *blind && o.keyTimes[i + 1] <= *checked && !isSelectKey(o.keyList[i]))
      moveGaps.push_back(o.keyTimes[i + 1] - o.keyTimes[i]);
  ASSERT_FALSE(moveGaps.empty()) << "the plan has a move followed by a key";
  for (const Duration gap : moveGaps) {
    // The first gap stands for all, since the pace is not to vary from one typed move to the next.
    EXPECT_EQ(gap, moveGaps.front()) << "one pause for every move typed blind";
    EXPECT_GT(gap, sim::Timing{}.animation) << "never faster than the game's slide";
    EXPECT_LT(gap, 250ms) << "faster than the fixed blind pause";
  }
}

class FaultsOf : public ::testing::TestWithParam<Lock> {};

TEST_P(FaultsOf, ALostKeyAndAPictureCaughtMidSlideAreStillCaught) {
  simgame::Faults faults;
  faults.dropKey = 9;
  faults.midAnimationRead = 4;
  faults.misreadRead = 7;
  faults.misreadPlate = 2;
  const simgame::Outcome o = runLock(GetParam(), false, faults);
  EXPECT_TRUE(o.opened) << (o.status ? "" : o.status.error().message());
  // A fault that never occurred would let the run open the lock without showing that it was
  // noticed.
  EXPECT_TRUE(o.counts.droppedKey && o.counts.midAnimation && o.counts.misread) << "every fault was met";
  EXPECT_EQ(o.breaks, 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, FaultsOf, ::testing::Values(Lock{4, 6, 2}, Lock{5, 7, 3}, Lock{6, 7, 8}), lockName);

}  // namespace
}  // namespace tessaro::workflow
