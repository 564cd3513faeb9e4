// Reachability without costs, and the rows that a single wrong entry would explain.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>

#include "solver/packed.hpp"
#include "solver/solver.hpp"

namespace tessaro::solver {
namespace {

// A set of packed states (all ones marks an empty slot; states never use the top bit).
// It keeps its capacity from one search to the next, since Suspects runs many in a row.
template <typename K>
class StateSet {
 public:
  void clear() {
    if (!slots_) {
      capacity_ = std::size_t{1} << 10;
      shift_ = 64 - 10;
      slots_.reset(new K[capacity_]);
    }
    std::memset(static_cast<void*>(slots_.get()), 0xFF, capacity_ * sizeof(K));
    size_ = 0;
  }

  // True when k was not in the set yet.
  bool insert(K k) {
    if (size_ + 1 > capacity_ / 10 * 7) grow();
    std::size_t pos = place(k);
    for (;;) {
      K& s = slots_[pos];
      if (s == ~K(0)) {
        s = k;
        ++size_;
        return true;
      }
      if (s == k) return false;
      pos = (pos + 1) & (capacity_ - 1);
    }
  }

 private:
  std::size_t place(K k) const {
    std::uint64_t x;
    if constexpr (sizeof(K) == 8) {
      x = k;
    } else {
      x = static_cast<std::uint64_t>(k) ^ (static_cast<std::uint64_t>(k >> 64) * 0xC2B2AE3D27D4EB4Full);
    }
    x ^= x >> 32;
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void grow() {
    const std::size_t oldCapacity = capacity_;
    auto old = std::move(slots_);
    capacity_ *= 2;
    --shift_;
    slots_.reset(new K[capacity_]);
    std::memset(static_cast<void*>(slots_.get()), 0xFF, capacity_ * sizeof(K));
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (old[i] == ~K(0)) continue;
      std::size_t pos = place(old[i]);
      while (slots_[pos] != ~K(0)) pos = (pos + 1) & (capacity_ - 1);
      slots_[pos] = old[i];
    }
  }

  std::unique_ptr<K[]> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  int shift_ = 64;
};

template <typename K>
class PackedReach {
 public:
  bool run(const Model& m, int w) {
    const int n = static_cast<int>(m.Start.size());
    const PackedLayout<K> layout(n, w, m.Min, static_cast<std::uint64_t>(std::int64_t{m.Max} - m.Min));
    steps_.clear();
    for (int p = 0; p < n; ++p) {
      const auto& row = m.Effects[p];
      const K delta = layout.delta(row);
      if (delta == 0) continue;  // a zero row leads nowhere new
      for (int dir : {+1, -1}) {
        steps_.push_back(Step{dir > 0 ? delta : K(0) - delta, layout.moved(row, dir, +1), layout.moved(row, dir, -1)});
      }
    }
    const K goal = layout.uniform(m.Target);
    const K start = layout.encode(m.Start);
    seen_.clear();
    seen_.insert(start);
    queue_.assign(1, start);
    for (std::size_t head = 0; head < queue_.size(); ++head) {
      const K s = queue_[head];
      const K atMin = layout.atMin(s);
      const K atMax = layout.atMax(s);
      for (const auto& st : steps_) {
        if (((st.raise & atMax) | (st.lower & atMin)) != 0) continue;
        const K next = s + st.delta;
        if (next == goal) return true;
        if (seen_.insert(next)) queue_.push_back(next);
      }
    }
    return false;
  }

 private:
  struct Step {
    K delta, raise, lower;
  };
  std::vector<Step> steps_;
  StateSet<K> seen_;
  std::vector<K> queue_;
};

// Any model: positions as lists, moves exactly as written (direction times entry, every
// position kept within Min..Max). Entries a short row lacks move nothing.
bool reachableGeneral(const Model& m) {
  const std::size_t n = m.Start.size();
  const std::vector<int> goal(n, m.Target);
  std::unordered_set<std::vector<int>, ListHash> seen{m.Start};
  std::deque<std::vector<int>> queue{m.Start};
  while (!queue.empty()) {
    const std::vector<int> s = std::move(queue.front());
    queue.pop_front();
    if (s == goal) return true;
    for (std::size_t p = 0; p < n && p < m.Effects.size(); ++p) {
      for (int dir : {+1, -1}) {
        std::vector<int> next(s);
        bool inside = true;
        for (std::size_t i = 0; i < n && inside; ++i) {
          const std::int64_t entry = i < m.Effects[p].size() ? m.Effects[p][i] : 0;
          const std::int64_t v = std::int64_t{s[i]} + dir * entry;
          inside = v >= m.Min && v <= m.Max;
          next[i] = static_cast<int>(v);
        }
        if (inside && seen.insert(next).second) queue.push_back(std::move(next));
      }
    }
  }
  return false;
}

// Picks the packed search where the model allows it and keeps its buffers between calls.
class Reacher {
 public:
  bool reachable(const Model& m) {
    const int n = static_cast<int>(m.Start.size());
    bool atGoal = true;
    for (int v : m.Start) atGoal = atGoal && v == m.Target;
    if (atGoal) return true;
    if (!packable(m)) return reachableGeneral(m);
    if (m.Target < m.Min || m.Target > m.Max) return false;
    const int w = fieldWidth(static_cast<std::uint64_t>(std::int64_t{m.Max} - m.Min));
    if (n * w <= 63) return narrow_.run(m, w);
    if (n * w <= 127) return wide_.run(m, w);
    return reachableGeneral(m);
  }

 private:
  static bool packable(const Model& m) {
    const std::size_t n = m.Start.size();
    if (m.Min >= m.Max || m.Effects.size() != n) return false;
    for (int v : m.Start)
      if (v < m.Min || v > m.Max) return false;
    for (const auto& row : m.Effects) {
      if (row.size() != n) return false;
      for (int e : row)
        if (e < -1 || e > 1) return false;
    }
    return true;
  }

  PackedReach<std::uint64_t> narrow_;
  PackedReach<u128> wide_;
};

}  // namespace

bool Reachable(const Model& model) {
  Reacher r;
  return r.reachable(model);
}

std::vector<int> Suspects(const Model& model) {
  Model work = model;  // the caller's matrix stays untouched
  Reacher r;
  std::vector<int> out;
  const std::size_t rows = std::min(work.Effects.size(), work.Start.size());
  for (std::size_t p = 0; p < rows; ++p) {
    auto& row = work.Effects[p];
    bool explains = false;
    for (std::size_t c = 0; c < row.size() && !explains; ++c) {
      const int old = row[c];
      for (int v : {-1, 0, +1}) {
        if (v == old) continue;
        row[c] = v;
        explains = r.reachable(work);
        row[c] = old;
        if (explains) break;
      }
    }
    if (explains) out.push_back(static_cast<int>(p + 1));
  }
  return out;
}

}  // namespace tessaro::solver
