/*
 * Pins down the solver's contract: which validation error comes first, which plan is chosen among
 * several, and what that plan costs. Most tests build a small Model, pass it to Solve, and compare
 * the plan's text from Sequence and its cost from replayCost with values worked out by hand.
 * Plates are numbered from 1 in moves and messages, while the matrix rows and the start vector are
 * indexed from 0. The last tests call the label, move, penalty and key helpers directly, without a
 * search.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "plan_check.hpp"
#include "solver/search.hpp"
#include "solver/solver.hpp"

namespace tessaro::solver {
namespace {

using testing::replayCost;

// With this matrix a move shifts its own plate by one hole and drags no other.
std::vector<std::vector<int>> identity(int n) {
  std::vector<std::vector<int>> rows(n, std::vector<int>(n, 0));
  for (int i = 0; i < n; ++i) rows[i][i] = 1;
  return rows;
}

// Plate 1 needs one step right (2 to 3), plate 2 one step left (4 to 3), and plate 3 is on target,
// so the shortest plan has two moves and only their order is open. A cursor of 0 means the
// selection is not known, and the first move is then charged no travel.
Model threePlates(int cursor) {
  return Model{.Min = 1, .Max = 5, .Target = 3, .Start = {2, 4, 3}, .Effects = identity(3), .StartCursor = cursor};
}

// A plan where an error was expected becomes a placeholder text, so the comparison fails readably
// and error() is not called on a success.
std::string errorText(const Result<std::vector<Move>>& r) { return r ? std::string("<plan>") : r.error().message(); }

TEST(Validate, ReportsTheFirstBrokenRule) {
  const auto good = threePlates(0);
  struct Case {
    const char* name;
    Model model;
    const char* want;
  };
  // Each case changes its own copy of the good model, so no fault leaks into the next case.
  auto with = [&](auto change) {
    Model m = good;
    change(m);
    return m;
  };
  // Cases with two faults fix the order of the checks. For example, a 2 in row 1 is reported
  // although row 2 is too short, so the rows are checked one after the other and not all lengths
  // first. Within a row the length comes first: {5, 1, 0, 0} is reported for its 4 columns, not
  // for the 5.
  const Case cases[] = {
      {"no plates beats a bad range", with([](Model& m) { m.Start.clear(); m.Min = 9; }), "keine Platten angegeben"},
      {"empty range", with([](Model& m) { m.Max = 1; }), "ungültiger Wertebereich 1..1"},
      {"reversed range beats a bad target", with([](Model& m) { m.Min = 6; m.Target = 0; }),
       "ungültiger Wertebereich 6..5"},
      {"target below", with([](Model& m) { m.Target = 0; }), "Zielwert 0 liegt nicht zwischen 1 und 5"},
      {"target above beats the matrix", with([](Model& m) { m.Target = 6; m.Effects.pop_back(); }),
       "Zielwert 6 liegt nicht zwischen 1 und 5"},
      {"row count", with([](Model& m) { m.Effects.pop_back(); }), "Einflussmatrix hat 2 Zeilen, erwartet 3"},
      {"earlier row's entry beats a later row's length",
       with([](Model& m) { m.Effects[0][1] = 2; m.Effects[1].pop_back(); }),
       "Einfluss von Platte 1 auf 2 ist 2, erlaubt sind -1, 0, 1"},
      {"a row's length before its own entries", with([](Model& m) { m.Effects[1] = {5, 1, 0, 0}; }),
       "Zeile 2 der Einflussmatrix hat 4 Spalten, erwartet 3"},
      {"entries of one row in order", with([](Model& m) { m.Effects[2] = {0, -2, 7}; }),
       "Einfluss von Platte 3 auf 2 ist -2, erlaubt sind -1, 0, 1"},
      {"matrix before start values", with([](Model& m) { m.Start[0] = 9; m.Effects[2][0] = 3; }),
       "Einfluss von Platte 3 auf 1 ist 3, erlaubt sind -1, 0, 1"},
      {"start values in order", with([](Model& m) { m.Start = {3, 9, 0}; }),
       "Startwert von Platte 2 ist 9, erlaubt ist 1..5"},
  };
  for (const auto& c : cases) {
    const auto st = Validate(c.model);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
    // Solve hands the validation error back unchanged.
    EXPECT_EQ(errorText(Solve(c.model)), c.want) << c.name;
  }
}

TEST(Validate, IgnoresCursorAndAllowedAndAcceptsEnds) {
  // Cursor 99 and the allowed plates -4, 0 and 17 match no plate, yet the model counts as valid.
  // Start values equal to Min and Max are inside the range.
  Model m = threePlates(99);
  m.Allowed = {-4, 0, 17};
  m.Start = {1, 5, 3};
  EXPECT_TRUE(Validate(m));
}

TEST(Solve, StartOnTargetGivesEmptyPlanUnlessInvalid) {
  Model m = threePlates(2);
  m.Start = {3, 3, 3};
  const auto plan = Solve(m);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_TRUE(plan->empty());
  EXPECT_EQ(Sequence(*plan), "");

  // The start is still on target, so this shows that validation comes before the empty plan is
  // returned.
  m.Effects[1][2] = 4;
  EXPECT_EQ(errorText(Solve(m)), "Einfluss von Platte 2 auf 3 ist 4, erlaubt sind -1, 0, 1");
}

TEST(Solve, EqualCostsAreDecidedByTheQueueAndTravelCounts) {
  struct Case {
    int cursor;
    const char* want;
    std::vector<std::vector<int>> states;
    int cost;
  };
  const Case cases[] = {
      // 1R, 2L and 2L, 1R cost the same without a known cursor; the queue's order picks 1R first.
      {0, "1R, 2L", {{3, 4, 3}, {3, 3, 3}}, 2 * moveCost + stepCost},
      // From plate 3 the selection travels 1 + 1 plates against 2 + 1.
      {3, "2L, 1R", {{2, 3, 3}, {3, 3, 3}}, 2 * moveCost + 2 * stepCost},
  };
  for (const auto& c : cases) {
    const Model m = threePlates(c.cursor);
    const auto plan = Solve(m);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(Sequence(*plan), c.want) << "cursor " << c.cursor;
    // The sizes must agree before the loop below indexes the plan by the expected states.
    ASSERT_EQ(plan->size(), c.states.size());
    for (std::size_t i = 0; i < c.states.size(); ++i) EXPECT_EQ((*plan)[i].State, c.states[i]);
    EXPECT_EQ(replayCost(m, *plan), c.cost);
  }
}

TEST(Solve, TheSelectionsWalkCostsWhatItsKeysTake) {
  // Keys of the plan: its moves and every plate the selection passes on the way.
  const auto keys = [](const Model& m, const std::vector<Move>& plan) {
    int count = 0;
    // The cursor moves on only after the distance to it was counted. From plate 4, 5L then 1R
    // takes (1+1) + (1+4) = 7 keys, and 1R then 5L takes (1+3) + (1+4) = 9. The formula needs a
    // real start plate: from 0 it would count travel that the solver does not charge.
    for (int cursor = m.StartCursor; const Move& mv : plan) count += 1 + std::abs(mv.Plate - cursor), cursor = mv.Plate;
    return count;
  };
  struct Case {
    const char* what;
    Model model;
    const char* want;
    std::vector<Move> longer;  // an edge-safe plan that types more keys
  };
  const std::vector<std::vector<int>> identity5{
      {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}};
  const Case cases[] = {
      {"equal moves: the shorter walk goes first",
       {.Min = 1, .Max = 5, .Target = 3, .Start = {2, 3, 3, 3, 4}, .Effects = identity5, .StartCursor = 4},
       "5L, 1R",
       {{1, 1, {3, 3, 3, 3, 4}}, {5, -1, {3, 3, 3, 3, 3}}}},
      {"a move more beats a walk over four plates",
       {.Min = 1,
        .Max = 5,
        .Target = 3,
        .Start = {3, 3, 3, 2, 3, 2},
        .Effects = {{1, -1, 0, 0, 0, 0},
                    {0, 1, 1, 1, 0, 0},
                    {0, 1, 1, 0, 0, -1},
                    {0, 0, 0, 1, 0, 0},
                    {0, -1, 1, 0, 1, 0},
                    {0, 0, 0, 1, 0, 1}},
        .StartCursor = 2},
       "2R, 3L",
       {{6, 1, {3, 3, 3, 3, 3, 3}}}},
  };
  for (const Case& c : cases) {
    const auto plan = Solve(c.model);
    ASSERT_TRUE(plan) << c.what << ": " << plan.error().message();
    EXPECT_EQ(Sequence(*plan), c.want) << c.what;
    EXPECT_LT(replayCost(c.model, *plan), replayCost(c.model, c.longer)) << c.what;
    EXPECT_LT(keys(c.model, *plan), keys(c.model, c.longer)) << c.what;
  }
}

TEST(Solve, NoEdgeSafeMoveMeansNoSolution) {
  // Both rows shift both plates the same way: right gives {2, 4}, past Max, and left gives {0, 2},
  // below Min. The search therefore ends at the start state.
  const Model m{.Min = 1, .Max = 3, .Target = 2, .Start = {1, 3}, .Effects = {{1, 1}, {1, 1}}};
  EXPECT_EQ(errorText(Solve(m)), "keine randsichere Lösung gefunden");
}

TEST(Solve, EndHolesMakeALongerPlanCheaper) {
  const Model m{.Min = 1, .Max = 4, .Target = 2, .Start = {1, 1, 3}, .Effects = {{1, 0, 0}, {1, 1, 0}, {1, -1, 1}}};
  const auto plan = Solve(m);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(Sequence(*plan), "2R, 1R, 3L, 1R, 2L");
  // The states run {2,2,3}, {3,2,3}, {2,3,2}, {3,3,2}, {2,2,2} and touch neither 1 nor 4. The
  // travel is 1+2+2+1 = 6 plates. The start has two plates on hole 1, but only states reached by a
  // move are charged.
  EXPECT_EQ(replayCost(m, *plan), 5 * moveCost + 6 * stepCost);

  // Three moves suffice, but the first two leave plate 2 on its end hole.
  const std::vector<Move> shorter{{1, 1, {2, 1, 3}}, {1, 1, {3, 1, 3}}, {3, -1, {2, 2, 2}}};
  EXPECT_EQ(replayCost(m, shorter), 3 * moveCost + 2 * stepCost + 2 * randCost);
}

TEST(Solve, EndHolesAreAllowedButCost) {
  // The target on Min: the plan ends with a plate on the end hole.
  const Model m{.Min = 1, .Max = 3, .Target = 1, .Start = {2}, .Effects = {{1}}};
  const auto plan = Solve(m);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(Sequence(*plan), "1L");
  // The penalty also applies to the last state, even though it is the target.
  EXPECT_EQ(replayCost(m, *plan), moveCost + randCost);
}

TEST(Solve, AllowedRestrictsThePlates) {
  Model m = threePlates(0);
  // A list that names no real plate forbids every move; it does not fall back to allowing all
  // plates.
  m.Allowed = {0, 4, -1};  // no plate of this lock
  EXPECT_EQ(errorText(Solve(m)), "keine randsichere Lösung gefunden");
  m.Start = {3, 3, 3};
  auto plan = Solve(m);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->empty());

  m = threePlates(0);
  // Unknown and repeated numbers do no harm; plate 2 is the only one left to move.
  m.Allowed = {2, 9, 2};
  EXPECT_EQ(errorText(Solve(m)), "keine randsichere Lösung gefunden");  // plate 1 must move
  m.Start = {3, 5, 3};
  plan = Solve(m);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(Sequence(*plan), "2L, 2L");
}

TEST(Solve, CursorBeyondThePlatesStillCountsTravel) {
  // An out-of-range cursor is not validated; a cursor above the plates costs travel as given,
  // a huge one pushes costs past 32 bits.
  struct Case {
    int cursor;
    std::int64_t cost;
  };
  // Plates 1 and 2 are neighbours, so the second move costs one step in either order. The cursor
  // affects only the first move, and from above the plates the nearer plate 2 goes first: cursor 5
  // travels 3 plates.
  const std::int64_t secondMove = moveCost + stepCost;
  const Case cases[] = {{-7, moveCost + secondMove},
                        {5, moveCost + stepCost * 3 + secondMove},
                        {INT_MAX, moveCost + stepCost * (std::int64_t{INT_MAX} - 2) + secondMove}};
  for (const auto& c : cases) {
    const Model m = threePlates(c.cursor);
    SolveStats stats;
    // Called instead of Solve because the test also needs the statistics.
    const auto plan = solveWith(m, Context::background(), Limits{}, KeyWidth::automatic, &stats);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(replayCost(m, *plan), c.cost) << "cursor " << c.cursor;
    // Only the huge cursor may switch the search to wide costs.
    EXPECT_EQ(stats.wideCosts, c.cursor == INT_MAX);
  }
}

TEST(Labels, NameThePlateAndTheDirection) {
  EXPECT_EQ(Label(Move{3, 1, {}}), "3R");
  EXPECT_EQ(Label(Move{12, -1, {}}), "12L");
  // Direction 0 is labelled like a move to the left.
  EXPECT_EQ(Label(Move{4, 0, {}}), "4L");
  EXPECT_EQ(Sequence({Move{1, 1, {}}, Move{2, -1, {}}}), "1R, 2L");
  EXPECT_EQ(Sequence({}), "");
}

TEST(Helpers, ApplyPenaltyAndKey) {
  const std::vector<std::vector<int>> rows{{1, 1, 0}, {0, 1, -1}, {0, 0, 1}};
  EXPECT_EQ(Apply({1, 2, 3}, rows, 1, 1, 1, 3), std::optional<std::vector<int>>({2, 3, 3}));
  EXPECT_EQ(Apply({1, 3, 3}, rows, 1, 1, 1, 3), std::nullopt);  // plate 2 dragged past Max
  EXPECT_EQ(Apply({1, 2, 1}, rows, 2, 1, 1, 3), std::nullopt);  // plate 3 pushed below Min
  // Direction -1 flips the sign of the whole row: {0, 1, -1} acts as {0, -1, 1}, so {1, 2, 2}
  // becomes {1, 1, 3}. Landing exactly on Min or Max is allowed.
  EXPECT_EQ(Apply({1, 2, 2}, rows, 2, -1, 1, 3), std::optional<std::vector<int>>({1, 1, 3}));
  // There are only three rows, so plate 4 yields no state.
  EXPECT_EQ(Apply({1, 2, 2}, rows, 4, 1, 1, 3), std::nullopt);

  const Model m{.Min = 1, .Max = 5};
  // Holes 1 and 5 count as ends, and so do 0 and 6 beyond them; only the 3 is free of charge.
  EXPECT_EQ(edgePenalty({1, 3, 5, 0, 6}, m), 4 * randCost);
  EXPECT_EQ(edgePenalty({2, 4}, m), 0);
  EXPECT_EQ(stateKey({3, 5, 1}), "3,5,1");
  EXPECT_EQ(stateKey({12, -1}), "12,-1");
  // The comma keeps the keys distinct: without it both states would read 123.
  EXPECT_NE(stateKey({1, 23}), stateKey({12, 3}));
}

}  // namespace
}  // namespace tessaro::solver
