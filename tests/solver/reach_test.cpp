#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <vector>

#include "solver/solver.hpp"

namespace tessaro::solver {
namespace {

Model pairLock(std::vector<int> start) {
  return Model{.Min = 1, .Max = 3, .Target = 2, .Start = std::move(start), .Effects = {{1, 1}, {1, 1}}};
}

TEST(Reachable, DraggedPairCannotReachTheMiddle) {
  const Model m = pairLock({1, 2});  // only (1, 2) and (2, 3)
  EXPECT_FALSE(Reachable(m));
  // Plate 1: its first entry set to 0 helps (by way of (1, 1)); so does plate 2's.
  EXPECT_EQ(Suspects(m), (std::vector<int>{1, 2}));
  EXPECT_EQ(m.Effects, (std::vector<std::vector<int>>{{1, 1}, {1, 1}}));
}

TEST(Reachable, StartOnTargetIsReachedWhateverTheMatrix) {
  Model m = pairLock({2, 2});
  m.Effects = {{0, 0}, {0, 0}};
  EXPECT_TRUE(Reachable(m));
  m.Effects = {{7, -3}, {2, 9}};
  EXPECT_TRUE(Reachable(m));
}

TEST(Reachable, ZeroRowMakesAPlateImmovable) {
  Model m{.Min = 1, .Max = 5, .Target = 3, .Start = {2, 4}, .Effects = {{1, 0}, {0, 0}}};
  EXPECT_FALSE(Reachable(m));
  m.Start = {5, 3};
  EXPECT_TRUE(Reachable(m));
}

TEST(Reachable, IgnoresAllowedWhereSolveHonoursIt) {
  Model m{.Min = 1, .Max = 5, .Target = 3, .Start = {2, 4}, .Effects = {{1, 0}, {0, 1}}, .Allowed = {9}};
  EXPECT_TRUE(Reachable(m));
  const auto plan = Solve(m);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "keine randsichere Lösung gefunden");
}

TEST(Suspects, ReachableLockListsEveryRowWithAHarmlessChange) {
  const Model m{.Min = 1, .Max = 3, .Target = 2, .Start = {1, 3, 2}, .Effects = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  ASSERT_TRUE(Reachable(m));
  EXPECT_EQ(Suspects(m), (std::vector<int>{1, 2, 3}));
}

TEST(Suspects, OnlyRowsThatCanExplainTheLock) {
  // Plate 2 never moves and stands off target; plate 1's row only moves plate 1, so no single
  // change of row 1 helps, while row 2 becomes useful with its own entry set.
  const Model m{.Min = 1, .Max = 5, .Target = 3, .Start = {3, 1}, .Effects = {{1, 0}, {0, 0}}};
  ASSERT_FALSE(Reachable(m));
  EXPECT_EQ(Suspects(m), (std::vector<int>{2}));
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
    ASSERT_EQ(Reachable(m), want) << "lock " << i;
  }
  EXPECT_GT(reachable, 50);
  EXPECT_GT(unreachable, 50);
}

}  // namespace
}  // namespace tessaro::solver
