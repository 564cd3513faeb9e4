#pragma once
// The search's queue. Which of several equally cheap items comes out first decides between
// equally cheap plans, so the exact sift rules matter.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro::solver {

// Min-heap over cost alone in the usual array layout. A push rises while strictly cheaper
// than its parent; a pop moves the last item to the root and lets it sink towards the cheaper
// child (the right one only when strictly cheaper) while that child is strictly cheaper.
template <typename C>
class CostQueue {
  static constexpr std::size_t prefetchFrom = std::size_t{1} << 15;

 public:
  struct Item {
    C cost;
    std::uint32_t ref;
  };

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return items_.capacity() * sizeof(Item); }
  std::vector<Item>& items() { return items_; }

  void push(C cost, std::uint32_t ref) {
    std::size_t j = items_.size();
    items_.push_back(Item{cost, ref});
    Item* a = items_.data();
    while (j > 0) {
      const std::size_t parent = (j - 1) / 2;
      if (!(cost < a[parent].cost)) break;
      a[j] = a[parent];
      j = parent;
    }
    a[j] = Item{cost, ref};
  }

  const Item& top() const { return items_[0]; }

  // Implemented the cheaper way round with the same result: the hole left at the root goes
  // down along the cheaper children to the bottom, and the last item then rises from there
  // while its parent is not cheaper. The children on that path only get dearer, so the items
  // that end up moved up are exactly those strictly cheaper than the last item.
  Item pop() {
    Item* a = items_.data();
    const Item top = a[0];
    const Item last = a[items_.size() - 1];
    items_.pop_back();
    const std::size_t n = items_.size();
    if (n == 0) return top;
    std::size_t i = 0;
    if (n >= prefetchFrom) {
      // In a heap beyond the caches, fetch three levels ahead.
      for (std::size_t ahead = 7; ahead < n; ahead = 8 * i + 7) {
        __builtin_prefetch(a + ahead);
        __builtin_prefetch(a + ahead + 7);
        std::size_t j = 2 * i + 1;
        j += a[j + 1].cost < a[j].cost;  // j + 1 < n: the node has grandchildren
        a[i] = a[j];
        i = j;
      }
    }
    for (std::size_t j = 2 * i + 1; j + 1 < n; j = 2 * i + 1) {
      j += a[j + 1].cost < a[j].cost;
      a[i] = a[j];
      i = j;
    }
    if (const std::size_t j = 2 * i + 1; j < n) {  // a left child only
      a[i] = a[j];
      i = j;
    }
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (a[parent].cost < last.cost) break;
      a[i] = a[parent];
      i = parent;
    }
    a[i] = last;
    return top;
  }

 private:
  std::vector<Item> items_;
};

}  // namespace tessaro::solver
