/*
 * Feeds the same pushes and pops to the solver's cost queue and to a simple binary heap, and
 * requires each pop to agree in cost and ref. Refs number the pushes, so they also pin down the
 * order among equal costs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "solver/queue.hpp"

namespace tessaro::solver {
namespace {

// The heap as a textbook has it, with swaps.
struct TextbookHeap {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> h;  // cost, ref

  void push(std::uint32_t cost, std::uint32_t ref) {
    h.emplace_back(cost, ref);
    for (std::size_t j = h.size() - 1; j > 0;) {
      const std::size_t i = (j - 1) / 2;
      // An entry that only equals its parent stays below it; a non-strict comparison would change
      // the tie order.
      if (!(h[j].first < h[i].first)) break;
      std::swap(h[i], h[j]);
      j = i;
    }
  }
  std::pair<std::uint32_t, std::uint32_t> pop() {
    // Needs a non-empty heap. The top is parked at h[n], outside the n entries that are sifted.
    const std::size_t n = h.size() - 1;
    std::swap(h[0], h[n]);
    for (std::size_t i = 0;;) {
      std::size_t j = 2 * i + 1;
      if (j >= n) break;
      // On a tie the left child moves up.
      if (j + 1 < n && h[j + 1].first < h[j].first) ++j;
      if (!(h[j].first < h[i].first)) break;
      std::swap(h[i], h[j]);
      i = j;
    }
    auto top = h.back();
    h.pop_back();
    return top;
  }
};

TEST(CostQueue, PopsEqualCostsInTheTextbookOrder) {
  // Few distinct costs make ties everywhere; the heap grows well past the size from which
  // pops fetch ahead, then drains.
  std::mt19937 rng(5);
  CostQueue<std::uint32_t> queue;
  TextbookHeap book;
  std::uint32_t ref = 0;
  std::size_t compared = 0;
  for (int phase = 0; phase < 3; ++phase) {
    // Phases 0 and 1 grow the heap by two entries a step, to 240000; phase 2 only pops.
    const int pushesPerPop = phase == 2 ? 0 : 3;
    for (int step = 0; step < 60000 || (phase == 2 && !book.h.empty()); ++step) {
      for (int k = 0; k < pushesPerPop; ++k) {
        const std::uint32_t cost = 100 + rng() % 24;
        queue.push(cost, ref);
        book.push(cost, ref);
        ++ref;
      }
      if (book.h.empty()) break;
      const auto want = book.pop();
      const auto got = queue.pop();
      ASSERT_EQ(got.cost, want.first) << "pop " << compared;
      ASSERT_EQ(got.ref, want.second) << "pop " << compared;
      ++compared;
    }
  }
  EXPECT_TRUE(queue.empty());
  EXPECT_GT(ref, 100000u);
}

}  // namespace
}  // namespace tessaro::solver
