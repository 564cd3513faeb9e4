// Probe choice, stuck plates, edge relief and the way out of a dead end.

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
      // Two plates on an end: 1 +1 and 3 -1 both score 10099; the earlier wins.
      {"EarlierOfTwoEqual", {1, 3, 5}, 2, {}, {}, {1, 2, 3}, Move{1, +1}},
      // A refusal one way makes the other way promising.
      {"OppositeOfBlocked", {1, 3, 5}, 2, {{2, +1}}, {}, {1, 2, 3}, Move{2, -1}},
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
    knowledge::Lock lock = emptyLock();
    for (const Move& m : tc.blocked) lock.AddBlocked(m, tc.positions);
    auto got = chooseProbeAmong(lock, tc.positions, range(3), tc.selected, tc.barred, tc.candidates);
    EXPECT_EQ(show(got), show(tc.want)) << tc.name;
  }
}

TEST(ChooseProbeAmong, BlockedElsewhereDoesNotCount) {
  knowledge::Lock lock = emptyLock();
  lock.AddBlocked({2, +1}, {1, 3, 4});  // another state
  auto got = chooseProbeAmong(lock, {1, 3, 5}, range(3), 2, {}, {1, 2, 3});
  EXPECT_EQ(show(got), show(Move{1, +1}));
}

TEST(StuckPlates, RowOrBlockedAwayMove) {
  const Options o = range(3);
  knowledge::Lock lock = emptyLock();
  EXPECT_TRUE(stuckPlates(lock, {1, 3, 5}, o).empty()) << "no row and nothing blocked";
  lock.SetEffect(3, {0, 0, 1});
  lock.AddBlocked({1, +1}, {1, 3, 5});
  EXPECT_EQ(stuckPlates(lock, {1, 3, 5}, o), (std::vector<int>{1, 3}));
  // Blocked towards the end it stands on says nothing about leaving it.
  knowledge::Lock other = emptyLock();
  other.AddBlocked({1, -1}, {1, 3, 5});
  EXPECT_TRUE(stuckPlates(other, {1, 3, 5}, o).empty());
  // A row of any length counts as stored.
  knowledge::Lock shortRow = emptyLock();
  shortRow.SetEffect(1, {1});
  EXPECT_EQ(stuckPlates(shortRow, {1, 3, 3}, o), (std::vector<int>{1}));
  EXPECT_TRUE(stuckPlates(shortRow, {2, 3, 3}, o).empty()) << "not on an end";
}

TEST(ClearEdge, TakesTheKnownSafeMoveThatFreesAPlate) {
  const Options o = range(3);
  knowledge::Lock lock = emptyLock({2, 3, 5});
  lock.SetEffect(3, {0, 0, 1});
  EXPECT_EQ(show(clearEdge(lock, {2, 3, 5}, o)), show(Move{3, -1}));
  // The same move refused once in this state is not offered again.
  lock.AddBlocked({3, -1}, {2, 3, 5});
  EXPECT_EQ(show(clearEdge(lock, {2, 3, 5}, o)), "keiner");
}

TEST(ClearEdge, NothingStuckOrNothingKnown) {
  const Options o = range(3);
  knowledge::Lock lock = emptyLock({2, 3, 4});
  lock.SetEffect(3, {0, 0, 1});
  EXPECT_EQ(show(clearEdge(lock, {2, 3, 4}, o)), "keiner") << "no plate stuck";
  // Plate 1 stuck by a refusal, but no row is known that could move it: unmeasured rows are never guessed.
  knowledge::Lock unknown = emptyLock({1, 3, 4});
  unknown.AddBlocked({1, +1}, {1, 3, 4});
  EXPECT_EQ(show(clearEdge(unknown, {1, 3, 4}, o)), "keiner");
}

TEST(ClearEdge, MustLeaveFewerStuckPlates) {
  const Options o = range(3);
  // Plate 1's moves leave plate 3 stuck or put plate 1, which has a row, on its end as well;
  // plate 3 cannot go up, and its way down was refused here.
  knowledge::Lock lock = emptyLock({2, 3, 5});
  lock.SetEffect(1, {1, 0, 0});
  lock.SetEffect(3, {-1, 0, 1});
  lock.AddBlocked({3, -1}, {2, 3, 5});
  EXPECT_EQ(show(clearEdge(lock, {2, 3, 5}, o)), "keiner");
  // Plate 3's -1 drags plate 1 onto its end, but plate 1 has no row and no refusal there, so it
  // is not stuck: one stuck plate fewer.
  knowledge::Lock better = emptyLock({2, 3, 5});
  better.SetEffect(3, {1, 0, 1});
  EXPECT_EQ(show(clearEdge(better, {2, 3, 5}, o)), show(Move{3, -1}));
}

TEST(ClearEdge, UnsafePredictionsAreSkipped) {
  const Options o = range(3);
  knowledge::Lock lock = emptyLock({1, 3, 5});
  lock.SetEffect(1, {1, 0, 1});  // +1 pushes plate 3 past its end, -1 plate 1 past its own
  lock.SetEffect(3, {0, 0, 1});
  EXPECT_EQ(show(clearEdge(lock, {1, 3, 5}, o)), show(Move{3, -1}));
}

TEST(ChooseKnownMove, Table) {
  const Options o = range(3);
  knowledge::Lock lock = emptyLock({2, 3, 4});
  lock.SetEffect(2, {0, 1, -1});
  lock.SetEffect(3, {0, 0, 1});
  lock.SetEffect(1, {1});  // not one entry per plate: never used
  const std::vector<int> at{2, 3, 4};
  EXPECT_EQ(show(chooseKnownMove(lock, at, o, {})), show(Move{2, +1}));
  EXPECT_EQ(show(chooseKnownMove(lock, at, o, {{2, 4, 3}})), show(Move{2, -1}));
  EXPECT_EQ(show(chooseKnownMove(lock, at, o, {{2, 4, 3}, {2, 2, 5}})), show(Move{3, +1}));
  EXPECT_EQ(show(chooseKnownMove(lock, at, o, {{2, 4, 3}, {2, 2, 5}, {2, 3, 5}})), show(Move{3, -1}));
  EXPECT_EQ(show(chooseKnownMove(lock, at, o, {{2, 4, 3}, {2, 2, 5}, {2, 3, 5}, {2, 3, 3}})), "keiner");
  // Moves that would leave the range are skipped.
  EXPECT_EQ(show(chooseKnownMove(lock, {2, 3, 5}, o, {{2, 4, 4}})), show(Move{3, -1}));
  EXPECT_EQ(show(chooseKnownMove(emptyLock(), at, o, {})), "keiner") << "nothing measured";
}

}  // namespace
}  // namespace tessaro::learning
