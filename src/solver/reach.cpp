// Reachability without costs, and the rows that a single wrong entry would explain.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>

#include "solver/netmoves.hpp"
#include "solver/packed.hpp"
#include "solver/search.hpp"

namespace tessaro::solver {
namespace {

// A set of packed states (all ones marks an empty slot; states never use the top bit).
template <typename K>
class StateSet {
  static constexpr int firstBits = 10;

 public:
  StateSet() { reset(); }

  std::size_t size() const { return size_; }
  std::uint64_t bytes() const { return capacity_ * sizeof(K); }
  // The bytes the next insertion may need at most (the table doubling beside the old one).
  std::uint64_t bytesToGrow() const { return size_ + 1 > capacity_ / 10 * 7 ? 2 * capacity_ * sizeof(K) : 0; }

  bool contains(K k) const {
    for (std::size_t pos = place(k);; pos = (pos + 1) & (capacity_ - 1)) {
      if (slots_[pos] == k) return true;
      if (slots_[pos] == ~K(0)) return false;
    }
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
  void reset() {
    capacity_ = std::size_t{1} << firstBits;
    shift_ = 64 - firstBits;
    slots_.reset(new K[capacity_]);
    std::memset(static_cast<void*>(slots_.get()), 0xFF, capacity_ * sizeof(K));
    size_ = 0;
  }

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

enum class Reach { yes, no, undecided };

// Reachability from both ends at once. Every move can be undone inside the box, so start and
// target are connected exactly when the two searches meet; and when they are not, the one
// from the smaller side runs out first, having seen its whole (small) part. Each side takes
// next the state that the net moves say is closest to the other end, so a connected pair
// usually meets after a few hundred states instead of a breadth-first million.
template <typename K>
class MeetInMiddle {
  static constexpr std::uint64_t checkEvery = 1024;

 public:
  // net may be null (more plates than it handles): the sides then go by the largest distance
  // of one plate, which is still exact, only less well guided.
  Result<Reach> run(const Model& m, int w, const NetMoves* net, const Context& ctx, std::uint64_t memory,
                    ReachStats* stats) {
    n_ = static_cast<int>(m.Start.size());
    const PackedLayout<K> layout(n_, w, m.Min, static_cast<std::uint64_t>(std::int64_t{m.Max} - m.Min));
    for (int p = 0; p < n_; ++p) {
      const auto& row = m.Effects[p];
      const K delta = layout.delta(row);
      if (delta == 0) continue;  // a zero row leads nowhere new
      for (int dir : {+1, -1})
        steps_.push_back(Step{dir > 0 ? delta : K(0) - delta, layout.moved(row, dir, +1), layout.moved(row, dir, -1),
                              p, dir});
    }
    rows_ = &m.Effects;
    net_ = net;
    const K start = layout.encode(m.Start);
    const K goal = layout.uniform(m.Target);
    Side sides[2];
    sides[0].begin(start, std::vector<std::int64_t>(n_, std::int64_t{m.Target} - m.Min));
    std::vector<std::int64_t> startOffsets(n_);
    layout.offsets(start, startOffsets.data());
    sides[1].begin(goal, startOffsets);

    Reach answer = Reach::undecided;
    for (std::uint64_t expanded = 0; answer == Reach::undecided; ++expanded) {
      if (sides[0].open.empty() || sides[1].open.empty()) {
        answer = Reach::no;
        break;
      }
      if (expanded % checkEvery == 0)
        if (auto stopped = ctx.err()) return fail(*stopped);
      if (bytes(sides) > memory) break;
      const int from = sides[0].seen.size() <= sides[1].seen.size() ? 0 : 1;
      answer = expand(layout, sides[from], sides[1 - from]);
    }
    if (stats) {
      stats->states = sides[0].seen.size() + sides[1].seen.size();
      stats->peakBytes = std::max(stats->peakBytes, peak_);
    }
    return answer;
  }

 private:
  struct Step {
    K delta, raise, lower;
    int plate;  // 0-based
    int dir;
  };

  // Open states by how many moves they still need at least (lowest first, newest first).
  struct Open {
    std::vector<std::vector<K>> buckets;
    std::size_t lowest = 0;
    std::size_t count = 0;
    std::uint64_t slack = 0;  // capacity the buckets hold, in states

    bool empty() const { return count == 0; }
    void push(std::size_t need, K s) {
      if (need >= buckets.size()) buckets.resize(need + 1);
      auto& b = buckets[need];
      if (b.size() == b.capacity()) slack += b.capacity() == 0 ? 1 : b.capacity();
      b.push_back(s);
      lowest = std::min(lowest, need);
      ++count;
    }
    K pop() {
      while (buckets[lowest].empty()) ++lowest;
      const K s = buckets[lowest].back();
      buckets[lowest].pop_back();
      --count;
      return s;
    }
  };

  struct Side {
    StateSet<K> seen;
    Open open;
    std::vector<std::int64_t> toward;  // offsets of the other end
    void begin(K s, std::vector<std::int64_t> other) {
      seen.insert(s);
      open.push(0, s);
      toward = std::move(other);
    }
  };

  std::uint64_t bytes(Side* sides) {
    std::uint64_t b = 0;
    for (int i = 0; i < 2; ++i)
      b += sides[i].seen.bytes() + sides[i].seen.bytesToGrow() + sides[i].open.slack * 2 * sizeof(K);
    peak_ = std::max(peak_, b);
    return b;
  }

  Reach expand(const PackedLayout<K>& layout, Side& side, const Side& other) {
    const K s = side.open.pop();
    std::int64_t d[32], X[32], dn[32];
    const bool guided = net_ != nullptr;
    layout.offsets(s, d);
    for (int i = 0; i < n_; ++i) d[i] = side.toward[i] - d[i];
    if (guided) net_->solve(d, X);
    const K atMin = layout.atMin(s);
    const K atMax = layout.atMax(s);
    for (const auto& st : steps_) {
      if (((st.raise & atMax) | (st.lower & atMin)) != 0) continue;
      const K next = s + st.delta;
      if (other.seen.contains(next)) return Reach::yes;
      if (!side.seen.insert(next)) continue;
      const auto& row = (*rows_)[st.plate];
      for (int i = 0; i < n_; ++i) dn[i] = d[i] - st.dir * row[i];
      std::int64_t need = 0;
      if (guided) {
        const std::int64_t before = X[st.plate];
        X[st.plate] -= st.dir * net_->scale();
        need = net_->need(X, dn).moves;
        X[st.plate] = before;
      } else {
        for (int i = 0; i < n_; ++i) need = std::max<std::int64_t>(need, std::llabs(dn[i]));
      }
      side.open.push(static_cast<std::size_t>(need), next);
    }
    return Reach::undecided;
  }

  int n_ = 0;
  std::vector<Step> steps_;
  const std::vector<std::vector<int>>* rows_ = nullptr;
  const NetMoves* net_ = nullptr;
  std::uint64_t peak_ = 0;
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

bool packable(const Model& m) {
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

Result<Reach> reach(const Model& m, const Context& ctx, std::uint64_t memory, ReachStats* stats) {
  if (stats) *stats = ReachStats{};
  const int n = static_cast<int>(m.Start.size());
  if (std::all_of(m.Start.begin(), m.Start.end(), [&](int v) { return v == m.Target; })) return Reach::yes;
  if (auto stopped = ctx.err()) return fail(*stopped);
  if (!packable(m)) return reachableGeneral(m) ? Reach::yes : Reach::no;
  if (m.Target < m.Min || m.Target > m.Max) return Reach::no;
  std::optional<NetMoves> net;
  if (n <= 32) {
    std::vector<int> all(n);
    for (int p = 0; p < n; ++p) all[p] = p + 1;
    net.emplace(m.Effects, all);
    if (!net->reaches(m.Start, m.Target)) {
      if (stats) stats->lattice = true;
      return Reach::no;
    }
  }
  const NetMoves* guide = net ? &*net : nullptr;
  const int w = fieldWidth(static_cast<std::uint64_t>(std::int64_t{m.Max} - m.Min));
  try {
    if (n * w <= 63) return MeetInMiddle<std::uint64_t>().run(m, w, guide, ctx, memory, stats);
    if (n * w <= 127) return MeetInMiddle<u128>().run(m, w, guide, ctx, memory, stats);
  } catch (const std::bad_alloc&) {
    return Reach::undecided;
  }
  return reachableGeneral(m) ? Reach::yes : Reach::no;
}

}  // namespace

Result<bool> reachableWith(const Model& model, const Context& ctx, const Limits& limits, ReachStats* stats) {
  const Reach r = TRY(reach(model, ctx, limits.memory, stats));
  if (r == Reach::undecided) return fail(outOfMemory());
  return r == Reach::yes;
}

Result<bool> Reachable(const Model& model, const Context& ctx) { return reachableWith(model, ctx, Limits{}, nullptr); }

// Most changes are ruled out by the rows' combinations at once, and most of the others are
// decided by a small search; so every candidate gets a small budget first, and only the rows
// still open get more, sixteen times as much each round.
Result<std::vector<int>> suspectsWith(const Model& model, const Context& ctx, const Limits& limits) {
  Model work = model;  // the caller's matrix stays untouched
  const std::size_t rows = std::min(work.Effects.size(), work.Start.size());
  struct Change {
    std::size_t column;
    int value;
  };
  std::vector<std::vector<Change>> open(rows);
  for (std::size_t p = 0; p < rows; ++p)
    for (std::size_t c = 0; c < work.Effects[p].size(); ++c)
      for (int v : {-1, 0, +1})
        if (v != work.Effects[p][c]) open[p].push_back(Change{c, v});
  std::vector<bool> suspect(rows, false);
  const std::uint64_t smallest = std::min<std::uint64_t>(std::uint64_t{1} << 20, limits.memory);
  for (std::uint64_t memory = smallest;; memory = std::min(memory * 16, limits.memory)) {
    for (std::size_t p = 0; p < rows; ++p) {
      auto& row = work.Effects[p];
      std::vector<Change> undecided;
      for (const Change& ch : open[p]) {
        if (suspect[p]) break;
        const int old = row[ch.column];
        row[ch.column] = ch.value;
        auto r = reach(work, ctx, memory, nullptr);
        row[ch.column] = old;
        if (!r) return fail(r.error());
        if (*r == Reach::yes) suspect[p] = true;
        if (*r == Reach::undecided) undecided.push_back(ch);
      }
      open[p] = suspect[p] ? std::vector<Change>{} : std::move(undecided);
    }
    const bool settled = std::all_of(open.begin(), open.end(), [](const auto& o) { return o.empty(); });
    if (settled || memory >= limits.memory) break;
  }
  // A row that might explain the lock is worth measuring again.
  std::vector<int> out;
  for (std::size_t p = 0; p < rows; ++p)
    if (suspect[p] || !open[p].empty()) out.push_back(static_cast<int>(p + 1));
  return out;
}

Result<std::vector<int>> Suspects(const Model& model, const Context& ctx) { return suspectsWith(model, ctx, Limits{}); }

}  // namespace tessaro::solver
