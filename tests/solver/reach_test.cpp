#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <vector>

#include "solver/search.hpp"
#include "solver/solver.hpp"
#include "walled_off.hpp"

namespace tessaro::solver {
namespace {

Model pairLock(std::vector<int> start) {
  return Model{.Min = 1, .Max = 3, .Target = 2, .Start = std::move(start), .Effects = {{1, 1}, {1, 1}}};
}

TEST(Reachable, DraggedPairCannotReachTheMiddle) {
  const Model m = pairLock({1, 2});  // only (1, 2) and (2, 3)
  EXPECT_FALSE(Reachable(m).value());
  // Plate 1: its first entry set to 0 helps (by way of (1, 1)); so does plate 2's.
  EXPECT_EQ(Suspects(m).value(), (std::vector<int>{1, 2}));
  EXPECT_EQ(m.Effects, (std::vector<std::vector<int>>{{1, 1}, {1, 1}}));
}

TEST(Reachable, StartOnTargetIsReachedWhateverTheMatrix) {
  Model m = pairLock({2, 2});
  m.Effects = {{0, 0}, {0, 0}};
  EXPECT_TRUE(Reachable(m).value());
  m.Effects = {{7, -3}, {2, 9}};
  EXPECT_TRUE(Reachable(m).value());
}

TEST(Reachable, ZeroRowMakesAPlateImmovable) {
  Model m{.Min = 1, .Max = 5, .Target = 3, .Start = {2, 4}, .Effects = {{1, 0}, {0, 0}}};
  EXPECT_FALSE(Reachable(m).value());
  m.Start = {5, 3};
  EXPECT_TRUE(Reachable(m).value());
}

TEST(Reachable, IgnoresAllowedWhereSolveHonoursIt) {
  Model m{.Min = 1, .Max = 5, .Target = 3, .Start = {2, 4}, .Effects = {{1, 0}, {0, 1}}, .Allowed = {9}};
  EXPECT_TRUE(Reachable(m).value());
  const auto plan = Solve(m);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "keine randsichere Lösung gefunden");
}

TEST(Suspects, ReachableLockListsEveryRowWithAHarmlessChange) {
  const Model m{.Min = 1, .Max = 3, .Target = 2, .Start = {1, 3, 2}, .Effects = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  ASSERT_TRUE(Reachable(m).value());
  EXPECT_EQ(Suspects(m).value(), (std::vector<int>{1, 2, 3}));
}

TEST(Suspects, OnlyRowsThatCanExplainTheLock) {
  // Plate 2 never moves and stands off target; plate 1's row only moves plate 1, so no single
  // change of row 1 helps, while row 2 becomes useful with its own entry set.
  const Model m{.Min = 1, .Max = 5, .Target = 3, .Start = {3, 1}, .Effects = {{1, 0}, {0, 0}}};
  ASSERT_FALSE(Reachable(m).value());
  EXPECT_EQ(Suspects(m).value(), (std::vector<int>{2}));
}

// A breadth-first search written out plainly, for comparison on random locks.
bool plainReachable(const Model& m) {
  const std::vector<int> goal(m.Start.size(), m.Target);
  std::set<std::vector<int>> seen{m.Start};
  std::deque<std::vector<int>> queue{m.Start};
  while (!queue.empty()) {
    auto s = queue.front();
    queue.pop_front();
    if (s == goal) return true;
    for (std::size_t p = 0; p < s.size(); ++p) {
      for (int dir : {1, -1}) {
        auto next = s;
        bool ok = true;
        for (std::size_t i = 0; i < s.size(); ++i) {
          next[i] += dir * m.Effects[p][i];
          ok = ok && next[i] >= m.Min && next[i] <= m.Max;
        }
        if (ok && seen.insert(next).second) queue.push_back(next);
      }
    }
  }
  return false;
}

TEST(Reachable, AgreesWithAPlainSearch) {
  std::mt19937 rng(99);
  auto upTo = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
  int reachable = 0, unreachable = 0;
  for (int i = 0; i < 300; ++i) {
    Model m;
    const int kind = upTo(10);
    if (kind == 0) {
      // 1041 positions (11 bits) on 6 plates need more than 64 bits; one movable plate keeps
      // the reachable states on a line.
      const int n = 6;
      m.Min = -520;
      m.Max = 520;
      m.Target = upTo(3) - 1;
      m.Effects.assign(n, std::vector<int>(n, 0));
      for (auto& e : m.Effects[0]) e = upTo(3) - 1;
      m.Effects[0][0] = 1;
      m.Start.assign(n, m.Target);
      for (auto& v : m.Start) v += upTo(4) == 0 ? upTo(3) - 1 : 0;
      m.Start[0] = m.Target + upTo(41) - 20;
    } else {
      // Small locks; entries of 2 (kind 1) leave the packed path altogether.
      const int n = 1 + upTo(4);
      m.Min = 1;
      m.Max = 2 + upTo(5);
      m.Target = m.Min + upTo(m.Max - m.Min + 1);
      m.Effects.assign(n, std::vector<int>(n, 0));
      for (auto& row : m.Effects)
        for (auto& e : row) e = upTo(3) - 1 + (kind == 1 && upTo(5) == 0 ? 2 : 0);
      m.Start.resize(n);
      for (auto& v : m.Start) v = m.Min + upTo(m.Max - m.Min + 1);
    }
    const bool want = plainReachable(m);
    (want ? reachable : unreachable)++;
    ASSERT_EQ(Reachable(m).value(), want) << "lock " << i;
  }
  EXPECT_GT(reachable, 50);
  EXPECT_GT(unreachable, 50);
}

// Locks with thousands of states, dragging rows and repeated ones: the search from both ends
// must agree with the plain one, whether the rows' combinations rule the target out at once
// or the box walls it off.
TEST(Reachable, LargerLocksAgreeWithAPlainSearch) {
  std::mt19937 rng(2718);
  auto upTo = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
  int reachable = 0, byLattice = 0, bySearch = 0;
  for (int i = 0; i < 120; ++i) {
    const int n = 3 + upTo(3);
    // Short rows and many drags wall off parts of the box.
    Model m{.Min = 1, .Max = 2 + upTo(4), .Target = 0, .Start = std::vector<int>(n), .Effects = {}};
    m.Target = 1 + upTo(m.Max);
    m.Effects.assign(n, std::vector<int>(n, 0));
    for (int p = 0; p < n; ++p)
      for (int c = 0; c < n; ++c) m.Effects[p][c] = c == p ? 1 : (upTo(2) == 0 ? upTo(3) - 1 : 0);
    if (upTo(3) == 0) m.Effects[n - 1] = m.Effects[upTo(n - 1)];
    if (upTo(4) == 0) m.Effects[upTo(n)][upTo(n)] = upTo(3) - 1;
    for (auto& v : m.Start) v = 1 + upTo(m.Max);
    const bool want = plainReachable(m);
    ReachStats stats;
    const auto got = reachableWith(m, Context::background(), Limits{}, &stats);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(*got, want) << "lock " << i;
    reachable += want;
    byLattice += !want && stats.lattice;
    bySearch += !want && !stats.lattice;
  }
  EXPECT_GT(reachable, 20);
  EXPECT_GT(byLattice, 10);
  EXPECT_GE(bySearch, 1);
}

// Targets that the rows' combinations allow but the walls of the box shut off: only a search
// that sees a whole side can say no.
TEST(Reachable, WalledOffTargetsNeedTheWholeSmallerSide) {
  for (int n = 3; n <= 6; ++n) {
    for (int holes = 3; holes <= 5; ++holes) {
      const Model m = testing::walledOffTarget(n, holes, 2);
      ReachStats stats;
      const auto got = reachableWith(m, Context::background(), Limits{}, &stats);
      ASSERT_TRUE(got);
      EXPECT_FALSE(*got) << n << " x " << holes;
      EXPECT_EQ(plainReachable(m), false);
      EXPECT_FALSE(stats.lattice) << n << " x " << holes;
      // The target alone on its side, beside one expansion from the start.
      EXPECT_LE(stats.states, static_cast<std::uint64_t>(2 * n + 2));
    }
  }
}

// The design's Suspects, over the plain search.
std::vector<int> plainSuspects(Model m) {
  std::vector<int> out;
  for (std::size_t p = 0; p < m.Effects.size(); ++p) {
    bool explains = false;
    for (std::size_t c = 0; c < m.Effects[p].size() && !explains; ++c) {
      const int old = m.Effects[p][c];
      for (int v : {-1, 0, 1}) {
        if (v == old || explains) continue;
        m.Effects[p][c] = v;
        explains = plainReachable(m);
        m.Effects[p][c] = old;
      }
    }
    if (explains) out.push_back(static_cast<int>(p + 1));
  }
  return out;
}

TEST(Suspects, AgreeWithThePlainSearchOnLocksWithOneWrongEntry) {
  std::mt19937 rng(31337);
  auto upTo = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
  int cases = 0;
  while (cases < 25) {
    const int n = 3 + upTo(2);
    Model m{.Min = 1, .Max = 4, .Target = 2, .Start = std::vector<int>(n, 2), .Effects = {}};
    m.Effects.assign(n, std::vector<int>(n, 0));
    for (int p = 0; p < n; ++p)
      for (int c = 0; c < n; ++c) m.Effects[p][c] = c == p ? 1 : (upTo(3) == 0 ? upTo(3) - 1 : 0);
    for (int k = 0; k < 4 * n; ++k)
      if (auto next = Apply(m.Start, m.Effects, 1 + upTo(n), upTo(2) ? 1 : -1, m.Min, m.Max)) m.Start = *next;
    const int p = upTo(n), c = upTo(n);
    m.Effects[p][c] = m.Effects[p][c] == 0 ? (upTo(2) ? 1 : -1) : 0;
    if (plainReachable(m)) continue;
    ++cases;
    EXPECT_EQ(Suspects(m).value(), plainSuspects(m)) << "case " << cases;
  }
}

TEST(Reachable, EndedContextOrMemoryBudgetGivesAnError) {
  Model m{.Min = 1, .Max = 9, .Target = 5, .Start = {1, 9, 1, 9, 1, 9}, .Effects = {}};
  m.Effects.assign(6, std::vector<int>(6, 0));
  for (int p = 0; p < 6; ++p) m.Effects[p][p] = 1;
  const Context ended = Context::background().withCancel();
  ended.cancel();
  for (const auto& r : {Reachable(m, ended), reachableWith(m, Context::background(), Limits{.memory = 1024}, nullptr)})
    ASSERT_FALSE(r);
  EXPECT_TRUE(isError(Reachable(m, ended).error(), errCanceled));
  EXPECT_TRUE(isError(Suspects(m, ended).error(), errCanceled));
  EXPECT_EQ(reachableWith(m, Context::background(), Limits{.memory = 1024}, nullptr).error().message(),
            "zu wenig Speicher für die Suche nach einem Plan");
  EXPECT_TRUE(Reachable(m).value());
}

}  // namespace
}  // namespace tessaro::solver
