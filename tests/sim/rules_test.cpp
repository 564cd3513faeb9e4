/*
 * Presses keys on simulated locks and compares positions, selection, counters and outcomes with
 * values worked out by hand, then tests the rule sets themselves. Several tests start from one
 * shared three-plate rule set, change a field or two and build a fresh Game, so no state passes
 * from one test to another. The rule tests expect check() to name a single defect and the Game
 * constructor to repair bad rules. Generated locks must be repeatable from their seed and
 * solvable, which a separate breadth-first search confirms.
 */
#include <gtest/gtest.h>

#include <queue>
#include <set>
#include <string>

#include "sim/sim.hpp"

namespace tessaro::sim {
namespace {

// Three plates, seven holes; plate 1 drags plate 2 the same way, plate 3 pushes plate 1 the
// other way.
Rules threePlates() {
  Rules r;
  r.holes = 7;
  r.start = {2, 4, 6};
  // Row p holds what one step of plate p adds to every plate; the opposite step subtracts it. From
  // {2, 4, 6}, A on plate 1 gives {3, 5, 6} and D on plate 3 gives {3, 4, 5}.
  r.effects = {{1, 1, 0}, {0, 1, 0}, {-1, 0, 1}};
  r.startActive = 1;
  r.damagesPerPick = 2;
  return r;
}

// Gives the outcome of the last key only; an empty string presses nothing and gives Ignored.
Game::Outcome pressAll(Game& g, const std::string& keys) {
  Game::Outcome last = Game::Outcome::Ignored;
  for (char k : keys) last = g.press(static_cast<std::uint8_t>(k));
  return last;
}

TEST(Game, KeySequences) {
  struct Case {
    const char* name;
    bool wLeadsUp;
    std::string keys;
    std::vector<int> positions;
    // Counted from 1; 0 means no selection is shown, as after a break until the next selection
    // key.
    int active;
    // In the order keys, damage, breaks, opened. Ignored and refused keys count as keys too: DDD
    // gives {3, 2, 1, 0}, one move and two refusals, the second of which breaks the pick.
    Game::Counters counters;
  };
  const Case cases[] = {
      {"W leads up", true, "W", {2, 4, 6}, 2, {1, 0, 0, 0}},
      {"S leads up", false, "S", {2, 4, 6}, 2, {1, 0, 0, 0}},
      {"end stop at the top", true, "WWWWW", {2, 4, 6}, 3, {5, 0, 0, 0}},
      {"end stop at the bottom", true, "SS", {2, 4, 6}, 1, {2, 0, 0, 0}},
      {"A drags plate 2 along", true, "A", {3, 5, 6}, 1, {1, 0, 0, 0}},
      {"D drags plate 2 back", true, "D", {1, 3, 6}, 1, {1, 0, 0, 0}},
      {"plate 3 pushes plate 1 the other way", true, "WWD", {3, 4, 5}, 3, {3, 0, 0, 0}},
      {"unknown keys do nothing", true, "XQ1 e", {2, 4, 6}, 1, {5, 0, 0, 0}},
      {"refused at the edge damages", true, "DD", {1, 3, 6}, 1, {2, 1, 0, 0}},
      {"second damage breaks the pick", true, "DDD", {2, 4, 6}, 0, {3, 2, 1, 0}},
      {"after a break moves do nothing", true, "DDDA", {2, 4, 6}, 0, {4, 2, 1, 0}},
      {"the next selection key shows the selection", true, "DDDW", {2, 4, 6}, 2, {4, 2, 1, 0}},
      {"a selection key at an end stop still shows it", true, "DDDS", {2, 4, 6}, 1, {4, 2, 1, 0}},
      {"reset puts positions and selection back", true, "AWAR", {2, 4, 6}, 1, {4, 0, 0, 0}},
      {"reset keeps the damage of the pick", true, "DDRDD", {2, 4, 6}, 0, {5, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    Rules r = threePlates();
    r.wLeadsUp = c.wLeadsUp;
    Game g(r);
    pressAll(g, c.keys);
    EXPECT_EQ(g.positions(), c.positions) << c.name;
    EXPECT_EQ(g.active(), c.active) << c.name;
    EXPECT_EQ(g.counters().keys, c.counters.keys) << c.name;
    EXPECT_EQ(g.counters().damage, c.counters.damage) << c.name;
    EXPECT_EQ(g.counters().breaks, c.counters.breaks) << c.name;
    EXPECT_EQ(g.counters().opened, c.counters.opened) << c.name;
  }
}

TEST(Game, OutcomesTellWhatHappened) {
  Game g(threePlates());
  EXPECT_EQ(g.press('W'), Game::Outcome::Selected);
  EXPECT_EQ(g.press('W'), Game::Outcome::Selected);
  EXPECT_EQ(g.press('W'), Game::Outcome::EndStop);
  EXPECT_EQ(g.press('A'), Game::Outcome::Moved);
  EXPECT_EQ(g.press('Z'), Game::Outcome::Ignored);
  // Reset restores {2, 4, 6} and plate 1, so the next D moves to {1, 3, 6} and the two after it
  // are refused. Had plate 3 stayed selected, the second D would reach {4, 4, 4} instead.
  EXPECT_EQ(g.press('R'), Game::Outcome::Reset);
  EXPECT_EQ(g.press('D'), Game::Outcome::Moved);
  EXPECT_EQ(g.press('D'), Game::Outcome::Refused);
  EXPECT_EQ(g.press('D'), Game::Outcome::Broke);
}

TEST(Game, OpensOnTargetAndThenIgnoresKeys) {
  Rules r;
  r.holes = 5;
  r.start = {2, 3};
  r.effects = {{1, 0}, {1, 1}};
  Game g(r);
  EXPECT_EQ(r.targetHole(), 3);
  EXPECT_FALSE(g.open());
  EXPECT_EQ(g.press('A'), Game::Outcome::Opened);
  EXPECT_TRUE(g.open());
  EXPECT_EQ(g.counters().opened, 1);
  EXPECT_EQ(g.press('D'), Game::Outcome::Ignored);
  EXPECT_EQ(g.press('R'), Game::Outcome::Ignored);
  EXPECT_EQ(g.positions(), (std::vector<int>{3, 3}));
  // Keys ignored after opening still count: A, D and R make 3.
  EXPECT_EQ(g.counters().keys, 3);
}

TEST(Game, StartOnTargetIsNotOpenUntilAMoveGetsThere) {
  Rules r;
  r.holes = 5;
  r.target = 2;
  r.start = {2, 2};
  r.effects = {{1, 0}, {0, 1}};
  Game g(r);
  EXPECT_FALSE(g.open());
  // Leaves the target for {3, 2}; the D that follows returns to {2, 2}, and that arrival opens the
  // lock.
  EXPECT_EQ(g.press('A'), Game::Outcome::Moved);
  EXPECT_EQ(g.press('D'), Game::Outcome::Opened);
}

TEST(Game, OtherResetKeyAndNeverBreakingPick) {
  Rules r = threePlates();
  r.resetKey = 'T';
  r.damagesPerPick = 0;
  Game g(r);
  pressAll(g, "DDDDDD");
  // The first D reaches {1, 3, 6}; the other five are refused and each adds damage, but with
  // damagesPerPick at 0 none of them breaks the pick.
  EXPECT_EQ(g.counters().damage, 5);
  EXPECT_EQ(g.counters().breaks, 0);
  EXPECT_EQ(g.active(), 1);
  pressAll(g, "R");
  EXPECT_EQ(g.positions(), (std::vector<int>{1, 3, 6}));
  pressAll(g, "T");
  EXPECT_EQ(g.positions(), (std::vector<int>{2, 4, 6}));
}

TEST(Rules, CheckNamesWhatIsWrong) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas below captures anything.
    void (*change)(Rules&);
    const char* text;  // part of the message, or nullptr when fine
  };
  const Case cases[] = {
      {"fine", [](Rules&) {}, nullptr},
      {"no plates", [](Rules& r) { r.start.clear(); r.effects.clear(); }, "mindestens eine Platte"},
      {"one hole", [](Rules& r) { r.holes = 1; r.start = {1, 1, 1}; }, "zwei Löcher"},
      {"start beyond the row", [](Rules& r) { r.start[1] = 8; }, "Platte 2 steht auf 8"},
      {"missing effect row", [](Rules& r) { r.effects.pop_back(); }, "2 Wirkungszeilen für 3 Platten"},
      {"short effect row", [](Rules& r) { r.effects[1].pop_back(); }, "Wirkungszeile 2 hat 2"},
      {"own entry not +1", [](Rules& r) { r.effects[2][2] = -1; }, "Platte 3 bewegt sich selbst um -1"},
      {"drag by two", [](Rules& r) { r.effects[0][2] = 2; }, "Platte 1 zieht Platte 3 um 2"},
      {"target beyond the row", [](Rules& r) { r.target = 9; }, "Ziel 9"},
      {"start selection missing", [](Rules& r) { r.startActive = 4; }, "Startauswahl 4"},
  };
  for (const Case& c : cases) {
    // Each change is made to a fresh valid set and should leave one defect, so that no other
    // complaint can come first. That is why the one-hole case also moves all plates to hole 1.
    Rules r = threePlates();
    c.change(r);
    const Status s = r.check();
    if (!c.text) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a good status.
      EXPECT_TRUE(s.has_value()) << c.name << ": " << s.error().message();
      continue;
    }
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_NE(s.error().message().find(c.text), std::string::npos) << c.name << ": " << s.error().message();
  }
}

TEST(Rules, GameRepairsBadRulesInsteadOfCrashing) {
  Rules r;
  r.holes = 5;
  r.start = {0, 9};
  r.effects = {{7}};
  r.startActive = 5;
  Game g(r);
  // Positions 0 and 9 become the nearest holes, 1 and 5, and selection 5 becomes the last plate,
  // 2.
  EXPECT_EQ(g.positions(), (std::vector<int>{1, 5}));
  EXPECT_EQ(g.active(), 2);
  EXPECT_EQ(g.rules().effects, (std::vector<std::vector<int>>{{1, 0}, {0, 1}}));
  // Plate 2 steps from 5 to 4. Plate 1 stands in hole 1 and would be refused, so this also shows
  // that the repaired selection is in use.
  EXPECT_EQ(g.press('D'), Game::Outcome::Moved);
}

// Every state the target can be reached from, by breadth-first search over edge-safe moves.
bool reachable(const Rules& r) {
  const std::vector<int> target(r.plates(), r.targetHole());
  std::set<std::vector<int>> seen{r.start};
  std::queue<std::vector<int>> todo;
  todo.push(r.start);
  while (!todo.empty()) {
    const std::vector<int> s = todo.front();
    todo.pop();
    if (s == target) return true;
    for (int p = 0; p < r.plates(); ++p)
      for (int d : {1, -1}) {
        std::vector<int> n = s;
        bool ok = true;
        for (int j = 0; j < r.plates(); ++j) {
          n[j] += d * r.effects[p][j];
          // One plate outside 1..holes voids the whole move, dragged plates included: {0, 2, 6} is
          // dropped because of its first entry alone.
          ok = ok && n[j] >= 1 && n[j] <= r.holes;
        }
        // States are marked as seen when queued, not when taken out, so each is queued once and
        // the loop ends after at most holes^plates states.
        if (ok && seen.insert(n).second) todo.push(n);
      }
  }
  return false;
}

TEST(Rules, RandomLocksAreValidReachableAndRepeatable) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    // Both sizes follow seed % 3, giving 3 plates with 5 holes, 4 with 6 or 5 with 7, small enough
    // to search in full.
    const int plates = 3 + static_cast<int>(seed % 3);
    const int holes = 5 + static_cast<int>(seed % 3);
    const Rules r = randomRules(plates, holes, seed);
    ASSERT_TRUE(r.check().has_value()) << seed << ": " << r.check().error().message();
    EXPECT_EQ(r.plates(), plates);
    EXPECT_EQ(r.holes, holes);
    EXPECT_NE(r.start, std::vector<int>(plates, r.targetHole())) << seed;
    EXPECT_TRUE(reachable(r)) << seed;
    const Rules again = randomRules(plates, holes, seed);
    EXPECT_EQ(again.start, r.start);
    EXPECT_EQ(again.effects, r.effects);
    EXPECT_EQ(again.wLeadsUp, r.wLeadsUp);
  }
  // Different seeds give different locks (not all forty alike).
  std::set<std::vector<int>> starts;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) starts.insert(randomRules(5, 7, seed).start);
  EXPECT_GT(starts.size(), 20u);
}

TEST(Rules, ASeedMeansTheSameLockEverywhere) {
  // Frames, tools and recorded test cases name locks by their seed, so the generator must
  // not drift between platforms or builds: this is the lock of seed 42, 4 plates, 7 holes.
  const Rules r = randomRules(4, 7, 42);
  // Exact values are compared because a generator that drew in another order could still make
  // valid locks and pass the test above.
  EXPECT_EQ(r.start, (std::vector<int>{5, 3, 3, 1}));
  EXPECT_EQ(r.effects, (std::vector<std::vector<int>>{{1, 1, 1, -1}, {-1, 1, 0, -1}, {1, 0, 1, 1}, {0, 0, 0, 1}}));
  EXPECT_TRUE(r.wLeadsUp);
  EXPECT_EQ(r.startActive, 4);
}

}  // namespace
}  // namespace tessaro::sim
