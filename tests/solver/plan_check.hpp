#pragma once
// Replays a plan on its model: every move must follow from the previous state by the model's
// rules, stay within Min..Max, and the last must stand on the target. Gives the plan's cost.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "solver/solver.hpp"

namespace tessaro::solver::testing {

inline std::int64_t replayCost(const Model& m, const std::vector<Move>& plan) {
  std::vector<int> state = m.Start;
  std::int64_t cursor = m.StartCursor;
  std::int64_t cost = 0;
  for (const auto& mv : plan) {
    std::vector<int> next(state);
    for (std::size_t i = 0; i < next.size(); ++i) {
      next[i] += mv.Dir * m.Effects[mv.Plate - 1][i];
      EXPECT_GE(next[i], m.Min) << "move " << mv.Plate << " leaves the row";
      EXPECT_LE(next[i], m.Max) << "move " << mv.Plate << " leaves the row";
    }
    EXPECT_EQ(mv.State, next);
    int ends = 0;
    for (int v : next) ends += (v == m.Min || v == m.Max) ? 1 : 0;
    cost += moveCost + (cursor >= 1 ? stepCost * std::llabs(mv.Plate - cursor) : 0) + randCost * ends;
    cursor = mv.Plate;
    state = next;
  }
  EXPECT_EQ(state, std::vector<int>(state.size(), m.Target));
  return cost;
}

}  // namespace tessaro::solver::testing
