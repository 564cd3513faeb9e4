// Probe choice by refusal risk, what refusals prove, the search for a safer state and the way
// out of a dead end.

#include <gtest/gtest.h>

#include "learning/internal.hpp"

namespace tessaro::learning {
namespace {

using knowledge::Move;

Options range(int plates, int min = 1, int max = 5) {
  Options o;
  o.Plates = plates;
  o.Min = min;
  o.Max = max;
  return o;
}

knowledge::Lock emptyLock(std::vector<int> start = {1, 3, 5}) { return knowledge::NewLock("lock-3x5", start); }

std::string show(const std::optional<Move>& m) {
  return m ? format("Platte %d Richtung %+d", m->Plate, m->Dir) : "keiner";
}

TEST(EdgePlates, OnEitherEnd) {
  const Options o = range(4);
  EXPECT_EQ(edgePlates({1, 3, 5, 2}, o), (std::vector<int>{1, 3}));
  EXPECT_EQ(countEdgePlates({1, 3, 5, 2}, o), 2);
  EXPECT_TRUE(edgePlates({2, 3, 4, 2}, o).empty());
  EXPECT_EQ(countEdgePlates({2, 3, 4, 2}, o), 0);
  // Positions read beyond the range count as on an end.
  EXPECT_EQ(edgePlates({0, 6, 3, 3}, o), (std::vector<int>{1, 2}));
}

TEST(Margin, DistanceToTheNearerEnd) {
  EXPECT_EQ(margin(1, 1, 5), 0);
  EXPECT_EQ(margin(2, 1, 5), 1);
  EXPECT_EQ(margin(3, 1, 5), 2);
  EXPECT_EQ(margin(4, 1, 5), 1);
  EXPECT_EQ(margin(5, 1, 5), 0);
  EXPECT_EQ(margin(4, 1, 9), 3);
  EXPECT_EQ(margin(6, 1, 5), -1);
}

TEST(ProbeScore, Table) {
  const Options o = range(3);
  struct Case {
    std::vector<int> positions;
    Move move;
    int selected;
    int edges;
    int want;
  };
  const std::vector<Case> cases = {
      {{1, 3, 5}, {1, +1}, 2, 2, 100 + 10000 - 1},
      {{1, 3, 5}, {2, +1}, 2, 2, 100},
      {{1, 3, 5}, {2, -1}, 2, 2, 100},
      {{1, 3, 5}, {3, -1}, 2, 2, 100 + 10000 - 1},
      {{1, 3, 5}, {3, -1}, 0, 2, 100 + 10000},   // nothing selected: no distance
      {{1, 3, 5}, {3, -1}, 0, 0, 100},           // no plate on an end: no bonus
      {{2, 3, 5}, {1, -1}, 3, 1, 0 - 2},         // onto the end, from afar
      {{2, 3, 4}, {2, +1}, 1, 0, 100 - 1},
      {{1, 2, 5}, {2, -1}, 0, 2, 0},             // moving onto the end frees nothing
  };
  for (const auto& tc : cases)
    EXPECT_EQ(probeScore(tc.positions, tc.move, o, tc.selected, tc.edges), tc.want)
        << format("%v %d%+d", tc.positions, tc.move.Plate, tc.move.Dir);
}

struct ChooseCase {
  std::string name;
  std::vector<int> positions;
  int selected;
  std::vector<Move> blocked;  // recorded in the positions given
  std::set<int> barred;
  std::vector<int> candidates;
  std::optional<Move> want;
};

TEST(ChooseProbeAmong, Table) {
  const std::vector<ChooseCase> cases = {
      // Two plates on an end: 1 +1 and 3 -1 both risk one end plate and score 10099; the earlier wins.
      {"EarlierOfTwoEqual", {1, 3, 5}, 2, {}, {}, {1, 2, 3}, Move{1, +1}},
      // 2 -1 after 2 +1 was refused still risks both end plates (2/11), more than 1 +1 risks (1/6).
      {"RiskBeforeTheOppositeOfABlock", {1, 3, 5}, 2, {{2, +1}}, {}, {1, 2, 3}, Move{1, +1}},
      // Refused up with only plate 1 on its end: plate 2 drags plate 1 down, so down is safe; a
      // tie in risk with 1 +1, which the refusal's 50000 decides.
      {"OppositeOfBlockedIsSafe", {1, 3, 3, 3}, 0, {{2, +1}}, {}, {1, 2, 3, 4}, Move{2, -1}},
      {"BlockedIsNotConsidered", {2, 3, 4}, 0, {{1, +1}}, {}, {1}, Move{1, -1}},
      {"BothWaysBlocked", {2, 3, 4}, 0, {{1, +1}, {1, -1}}, {}, {1}, std::nullopt},
      {"BarredNeverChosen", {1, 3, 5}, 2, {}, {1, 3}, {1, 2, 3}, Move{2, -1}},
      {"AllBarred", {1, 3, 5}, 2, {}, {1, 2, 3}, {1, 2, 3}, std::nullopt},
      // A plate read beyond the range leaves it whichever way it moves.
      {"OutOfRangeBothWays", {9, 3, 3}, 0, {}, {}, {1}, std::nullopt},
      {"OutOfRangeSkipped", {9, 3, 3}, 0, {}, {}, {1, 3}, Move{3, -1}},
      {"NoCandidates", {1, 3, 5}, 2, {}, {}, {}, std::nullopt},
      // Selection travel decides between equal moves: 1 +1 and 3 -1 score 200 each.
      {"NothingSelected", {2, 3, 4}, 0, {}, {}, {1, 3}, Move{1, +1}},
      {"NearerSelectionWins", {2, 3, 4}, 3, {}, {}, {1, 3}, Move{3, -1}},
      {"TieKeepsMinusFirst", {2, 3, 4}, 0, {}, {}, {2}, Move{2, -1}},
      {"CandidateOutsideTheLock", {2, 3, 4}, 0, {}, {}, {0, 4}, std::nullopt},
  };
  for (const auto& tc : cases) {
    knowledge::Lock lock = emptyLock(tc.positions);
    for (const Move& m : tc.blocked) lock.AddBlocked(m, tc.positions);
    auto got = chooseProbeAmong(lock, tc.positions, range(static_cast<int>(tc.positions.size())), tc.selected,
                                tc.barred, tc.candidates);
    EXPECT_EQ(show(got), show(tc.want)) << tc.name;
  }
}

TEST(ChooseProbeAmong, AvoidsAnEndPlateWhenASafeProbeExists) {
  // Plate 4 stands on its end: every probe of another plate could push it past, except where a
  // refusal proved the way; plate 4 itself moving off its end risks nothing.
  const Options o = range(4);
  knowledge::Lock lock = emptyLock({3, 3, 3, 5});
  EXPECT_EQ(show(chooseProbeAmong(lock, {3, 3, 3, 5}, o, 1, {}, {1, 2, 3, 4})), show(Move{4, -1}));
  EXPECT_EQ(show(chooseProbeAmong(lock, {3, 3, 3, 5}, o, 1, {4}, {1, 2, 3, 4})), show(Move{1, -1}))
      << "with plate 4 barred every probe risks it alike";
}

TEST(ChooseProbeAmong, BetweenEqualRisksTheTargetWins) {
  // 3 +1 and 3 -1 score 200 from the selection on plate 3, 1 +1 only 198; but only 1 +1 brings
  // its plate nearer the target.
  Options o = range(3, 1, 7);
  knowledge::Lock lock = emptyLock({2, 4, 4});
  EXPECT_EQ(show(chooseProbeAmong(lock, {2, 4, 4}, o, 3, {}, {1, 3})), show(Move{3, -1}));
  o.Target = 4;
  EXPECT_EQ(show(chooseProbeAmong(lock, {2, 4, 4}, o, 3, {}, {1, 3})), show(Move{1, +1}));
}

TEST(ChooseProbeAmong, BlockedElsewhereDoesNotCount) {
  knowledge::Lock lock = emptyLock();
  lock.AddBlocked({2, +1}, {2, 3, 4});  // another state, with no plate on an end
  auto got = chooseProbeAmong(lock, {1, 3, 5}, range(3), 2, {}, {1, 2, 3});
  EXPECT_EQ(show(got), show(Move{1, +1}));
}

// ---- what refusals prove ----

TEST(Refusals, ProveOneOfThePlatesOnAnEnd) {
  const Options o = range(3);
  // Refused up at (1, 3, 5): plate 2's row drags plate 1 down or plate 3 up.
  EXPECT_EQ(pushes({1, 3, 5}, {2, +1}, o), (std::vector<Literal>{{1, -1}, {3, +1}}));
  EXPECT_EQ(pushes({1, 3, 5}, {2, -1}, o), (std::vector<Literal>{{1, +1}, {3, -1}}));
  EXPECT_EQ(pushes({1, 3, 5}, {1, +1}, o), (std::vector<Literal>{{3, +1}})) << "the moved plate is no obstacle";
  EXPECT_TRUE(pushes({2, 3, 4}, {2, +1}, o).empty());

  knowledge::Lock lock = emptyLock();
  lock.AddBlocked({2, +1}, {1, 3, 5});
  lock.AddBlocked({2, +1}, {1, 3, 5});  // the same refusal twice is one
  lock.AddBlocked({2, -1}, {2, 3, 4});  // no plate on an end: proves nothing about the row
  lock.AddBlocked({1, +1}, {1, 3, 5});
  EXPECT_EQ(refusalsOf(lock, 2, o), (std::vector<std::vector<Literal>>{{{1, -1}, {3, +1}}}));
  EXPECT_EQ(refusalsOf(lock, 1, o), (std::vector<std::vector<Literal>>{{{3, +1}}}));
  EXPECT_TRUE(refusalsOf(lock, 3, o).empty());
}

TEST(Refusals, CertainWhileTheSamePlatesStandOnTheSameEnds) {
  const Options o = range(3);
  struct Case {
    std::string name;
    std::vector<int> positions;
    Move move;
    bool rowKnown;
    bool certain;
  };
  const std::vector<Case> cases = {
      {"SameState", {1, 3, 5}, {2, +1}, false, true},
      {"ThePlateItselfMoved", {1, 4, 5}, {2, +1}, false, true},
      {"EndsSwappedOtherWay", {5, 3, 1}, {2, -1}, false, true},  // the same entries push them past
      {"OneBlockerOffItsEnd", {1, 3, 4}, {2, +1}, false, false},
      {"OtherDirection", {1, 3, 5}, {2, -1}, false, false},
      {"ARowTellsForItself", {1, 3, 5}, {2, +1}, true, false},
      {"AnotherPlate", {1, 3, 5}, {3, -1}, false, false},
  };
  for (const auto& tc : cases) {
    knowledge::Lock lock = emptyLock();
    lock.AddBlocked({2, +1}, {1, 3, 5});
    if (tc.rowKnown) lock.SetEffect(2, {0, 1, 0});
    EXPECT_EQ(Risks(lock, o).certain(tc.positions, tc.move), tc.certain) << tc.name;
  }
}

TEST(Refusals, ACertainRefusalIsNeverChosen) {
  const Options o = range(3);
  knowledge::Lock lock = emptyLock({1, 3, 5});
  lock.AddBlocked({2, +1}, {1, 3, 5});
  // Plate 2 has moved on since; its own position is not what blocked it.
  EXPECT_EQ(show(chooseProbeAmong(lock, {1, 4, 5}, o, 2, {}, {2})), show(Move{2, -1}));
  lock.AddBlocked({2, -1}, {1, 4, 5});
  EXPECT_EQ(show(chooseProbeAmong(lock, {1, 2, 5}, o, 2, {}, {2})), "keiner");
}

TEST(Refusals, ChanceFromTheEndPlatesAndWhatRefusalsProve) {
  const Options o = range(4);
  knowledge::Lock lock = emptyLock({1, 3, 5, 3});
  // No row known: a third of all entries drag, a sixth each way.
  EXPECT_NEAR(dragChance(lock, o), 1.0 / 3, 1e-12);
  EXPECT_NEAR(Risks(lock, o).chance({2, 3, 4, 3}, {2, +1}), 0, 1e-12);
  EXPECT_NEAR(Risks(lock, o).chance({1, 3, 4, 3}, {2, +1}), 1.0 / 6, 1e-12);
  EXPECT_NEAR(Risks(lock, o).chance({1, 3, 5, 3}, {2, +1}), 11.0 / 36, 1e-12);
  // Refused up at (1, 3, 5, 3): row 2 drags plate 1 down or plate 3 up. Down then pushes plate 1
  // or 3 only by the other sign: 1 - P(neither | one of the refusal's) = 2/11.
  lock.AddBlocked({2, +1}, {1, 3, 5, 3});
  EXPECT_NEAR(Risks(lock, o).chance({1, 3, 5, 3}, {2, -1}), 2.0 / 11, 1e-12);
  EXPECT_NEAR(Risks(lock, o).chance({1, 3, 5, 3}, {2, +1}), 1, 1e-12) << "certain";
  // Plate 3 off its end: only plate 1 can have blocked, so the way up stays refused with
  // P(row 2 drags plate 1 down | the refusal) = (1/6) / (11/36) = 6/11.
  EXPECT_NEAR(Risks(lock, o).chance({1, 3, 4, 3}, {2, +1}), 6.0 / 11, 1e-12);
  // Measured rows set the drag chance: 4 entries of plate 1's row, one drag, beside the prior.
  lock.SetEffect(1, {1, 0, 1, 0});
  EXPECT_NEAR(dragChance(lock, o), 3.0 / 9, 1e-12);
  lock.SetEffect(3, {0, 0, 1, 0});
  EXPECT_NEAR(dragChance(lock, o), 3.0 / 12, 1e-12);
  // A measured row gives certainty either way.
  EXPECT_NEAR(Risks(lock, o).chance({1, 3, 5, 3}, {1, +1}), 1, 1e-12);
  EXPECT_NEAR(Risks(lock, o).chance({2, 3, 4, 3}, {1, +1}), 0, 1e-12);
}

// ---- the search for a safer state ----

TEST(SaferWay, MeasuredMovesLeadToASafeProbe) {
  // Plates 1 and 3 on their ends, only plate 3's row known: 3 -1 takes plate 3 off its end, and
  // from there plate 2 risks only plate 1.
  const Options o = range(3);
  knowledge::Lock lock = emptyLock({1, 3, 5});
  lock.SetEffect(3, {0, 0, 1});
  lock.SetEffect(1, {1, 0, 0});
  const Risks risks(lock, o);
  auto way = saferWay(risks, {1, 3, 5}, o, 0, {}, {2}, false);
  ASSERT_TRUE(way);
  EXPECT_FALSE(way->reset);
  // 1 +1 and 3 -1 free both ends in two moves, where the probe risks nothing.
  EXPECT_EQ(way->moves, (std::vector<Move>{{1, +1}, {3, -1}}));
  EXPECT_NEAR(way->probe.risk, 0, 1e-12);
  EXPECT_NEAR(way->price, 2, 1e-9);
}

TEST(SaferWay, StaysWhenTheProbeHereIsSafeEnough) {
  const Options o = range(3);
  knowledge::Lock lock = emptyLock({2, 3, 4});
  lock.SetEffect(1, {1, 0, 0});
  auto way = saferWay(Risks(lock, o), {2, 3, 4}, o, 0, {}, {2, 3}, true);
  ASSERT_TRUE(way);
  EXPECT_TRUE(way->moves.empty());
  EXPECT_FALSE(way->reset);
}

TEST(SaferWay, ResetsWhenTheStartIsSafer) {
  // Five other plates on their ends here, and the one measured move frees only one of them; at
  // the start none stands on an end, which outweighs the reset's price.
  const Options o = range(6, 1, 9);
  knowledge::Lock lock = emptyLock({5, 5, 5, 5, 5, 5});
  lock.SetEffect(1, {1, 0, 0, 0, 0, 0});
  const Risks risks(lock, o);
  const std::vector<int> here{1, 1, 9, 9, 9, 9};
  auto way = saferWay(risks, here, o, 0, {}, {2, 3, 4, 5, 6}, true);
  ASSERT_TRUE(way);
  EXPECT_TRUE(way->reset);
  EXPECT_TRUE(way->moves.empty());
  EXPECT_NEAR(way->price, resetPrice, 1e-9);
  auto without = saferWay(risks, here, o, 0, {}, {2, 3, 4, 5, 6}, false);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->reset);
  EXPECT_EQ(without->moves, (std::vector<Move>{{1, +1}})) << "no reset allowed: the measured move off the end";
}

}  // namespace
}  // namespace tessaro::learning
