// The cheapest-plan search. Nodes are (state, selected plate) pairs; the queue is a plain
// binary heap over cost alone, and the order in which equal costs come out of it decides
// between plans of equal cost. Every plain variant below performs the same sequence of queue
// operations, so they all return the same plan. Past its node budget the search starts again,
// guided: the queue then orders by cost plus a bound on the rest that never overestimates
// and never drops by more than a move costs (A*), so the first plan to come out is again a
// cheapest one, found through far fewer nodes.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "core/format.hpp"
#include "solver/netmoves.hpp"
#include "solver/packed.hpp"
#include "solver/queue.hpp"
#include "solver/search.hpp"

namespace tessaro::solver {
namespace {

Error noSolution() { return errorf("m_solver_keine_randsichere_loesung|keine randsichere Lösung gefunden"); }

enum class Outcome { found, exhausted, costOverflow, overBudget, outOfMemory, stopped };

// How often a search looks at its context and its memory: often enough to stop within a
// millisecond, rarely enough to cost nothing.
constexpr std::uint64_t checkEvery = 1024;

// What every variant shares: the plates that may move and the price of reaching a plate.
struct Setup {
  int n = 0;
  std::vector<int> movable;  // ascending plate numbers
  unsigned startCode = 0;    // the start node's cursor code (0 unless StartCursor names a plate)
  // moveCost plus the selection's travel, indexed [code * (n + 1) + plate]. Code 0 stands for
  // the start's own cursor when that is no plate (0, negative or beyond n).
  std::vector<std::uint64_t> travel;

  explicit Setup(const Model& m) : n(static_cast<int>(m.Start.size())) {
    if (m.Allowed.empty()) {
      for (int p = 1; p <= n; ++p) movable.push_back(p);
    } else {
      for (int p : m.Allowed)
        if (p >= 1 && p <= n) movable.push_back(p);
      std::sort(movable.begin(), movable.end());
      movable.erase(std::unique(movable.begin(), movable.end()), movable.end());
    }
    startCode = m.StartCursor >= 1 && m.StartCursor <= n ? static_cast<unsigned>(m.StartCursor) : 0;
    travel.resize(static_cast<std::size_t>(n + 1) * (n + 1));
    for (int code = 0; code <= n; ++code) {
      const std::int64_t cursor = code == 0 ? m.StartCursor : code;
      for (int p = 1; p <= n; ++p) {
        std::uint64_t c = moveCost;
        if (cursor >= 1) c += static_cast<std::uint64_t>(stepCost) * static_cast<std::uint64_t>(std::llabs(p - cursor));
        travel[static_cast<std::size_t>(code) * (n + 1) + p] = c;
      }
    }
  }
};

// Slots of the node table. The narrow one keeps the predecessor (its cursor code and the
// direction, plus one so that zero marks an empty slot) in the key word's top byte, so a
// node costs 12 bytes.
#pragma pack(push, 4)
template <typename C>
struct NarrowSlot {
  std::uint64_t tagged;
  C cost;
};
template <typename C>
struct WideSlot {
  u128 key;
  C cost;
  std::uint32_t pred;
};
#pragma pack(pop)
static_assert(sizeof(NarrowSlot<std::uint32_t>) == 12);
static_assert(sizeof(WideSlot<std::uint32_t>) == 24);

// Search over packed node keys: the state's fields, and above them the cursor code (the
// plate of the last move, or the start's code). The node table is open addressing with
// linear probing; it holds each node's best cost and predecessor, and queue items refer to
// its slots (renumbered when the table grows by half, at 75 % load).
template <typename K, typename C, bool guided = false>
class PackedSearch {
  static_assert(!guided || sizeof(C) == 8, "guided queue keys need 64 bits");
  static constexpr bool narrow = sizeof(K) == 8;
  using Slot = std::conditional_t<narrow, NarrowSlot<C>, WideSlot<C>>;
  static constexpr int predShift = 56;
  static constexpr std::uint64_t keyMask = (std::uint64_t{1} << predShift) - 1;
  static constexpr std::size_t largestFirstCapacity = std::size_t{1} << 13;
  static constexpr std::size_t maxCapacity = std::size_t{1} << 32;  // queue items hold 32-bit slot numbers
  static constexpr unsigned startTag = 0xFF;  // the start node has no predecessor
  static constexpr std::uint64_t maxCost = sizeof(C) == 4 ? 0xFFFFFFFEull : ~std::uint64_t{0} >> 1;
  // Guided queue keys: cost plus bound, then the bound itself (the deeper node first among
  // equal sums), in 16 bits below.
  static constexpr int orderShift = 16;
  static constexpr std::uint64_t maxSum = (std::uint64_t{1} << (63 - orderShift)) - 1;

 public:
  // net: the rows solved for the net moves; required when guided.
  PackedSearch(const Model& m, const Setup& setup, int w, const Context& ctx, const Limits& limits,
               const NetMoves* net = nullptr)
      : setup_(setup),
        ctx_(ctx),
        limits_(limits),
        net_(net),
        n_(setup.n),
        layout_(setup.n, w, m.Min, static_cast<std::uint64_t>(std::int64_t{m.Max} - m.Min)),
        cursorShift_(setup.n * w) {
    target_ = layout_.uniform(m.Target);
    start_ = layout_.encode(m.Start) | (K(setup.startCode) << cursorShift_);
    plateDelta_.resize(n_ + 1);
    for (int p = 1; p <= n_; ++p) plateDelta_[p] = layout_.delta(m.Effects[p - 1]);
    for (int p : setup.movable) {
      // A move that changes nothing only costs; no cheapest plan has one.
      if (guided && !net->counts(p)) continue;
      if (guided) touched_.push_back(layout_.touched(m.Effects[p - 1]));
      for (int dir : {-1, +1}) {
        const auto& row = m.Effects[p - 1];
        Step s;
        s.delta = dir > 0 ? plateDelta_[p] : K(0) - plateDelta_[p];
        s.raise = layout_.moved(row, dir, +1);
        s.lower = layout_.moved(row, dir, -1);
        s.cursor = K(static_cast<unsigned>(p)) << cursorShift_;
        s.plate = static_cast<std::uint32_t>(p);
        s.up = dir > 0 ? 1 : 0;
        s.dir = dir;
        steps_.push_back(s);
      }
    }
    cands_.resize(steps_.size());
    // The dearest move from each cursor code, so a cost overflow is caught once per node.
    dearest_.assign(n_ + 1, 0);
    for (int code = 0; code <= n_; ++code)
      for (int p = 1; p <= n_; ++p)
        dearest_[code] = std::max(dearest_[code], setup.travel[static_cast<std::size_t>(code) * (n_ + 1) + p] +
                                                     static_cast<std::uint64_t>(randCost) * n_);

    // Small locks have few nodes at all: (positions ^ plates) states times (plates + 1)
    // cursors. Start there, or at a size that growing from would cost more than it saves.
    std::uint64_t bound = static_cast<std::uint64_t>(n_) + 1;
    const std::uint64_t positions = static_cast<std::uint64_t>(std::int64_t{m.Max} - m.Min) + 1;
    for (int i = 0; i < n_ && bound < largestFirstCapacity; ++i) bound *= positions;
    initialCapacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(largestFirstCapacity, bound + bound / 2 + 8));
    if constexpr (guided) {
      targetOffset_ = std::int64_t{m.Target} - m.Min;
      targetOnEnd_ = m.Target == m.Min || m.Target == m.Max;
      startCursor_ = m.StartCursor;
      rows_.resize(static_cast<std::size_t>(n_) * n_);
      for (int p = 0; p < n_; ++p)
        for (int i = 0; i < n_; ++i) rows_[static_cast<std::size_t>(p) * n_ + i] = m.Effects[p][i];
    }
  }

  Outcome run() { return hasPopcount() ? runWithPopcount() : runWith<false>(); }

  __attribute__((target("popcnt"))) Outcome runWithPopcount() { return runWith<true>(); }

  template <bool hw>
  __attribute__((always_inline)) inline Outcome runWith() {
    slots_ = emptyTable(initialCapacity_);
    setCapacity(initialCapacity_);
    const std::size_t at = place(start_, capacity_);
    setNode(slots_[at], start_, startTag, 0);
    queue_.push(0, static_cast<std::uint32_t>(at));

    // The hot values live in locals: a store into a slot's 64-bit word could otherwise alias
    // any 64-bit member and force it to be read again.
    const PackedLayout<K> layout = layout_;
    const K stateMask = layout.mask();
    const K target = target_;
    const int cursorShift = cursorShift_;
    const Step* const steps = steps_.data();
    const std::size_t stepCount = steps_.size();
    Cand* const cands = cands_.data();
    const std::uint64_t* const travelTable = setup_.travel.data();
    const std::size_t stride = static_cast<std::size_t>(n_) + 1;
    Slot* slots = slots_.get();
    std::size_t capacity = capacity_;
    std::size_t maxLoad = maxLoad_;
    std::size_t size = 1;
    std::uint64_t expanded = 0, pushed = 1, stale = 0, probes = 0;
    auto keep = [&] {
      size_ = size;
      expanded_ = expanded;
      pushed_ = pushed;
      stale_ = stale;
      probes_ = probes;
    };

    std::int64_t d[32], X[32];  // guided only: the node's difference to the target and its net moves
    while (!queue_.empty()) {
      const auto item = queue_.pop();
      if (!queue_.empty()) __builtin_prefetch(slots + queue_.top().ref);  // most likely the next node
      const Slot& node = slots[item.ref];
      if (node.cost < item.cost && !guided) {
        ++stale;
        continue;
      }
      const K key = keyOf(node);
      const K state = key & stateMask;
      const unsigned code = static_cast<unsigned>(key >> cursorShift);
      const std::uint64_t g = node.cost;  // node goes when the table grows
      if constexpr (guided) {
        layout.offsets(state, d);
        for (int i = 0; i < n_; ++i) d[i] = targetOffset_ - d[i];
        net_->solve(d, X);
        if (orderOf(g, estimate(X, d, state, code, target)) < item.cost) {
          ++stale;
          continue;
        }
      }
      if (state == target) {
        found_ = key;
        keep();
        return Outcome::found;
      }
      ++expanded;
      if (!guided && size > limits_.plainNodes) {
        keep();
        return Outcome::overBudget;
      }
      if (expanded % checkEvery == 0) {
        if (ctx_.done()) {
          keep();
          return Outcome::stopped;
        }
        if (capacity * sizeof(Slot) + 2 * queue_.size() * sizeof(typename CostQueue<C>::Item) > limits_.memory) {
          keep();
          return Outcome::outOfMemory;
        }
      }
      if (size + stepCount > maxLoad) {
        size_ = size;
        if (const Outcome grown = grow(); grown != Outcome::found) {
          keep();
          return grown;
        }
        slots = slots_.get();
        capacity = capacity_;
        maxLoad = maxLoad_;
      }

      const unsigned tag = (code << 1) + 1;
      const std::uint64_t* travel = travelTable + code * stride;
      if (!guided && g + dearest_[code] > maxCost) {
        keep();
        return Outcome::costOverflow;
      }
      const K atMin = layout.atMin(state);
      const K atMax = layout.atMax(state);
      // Collect the edge-safe successors and start fetching their slots, then relax them in
      // the fixed order (plates ascending, -1 before +1).
      std::size_t count = 0;
      for (std::size_t i = 0; i < stepCount; ++i) {
        const Step& st = steps[i];
        if (((st.raise & atMax) | (st.lower & atMin)) != 0) continue;
        const K next = state + st.delta;
        Cand& c = cands[count++];
        c.key = next | st.cursor;
        c.cost = g + travel[st.plate] +
                 static_cast<std::uint64_t>(randCost) * static_cast<std::uint64_t>(layout.template onEnds<hw>(next));
        if constexpr (guided) {
          // The successor's net moves: one fewer move of this plate in this direction.
          const int p = static_cast<int>(st.plate) - 1;
          std::int64_t dn[32];
          const int* row = &rows_[static_cast<std::size_t>(p) * n_];
          for (int i = 0; i < n_; ++i) dn[i] = d[i] - st.dir * row[i];
          const std::int64_t before = X[p];
          X[p] -= st.dir * net_->scale();
          const std::uint64_t h = estimate(X, dn, next, st.plate, target);
          X[p] = before;
          if (c.cost + h > maxSum) {
            keep();
            return Outcome::costOverflow;
          }
          c.order = orderOf(c.cost, h);
        }
        c.pos = place(c.key, capacity);
        c.pred = tag + st.up;
        __builtin_prefetch(slots + c.pos);
      }
      for (std::size_t i = 0; i < count; ++i) {
        const Cand& c = cands[i];
        const auto cost = static_cast<C>(c.cost);
        const C order = guided ? static_cast<C>(c.order) : cost;
        std::size_t pos = c.pos;
        for (;;) {
          Slot& sl = slots[pos];
          if (isEmpty(sl)) {
            setNode(sl, c.key, c.pred, cost);
            ++size;
            queue_.push(order, static_cast<std::uint32_t>(pos));
            ++pushed;
            break;
          }
          if (keyOf(sl) == c.key) {
            if (cost < sl.cost) {
              setNode(sl, c.key, c.pred, cost);
              queue_.push(order, static_cast<std::uint32_t>(pos));
              ++pushed;
            }
            break;
          }
          if (++pos == capacity) pos = 0;
          ++probes;
        }
      }
    }
    keep();
    return Outcome::exhausted;
  }

  // Walks the predecessors back from the target node.
  std::vector<Move> plan() const {
    std::vector<Move> moves;
    moves.reserve(16);
    K key = found_;
    while (key != start_) {
      const std::size_t pos = find(key);
      if (pos == npos) break;  // every node but the start has a predecessor; defensive only
      const unsigned pred = predOf(slots_[pos]) - 1;
      const auto plate = static_cast<int>(key >> cursorShift_);
      const int dir = (pred & 1) != 0 ? 1 : -1;
      const K state = key & layout_.mask();
      moves.push_back(Move{plate, dir, layout_.decode(state)});
      const K before = dir > 0 ? state - plateDelta_[plate] : state + plateDelta_[plate];
      key = before | (K(pred >> 1) << cursorShift_);
    }
    std::reverse(moves.begin(), moves.end());
    return moves;
  }

  void report(SolveStats& st) const {
    st.width = narrow ? KeyWidth::narrow : KeyWidth::wide;
    st.guided = guided;
    st.keyBits = cursorShift_ + static_cast<int>(std::bit_width(static_cast<unsigned>(n_)));
    st.wideCosts = sizeof(C) > 4;
    st.expanded = expanded_;
    st.stored = size_;
    st.pushed = pushed_;
    st.stale = stale_;
    st.probes = probes_;
    st.tableBytes = capacity_ * sizeof(Slot);
    st.queueBytes = queue_.bytes();
    st.peakBytes = std::max({st.peakBytes, peak_, st.tableBytes + st.queueBytes});  // over every phase
  }

 private:
  struct Step {
    K delta;   // added to the state
    K raise;   // plates the move raises (field top bits); none may stand on Max
    K lower;   // plates it lowers; none may stand on Min
    K cursor;  // the plate as cursor code, in place
    std::uint32_t plate;
    unsigned up;  // 1 for direction +1
    int dir;
  };
  struct Cand {
    K key;
    std::uint64_t cost;
    std::uint64_t order;  // guided only: the queue key
    std::size_t pos;
    unsigned pred;
  };
  static constexpr std::size_t npos = ~std::size_t{0};

  static std::uint64_t orderOf(std::uint64_t cost, std::uint64_t bound) {
    return (cost + bound) << orderShift | std::min<std::uint64_t>(bound, (std::uint64_t{1} << orderShift) - 1);
  }

  // A lower bound on what reaching the target from this node still costs, and one that drops
  // by no more than the price of a move: the moves the net moves still need, the selection's
  // shortest way over the plates that must move, and the plates that the next move cannot
  // take off an end (or, with the target on an end, the plates that the last move leaves
  // there).
  std::uint64_t estimate(const std::int64_t* X, const std::int64_t* d, K state, unsigned code, K target) const {
    if (state == target) return 0;
    const NetMoves::Need need = net_->need(X, d);
    std::uint64_t h = static_cast<std::uint64_t>(moveCost) * static_cast<std::uint64_t>(need.moves);
    if (need.plates != 0) {
      const std::int64_t lo = std::countr_zero(need.plates) + 1;
      const std::int64_t hi = 32 - std::countl_zero(need.plates);
      std::int64_t way = hi - lo;
      const std::int64_t cursor = code >= 1 ? std::int64_t{code} : startCursor_;
      if (cursor >= 1) way += std::min(std::llabs(cursor - lo), std::llabs(cursor - hi));
      h += static_cast<std::uint64_t>(stepCost) * static_cast<std::uint64_t>(way);
    }
    const K ends = layout_.atMin(state) | layout_.atMax(state);
    std::uint64_t left = 0;
    if (ends != 0) {
      int freed = 0;
      for (const K t : touched_) freed = std::max(freed, popcount(ends & t));
      left = static_cast<std::uint64_t>(popcount(ends) - freed);
    }
    if (targetOnEnd_) left = static_cast<std::uint64_t>(n_);
    return h + static_cast<std::uint64_t>(randCost) * left;
  }

  static bool isEmpty(const Slot& s) {
    if constexpr (narrow) {
      return s.tagged == 0;
    } else {
      return s.pred == 0;
    }
  }
  static K keyOf(const Slot& s) {
    if constexpr (narrow) {
      return s.tagged & keyMask;
    } else {
      return s.key;
    }
  }
  static unsigned predOf(const Slot& s) {
    if constexpr (narrow) {
      return static_cast<unsigned>(s.tagged >> predShift);
    } else {
      return s.pred;
    }
  }
  // tag: 1 + (cursor code of the predecessor * 2 + 1 for direction +1); never 0.
  static void setNode(Slot& s, K key, unsigned tag, C cost) {
    if constexpr (narrow) {
      s.tagged = key | (std::uint64_t{tag} << predShift);
    } else {
      s.key = key;
      s.pred = tag;
    }
    s.cost = cost;
  }

  static std::uint64_t hashOf(K k) {
    std::uint64_t x;
    if constexpr (narrow) {
      x = k;
    } else {
      x = static_cast<std::uint64_t>(k) ^ (static_cast<std::uint64_t>(k >> 64) * 0xC2B2AE3D27D4EB4Full);
    }
    x ^= x >> 32;
    return x * 0x9E3779B97F4A7C15ull;  // the top bits pick the slot
  }
  // The hash's top bits scaled to the capacity.
  static std::size_t place(K k, std::size_t capacity) {
    return static_cast<std::size_t>((static_cast<u128>(hashOf(k)) * capacity) >> 64);
  }

  std::size_t find(K key) const {
    std::size_t pos = place(key, capacity_);
    for (;;) {
      const Slot& s = slots_[pos];
      if (isEmpty(s)) return npos;
      if (keyOf(s) == key) return pos;
      if (++pos == capacity_) pos = 0;
    }
  }

  struct Free {
    void operator()(Slot* p) const { std::free(p); }
  };
  using Table = std::unique_ptr<Slot[], Free>;

  // Zeroed memory is an empty table; fresh pages from the system come zeroed already.
  static Table emptyTable(std::size_t capacity) {
    void* p = std::calloc(capacity, sizeof(Slot));
    if (p == nullptr) throw std::bad_alloc();
    return Table(static_cast<Slot*>(p));
  }

  void setCapacity(std::size_t capacity) {
    capacity_ = capacity;
    maxLoad_ = capacity / 4 * 3;
  }

  // Grows the table by half and renumbers the queue's references; found means done.
  Outcome grow() {
    const std::size_t oldCapacity = capacity_;
    const std::size_t capacity = std::min(maxCapacity, oldCapacity + oldCapacity / 2);
    if (capacity_ >= maxCapacity ||
        (oldCapacity + capacity) * sizeof(Slot) + oldCapacity * sizeof(std::uint32_t) + queue_.bytes() > limits_.memory)
      return Outcome::outOfMemory;
    Table old = std::move(slots_);
    slots_ = emptyTable(capacity);
    setCapacity(capacity);
    std::unique_ptr<std::uint32_t[]> moved(new std::uint32_t[oldCapacity]);
    peak_ = std::max<std::uint64_t>(
        peak_, (oldCapacity + capacity_) * sizeof(Slot) + oldCapacity * sizeof(std::uint32_t) + queue_.bytes());
    Slot* fresh = slots_.get();
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      // Rebuilding a large table takes long enough to be worth stopping in.
      if (i % (std::size_t{1} << 20) == 0 && i != 0 && ctx_.done()) return Outcome::stopped;
      const Slot& s = old[i];
      if (isEmpty(s)) continue;
      std::size_t pos = place(keyOf(s), capacity_);
      while (!isEmpty(fresh[pos]))
        if (++pos == capacity_) pos = 0;
      fresh[pos] = s;
      moved[i] = static_cast<std::uint32_t>(pos);
    }
    old.reset();
    for (auto& it : queue_.items()) it.ref = moved[it.ref];
    return Outcome::found;
  }

  const Setup& setup_;
  const Context& ctx_;
  const Limits& limits_;
  const NetMoves* net_;
  int n_;
  PackedLayout<K> layout_;
  int cursorShift_;
  K target_ = 0;
  K start_ = 0;
  K found_ = 0;
  std::vector<K> plateDelta_;
  std::vector<Step> steps_;
  std::vector<Cand> cands_;
  std::vector<std::uint64_t> dearest_;
  // Guided only.
  std::vector<K> touched_;  // per movable plate, the plates its row moves (field top bits)
  std::vector<int> rows_;   // the rows, n by n
  std::int64_t targetOffset_ = 0;
  bool targetOnEnd_ = false;
  std::int64_t startCursor_ = 0;

  Table slots_;
  std::size_t initialCapacity_ = 0;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t maxLoad_ = 0;
  CostQueue<C> queue_;

  std::uint64_t expanded_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t stale_ = 0;
  std::uint64_t probes_ = 0;
  std::uint64_t peak_ = 0;
};

// What an ended search gives; nothing when it passed its budget and the next one must go on.
std::optional<Result<std::vector<Move>>> ending(Outcome outcome, const Context& ctx) {
  switch (outcome) {
    case Outcome::exhausted:
      return fail(noSolution());
    case Outcome::outOfMemory:
      return fail(outOfMemory());
    case Outcome::stopped:
      return fail(ctx.err().value_or(errCanceled));
    default:
      return std::nullopt;
  }
}

template <typename K>
Result<std::vector<Move>> solvePacked(const Model& m, const Setup& setup, int w, const Context& ctx,
                                      const Limits& limits, const NetMoves* net, SolveStats* stats) {
  Outcome outcome;
  {
    PackedSearch<K, std::uint32_t> search(m, setup, w, ctx, limits);
    outcome = search.run();
    if (stats) search.report(*stats);
    if (outcome == Outcome::found) return search.plan();
    if (auto end = ending(outcome, ctx)) return *end;
  }
  if (outcome == Outcome::costOverflow) {
    // Costs beyond 32 bits (a huge StartCursor, or a very long plan): the same search, wider.
    PackedSearch<K, std::uint64_t> search(m, setup, w, ctx, limits);
    outcome = search.run();
    if (stats) search.report(*stats);
    if (outcome == Outcome::found) return search.plan();
    if (auto end = ending(outcome, ctx)) return *end;
  }
  if (outcome != Outcome::overBudget || net == nullptr) return fail(noSolution());
  {
    // A target walled off by the box would have the guided search visit every state; the
    // search from both ends finds that out from the smaller side. Only the movable plates move.
    Model movable = m;
    for (int p = 1; p <= setup.n; ++p)
      if (!std::binary_search(setup.movable.begin(), setup.movable.end(), p)) movable.Effects[p - 1].assign(setup.n, 0);
    const auto reachable = reachableWith(movable, ctx, limits, nullptr);
    if (!reachable && ctx.err()) return fail(*ctx.err());
    if (reachable && !*reachable) return fail(noSolution());
  }
  PackedSearch<K, std::uint64_t, true> search(m, setup, w, ctx, limits, net);
  outcome = search.run();
  if (stats) search.report(*stats);
  if (outcome == Outcome::found) return search.plan();
  if (auto end = ending(outcome, ctx)) return *end;
  return fail(noSolution());
}

// Keys too wide to pack: states as lists, held once each, nodes numbered in order of discovery.
Result<std::vector<Move>> solveGeneral(const Model& m, const Setup& setup, const Context& ctx, const Limits& limits,
                                       SolveStats* stats) {
  struct Node {
    std::uint64_t cost;
    std::uint32_t state;
    unsigned code;
    std::uint32_t from;  // predecessor node
    int dir;
  };
  const int n = setup.n;
  std::unordered_map<std::vector<int>, std::uint32_t, ListHash> stateIds;
  std::vector<const std::vector<int>*> states;
  std::unordered_map<std::uint64_t, std::uint32_t> nodeIds;  // state id * (n + 1) + code
  std::vector<Node> nodes;
  CostQueue<std::uint64_t> queue;
  std::uint64_t expanded = 0, pushed = 0, stale = 0;

  auto stateId = [&](const std::vector<int>& s) {
    auto [it, fresh] = stateIds.try_emplace(s, static_cast<std::uint32_t>(states.size()));
    if (fresh) states.push_back(&it->first);
    return it->second;
  };
  const std::uint32_t startState = stateId(m.Start);
  const std::uint32_t targetState = stateId(std::vector<int>(n, m.Target));
  nodes.push_back(Node{0, startState, setup.startCode, 0, 0});
  nodeIds.emplace(std::uint64_t{startState} * (n + 1) + setup.startCode, 0);
  queue.push(0, 0);
  ++pushed;

  auto finish = [&](Result<std::vector<Move>> r) {
    if (stats) {
      *stats = SolveStats{};
      stats->width = KeyWidth::general;
      stats->expanded = expanded;
      stats->stored = nodes.size();
      stats->pushed = pushed;
      stats->stale = stale;
    }
    return r;
  };

  while (!queue.empty()) {
    const auto item = queue.pop();
    const Node node = nodes[item.ref];
    if (node.cost < item.cost) {
      ++stale;
      continue;
    }
    if (node.state == targetState) {
      std::vector<Move> moves;
      moves.reserve(16);
      for (std::uint32_t at = item.ref; at != 0;) {
        const Node& x = nodes[at];
        moves.push_back(Move{static_cast<int>(x.code), x.dir, *states[x.state]});
        at = x.from;
      }
      std::reverse(moves.begin(), moves.end());
      return finish(std::move(moves));
    }
    ++expanded;
    if (expanded % checkEvery == 0) {
      if (auto stopped = ctx.err()) return finish(fail(*stopped));
      // A node, its state and their table entries: about this many bytes beyond the positions.
      const std::uint64_t bytes = nodes.size() * (sizeof(Node) + 64) + states.size() * (96 + 4 * std::uint64_t(n));
      if (bytes > limits.memory) return finish(fail(outOfMemory()));
    }
    const std::uint64_t* travel = &setup.travel[static_cast<std::size_t>(node.code) * (n + 1)];
    for (int p : setup.movable) {
      for (int dir : {-1, +1}) {
        auto next = Apply(*states[node.state], m.Effects, p, dir, m.Min, m.Max);
        if (!next) continue;
        const std::uint64_t cost = item.cost + travel[p] + static_cast<std::uint64_t>(edgePenalty(*next, m));
        const std::uint32_t sid = stateId(*next);
        const std::uint64_t nodeKey = std::uint64_t{sid} * (n + 1) + static_cast<unsigned>(p);
        auto [it, fresh] = nodeIds.try_emplace(nodeKey, static_cast<std::uint32_t>(nodes.size()));
        if (fresh) {
          nodes.push_back(Node{cost, sid, static_cast<unsigned>(p), item.ref, dir});
        } else if (cost < nodes[it->second].cost) {
          nodes[it->second].cost = cost;
          nodes[it->second].from = item.ref;
          nodes[it->second].dir = dir;
        } else {
          continue;
        }
        queue.push(cost, it->second);
        ++pushed;
      }
    }
  }
  return finish(fail(noSolution()));
}

}  // namespace

Error outOfMemory() { return errorf("m_solver_zu_wenig_speicher|zu wenig Speicher für die Suche nach einem Plan"); }

Result<std::vector<Move>> solveWith(const Model& model, const Context& ctx, const Limits& limits, KeyWidth width,
                                    SolveStats* stats) {
  TRY(Validate(model));
  if (stats) *stats = SolveStats{};
  const int n = static_cast<int>(model.Start.size());
  if (std::all_of(model.Start.begin(), model.Start.end(), [&](int v) { return v == model.Target; }))
    return std::vector<Move>{};
  if (auto stopped = ctx.err()) return fail(*stopped);

  const Setup setup(model);
  std::optional<NetMoves> net;
  if (n <= 32) {
    // A difference that no combination of the movable rows makes is never reached: the plain
    // search would only find that out after visiting every state it can reach.
    net.emplace(model.Effects, setup.movable);
    if (!net->reaches(model.Start, model.Target)) return fail(noSolution());
  }
  const auto range = static_cast<std::uint64_t>(std::int64_t{model.Max} - model.Min);
  const int w = fieldWidth(range);
  const int keyBits = n * w + static_cast<int>(std::bit_width(static_cast<unsigned>(n)));
  const bool fitsNarrow = keyBits <= 56;
  const bool fitsWide = keyBits <= 127;
  // Without the guided search to take over, the plain one keeps going up to the memory budget.
  Limits plain = limits;
  if (!net) plain.plainNodes = ~std::uint64_t{0};
  const NetMoves* guide = net ? &*net : nullptr;
  try {
    if (width == KeyWidth::general || !fitsWide) return solveGeneral(model, setup, ctx, limits, stats);
    if (width == KeyWidth::wide || !fitsNarrow) return solvePacked<u128>(model, setup, w, ctx, plain, guide, stats);
    return solvePacked<std::uint64_t>(model, setup, w, ctx, plain, guide, stats);
  } catch (const std::bad_alloc&) {
    return fail(outOfMemory());
  }
}

}  // namespace tessaro::solver
