// Solve against a plain search keyed by text, on random small locks: the plans must agree
// move for move, whatever key width the solver packs its nodes into.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plan_check.hpp"
#include "solver/search.hpp"
#include "solver/solver.hpp"
#include "walled_off.hpp"

namespace tessaro::solver {
namespace {

// ---- the reference: every table keyed by the text of a state, nothing clever ----

std::string textKey(const std::vector<int>& s) {
  std::string k;
  for (std::size_t i = 0; i < s.size(); ++i) k += (i ? "," : "") + std::to_string(s[i]);
  return k;
}

struct RefNode {
  std::string key;
  int cursor;
  bool operator<(const RefNode& o) const { return key != o.key ? key < o.key : cursor < o.cursor; }
  bool operator==(const RefNode& o) const { return key == o.key && cursor == o.cursor; }
};
struct RefItem {
  RefNode node;
  std::int64_t cost;
};

// A heap as a textbook writes it: swaps, parent (j - 1) / 2, children 2i + 1 and 2i + 2.
void heapUp(std::vector<RefItem>& h, std::size_t j) {
  while (j > 0) {
    const std::size_t i = (j - 1) / 2;
    if (!(h[j].cost < h[i].cost)) break;
    std::swap(h[i], h[j]);
    j = i;
  }
}
void heapDown(std::vector<RefItem>& h, std::size_t i, std::size_t n) {
  for (;;) {
    const std::size_t left = 2 * i + 1;
    if (left >= n) break;
    std::size_t j = left;
    if (left + 1 < n && h[left + 1].cost < h[left].cost) j = left + 1;
    if (!(h[j].cost < h[i].cost)) break;
    std::swap(h[i], h[j]);
    i = j;
  }
}
RefItem heapPop(std::vector<RefItem>& h) {
  const std::size_t n = h.size() - 1;
  std::swap(h[0], h[n]);
  heapDown(h, 0, n);
  RefItem x = h.back();
  h.pop_back();
  return x;
}

// nullopt: no edge-safe plan.
std::optional<std::vector<Move>> referenceSolve(const Model& m) {
  const int n = static_cast<int>(m.Start.size());
  const std::string target = textKey(std::vector<int>(n, m.Target));
  const std::string startKey = textKey(m.Start);
  if (startKey == target) return std::vector<Move>{};
  std::map<std::string, std::vector<int>> states{{startKey, m.Start}};
  const RefNode start{startKey, m.StartCursor};
  std::map<RefNode, std::int64_t> best{{start, 0}};
  std::map<RefNode, std::pair<RefNode, Move>> preds;
  std::vector<RefItem> heap{{start, 0}};
  std::vector<int> movable;
  for (int p = 1; p <= n; ++p) {
    bool listed = m.Allowed.empty();
    for (int a : m.Allowed) listed = listed || a == p;
    if (listed) movable.push_back(p);
  }
  while (!heap.empty()) {
    const RefItem item = heapPop(heap);
    if (best.at(item.node) < item.cost) continue;
    if (item.node.key == target) {
      std::vector<Move> plan;
      RefNode at = item.node;
      while (!(at == start) && preds.count(at)) {
        plan.insert(plan.begin(), preds.at(at).second);
        at = preds.at(at).first;
      }
      return plan;
    }
    const std::vector<int> state = states.at(item.node.key);
    for (int p : movable) {
      for (int dir : {-1, 1}) {
        std::vector<int> next = state;
        bool safe = true;
        int ends = 0;
        for (int i = 0; i < n; ++i) {
          next[i] += dir * m.Effects[p - 1][i];
          safe = safe && next[i] >= m.Min && next[i] <= m.Max;
          ends += next[i] <= m.Min || next[i] >= m.Max;
        }
        if (!safe) continue;
        const std::string key = textKey(next);
        states.emplace(key, next);
        const RefNode node{key, p};
        const std::int64_t travel = item.node.cursor >= 1 ? stepCost * std::llabs(p - std::int64_t{item.node.cursor}) : 0;
        const std::int64_t cost = item.cost + moveCost + travel + randCost * ends;
        auto known = best.find(node);
        if (known == best.end() || cost < known->second) {
          best[node] = cost;
          preds.insert_or_assign(node, std::make_pair(item.node, Move{p, dir, next}));
          heap.push_back({node, cost});
          heapUp(heap, heap.size() - 1);
        }
      }
    }
  }
  return std::nullopt;
}

// ---- random locks ----

struct Dice {
  std::mt19937 rng;
  explicit Dice(unsigned seed) : rng(seed) {}
  int upTo(int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); }  // 0..k-1
  int between(int lo, int hi) { return lo + upTo(hi - lo + 1); }
};

// Small locks of every kind: plain and dragging rows, zero rows, cursors inside and outside,
// restricted plates, starts on the target, solvable walks and unsolvable ones.
Model randomModel(Dice& d) {
  Model m;
  const int n = d.between(1, d.upTo(4) == 0 ? 6 : 4);
  const int holes = n >= 5 ? d.between(2, 3) : d.between(2, 6);
  m.Min = d.between(-3, 3);
  m.Max = m.Min + holes - 1;
  m.Target = d.between(m.Min, m.Max);
  m.Effects.assign(n, std::vector<int>(n, 0));
  const int dragChance = d.upTo(3);  // 0: identity, else drags with growing odds
  for (int p = 0; p < n; ++p) {
    for (int i = 0; i < n; ++i) {
      if (i == p) m.Effects[p][i] = d.upTo(8) == 0 ? d.between(-1, 0) : 1;
      else if (dragChance && d.upTo(4) < dragChance) m.Effects[p][i] = d.between(-1, 1);
    }
  }
  m.Start.assign(n, m.Target);
  if (d.upTo(10) != 0) {
    if (d.upTo(2) == 0) {
      for (auto& v : m.Start) v = d.between(m.Min, m.Max);
    } else {  // a walk back from the target: solvable unless Allowed forbids
      for (int k = d.between(1, 12); k > 0; --k) {
        if (auto next = Apply(m.Start, m.Effects, d.between(1, n), d.upTo(2) ? 1 : -1, m.Min, m.Max)) m.Start = *next;
      }
    }
  }
  m.StartCursor = d.between(-1, n + 2);
  if (d.upTo(5) == 0) {
    for (int k = d.between(1, n + 1); k > 0; --k) m.Allowed.push_back(d.between(0, n + 1));
  }
  return m;
}

// Few plates, far apart positions: keys too wide for 64 or 128 bits.
Model wideModel(Dice& d, int n, int range, int walk) {
  Model m;
  m.Min = -range;
  m.Max = range;
  m.Target = d.between(-3, 3);
  m.Effects.assign(n, std::vector<int>(n, 0));
  for (int p = 0; p < n; ++p) {
    m.Effects[p][p] = 1;
    if (const int other = d.upTo(n); other != p) m.Effects[p][other] = d.between(-1, 1);
  }
  m.Start.assign(n, m.Target);
  for (int k = d.between(1, walk); k > 0; --k) m.Start = *Apply(m.Start, m.Effects, d.between(1, n), 1, m.Min, m.Max);
  m.StartCursor = d.between(0, n);
  return m;
}

void expectSamePlan(const Model& m, KeyWidth width, const std::optional<std::vector<Move>>& want, int index) {
  SolveStats stats;
  const auto got = solveWith(m, Context::background(), Limits{}, width, &stats);
  if (!want) {
    ASSERT_FALSE(got) << "model " << index << ": unexpected plan " << Sequence(*got);
    EXPECT_EQ(got.error().message(), "keine randsichere Lösung gefunden") << "model " << index;
    return;
  }
  ASSERT_TRUE(got) << "model " << index << ": " << got.error().message() << ", want " << Sequence(*want);
  ASSERT_EQ(Sequence(*got), Sequence(*want)) << "model " << index;
  EXPECT_EQ(*got, *want) << "model " << index;
  testing::replayCost(m, *got);
}

TEST(Reference, RandomSmallLocksGiveTheSamePlanInEveryKeyWidth) {
  Dice d(20240611);
  int solved = 0, unsolved = 0, longPlans = 0;
  for (int i = 0; i < 400; ++i) {
    const Model m = randomModel(d);
    const auto want = referenceSolve(m);
    (want ? solved : unsolved)++;
    if (want && want->size() >= 3) ++longPlans;
    for (auto width : {KeyWidth::automatic, KeyWidth::wide, KeyWidth::general}) expectSamePlan(m, width, want, i);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The mix must hold both outcomes and real plans, or the comparison proves little.
  EXPECT_GT(solved, 150);
  EXPECT_GT(unsolved, 20);
  EXPECT_GT(longPlans, 60);
}

TEST(Reference, WideKeysFallBackAndAgree) {
  Dice d(7);
  struct Case {
    int n, range, walk;
    KeyWidth width;
  };
  // 2^11 positions: 6 plates need 69 bits (wide), 12 plates 136 bits (general).
  const Case cases[] = {{4, 50, 4, KeyWidth::narrow}, {6, 1000, 4, KeyWidth::wide}, {12, 1000, 2, KeyWidth::general}};
  for (const auto& c : cases) {
    for (int k = 0; k < 4; ++k) {
      const Model m = wideModel(d, c.n, c.range, c.walk);
      const auto want = referenceSolve(m);
      SolveStats stats;
      const auto got = solveWith(m, Context::background(), Limits{}, KeyWidth::automatic, &stats);
      ASSERT_TRUE(want.has_value());
      if (!want->empty()) {
        EXPECT_EQ(stats.width, c.width) << c.n << " plates";
      }
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *want);
    }
  }
}

// Locks with tens of thousands of nodes make the node table grow several times (and renumber
// the queue); the packed search must still match the plain list-keyed one.
TEST(Reference, GrowingTablesKeepThePlan) {
  Dice d(31);
  int grown = 0;
  for (int k = 0; k < 5; ++k) {
    Model m;
    m.Min = 1;
    m.Max = 7;
    m.Target = 4;
    m.Effects.assign(5, std::vector<int>(5, 0));
    for (int p = 0; p < 5; ++p)
      for (int i = 0; i < 5; ++i) m.Effects[p][i] = i == p ? 1 : (d.upTo(3) == 0 ? d.between(-1, 1) : 0);
    m.Start.resize(5);
    for (auto& v : m.Start) v = d.between(1, 7);
    m.StartCursor = d.between(0, 5);
    SolveStats packed, general;
    const auto got = solveWith(m, Context::background(), Limits{}, KeyWidth::automatic, &packed);
    const auto want = solveWith(m, Context::background(), Limits{}, KeyWidth::general, &general);
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want));
    if (got) {
      EXPECT_EQ(*got, *want);
      testing::replayCost(m, *got);
    }
    EXPECT_EQ(packed.stored, general.stored);
    EXPECT_EQ(packed.expanded, general.expanded);
    if (packed.stored > 8192 * 3 / 4) ++grown;  // beyond the first table's load limit
  }
  EXPECT_GE(grown, 3);
}

// ---- the guided search, which takes over past the node budget ----

std::int64_t costOf(const Model& m, const std::vector<Move>& plan) { return testing::replayCost(m, plan); }

// Mid-sized locks of the kinds that shape the bound: rows that drag others along, a row that
// repeats another (the net moves then have one free parameter), several such rows and a zero
// row (more than one), the target on an end hole, and plates left out.
Model midModel(Dice& d, int kind) {
  const int n = d.between(4, 6);
  Model m;
  m.Min = 1;
  m.Max = d.between(4, 6);
  m.Target = kind == 3 ? (d.upTo(2) ? m.Min : m.Max) : (m.Max + 1) / 2;
  m.Effects.assign(n, std::vector<int>(n, 0));
  for (int p = 0; p < n; ++p)
    for (int i = 0; i < n; ++i) m.Effects[p][i] = i == p ? 1 : (d.upTo(3) == 0 ? d.between(-1, 1) : 0);
  if (kind == 1 || kind == 2) m.Effects[n - 1] = m.Effects[0];
  if (kind == 2) {
    m.Effects[n - 2] = m.Effects[1];
    for (auto& e : m.Effects[n - 3]) e = -e;
    m.Effects[n - 3] = m.Effects[n - 3 == 1 ? 0 : 1];
    if (d.upTo(2)) m.Effects[2].assign(n, 0);
  }
  m.Start.assign(n, m.Target);
  for (int k = d.between(n, 6 * n); k > 0; --k)
    if (auto next = Apply(m.Start, m.Effects, d.between(1, n), d.upTo(2) ? 1 : -1, m.Min, m.Max)) m.Start = *next;
  m.StartCursor = d.between(0, n + 1);
  if (kind == 4)
    for (int p = 1; p <= n; ++p)
      if (d.upTo(4) != 0) m.Allowed.push_back(p);
  return m;
}

TEST(Guided, SmallLocksCostWhatTheReferenceCosts) {
  Dice d(515);
  const Limits guided{.plainNodes = 0};
  int plans = 0, none = 0;
  for (int i = 0; i < 400; ++i) {
    const Model m = randomModel(d);
    const auto want = referenceSolve(m);
    SolveStats stats;
    const auto got = solveWith(m, Context::background(), guided, KeyWidth::automatic, &stats);
    ASSERT_EQ(got.has_value(), want.has_value()) << "model " << i;
    if (!want) {
      EXPECT_EQ(got.error().message(), "keine randsichere Lösung gefunden");
      ++none;
      continue;
    }
    ASSERT_EQ(costOf(m, *got), costOf(m, *want)) << "model " << i << ": " << Sequence(*got) << " against "
                                                 << Sequence(*want);
    plans += want->empty() ? 0 : 1;
  }
  EXPECT_GT(plans, 150);
  EXPECT_GT(none, 20);
}

TEST(Guided, MidSizedLocksCostWhatThePlainSearchCostsThroughFewerNodes) {
  Dice d(8128);
  const Limits plain{.plainNodes = ~std::uint64_t{0}};
  const Limits guided{.plainNodes = 0};
  std::uint64_t plainNodes[5] = {}, guidedNodes[5] = {};
  int plans[5] = {};
  for (int i = 0; i < 50; ++i) {
    const int kind = i % 5;
    const Model m = midModel(d, kind);
    SolveStats ps, gs;
    const auto want = solveWith(m, Context::background(), plain, KeyWidth::automatic, &ps);
    const auto got = solveWith(m, Context::background(), guided, KeyWidth::automatic, &gs);
    ASSERT_EQ(got.has_value(), want.has_value()) << "model " << i;
    if (!want) continue;
    EXPECT_FALSE(ps.guided);
    EXPECT_EQ(gs.guided, !want->empty());
    ASSERT_EQ(costOf(m, *got), costOf(m, *want)) << "model " << i << " (kind " << kind << "): " << Sequence(*got)
                                                 << " against " << Sequence(*want);
    plainNodes[kind] += ps.expanded;
    guidedNodes[kind] += gs.expanded;
    plans[kind] += want->empty() ? 0 : 1;
  }
  for (int kind = 0; kind < 5; ++kind) {
    EXPECT_GE(plans[kind], 5) << "kind " << kind;
    // Locks with several repeated rows reach few states at all. With the target on an end
    // every plate near it pays for standing there, which the bound counts only once; the
    // guided search still needs fewer nodes, only not by as much.
    if (kind != 2) {
      EXPECT_LT(guidedNodes[kind] * (kind == 3 ? 2 : 5), plainNodes[kind]) << "kind " << kind;
    }
  }
}

// Within the budget the plain search's plan stands, tie order and all; past it the guided
// search answers with the same cost.
TEST(Guided, TakesOverOnlyPastTheBudget) {
  Dice d(42);
  const Model m = midModel(d, 0);
  SolveStats within, past;
  const auto want = referenceSolve(m);
  ASSERT_TRUE(want && want->size() >= 3);
  const auto kept = solveWith(m, Context::background(), Limits{}, KeyWidth::automatic, &within);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(within.guided);
  EXPECT_EQ(*kept, *want);
  const auto taken = solveWith(m, Context::background(), Limits{.plainNodes = within.stored / 2}, KeyWidth::automatic,
                               &past);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(past.guided);
  EXPECT_EQ(costOf(m, *taken), costOf(m, *want));
}

// The worst case for the plain search: an unreachable target that the rows' combinations do
// not rule out, so it visits every state (the search from both ends would see at once that the
// target stands alone, hence the unlimited plain budget here). Ending the context stops it at
// once; a memory budget ends it with its own error.
Model endlessModel() { return testing::walledOffTarget(8, 6, 3); }

// Time that moves on by a millisecond each time it is read. The search reads it only to check
// its context, so the reads count the checks.
class TickingClock final : public Clock {
 public:
  Time now() override { return VirtualClock::defaultStart() + std::chrono::milliseconds(++reads); }
  Status wait(const Context& ctx, Duration) override {
    if (auto ended = ctx.err()) return fail(*ended);
    return {};
  }
  void sleep(Duration) override {}
  std::atomic<int> reads{0};
};

TEST(Guided, StopsAtTheFirstCheckAfterTheContextEnds) {
  const Model m = endlessModel();
  TickingClock ticks;
  const Context ctx = Context::background(ticks).withTimeout(std::chrono::milliseconds(200));
  SolveStats stats;
  const auto result = solveWith(m, ctx, Limits{.plainNodes = ~std::uint64_t{0}}, KeyWidth::automatic, &stats);
  ASSERT_FALSE(result);
  EXPECT_TRUE(isError(result.error(), errDeadlineExceeded)) << result.error().message();
  // Two hundred checks found the context alive; the first one after its end stopped the search,
  // and only the reading of its error came after.
  EXPECT_GE(ticks.reads, 201);
  EXPECT_LE(ticks.reads, 206);
  // Checked often enough to stop soon: a few thousand nodes at most between two checks.
  EXPECT_LE(stats.expanded, std::uint64_t(ticks.reads) * 4096);
}

TEST(Guided, APlanWithinAGivenMemoryEndsThere) {
  // What a re-plan on rows that may be wrong asks for: an answer within its bound, never minutes.
  const auto got = Solve(endlessModel(), Context::background(), std::uint64_t{8} << 20);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message() == "zu wenig Speicher für die Suche nach einem Plan" ||
              got.error().message() == "keine randsichere Lösung gefunden")
      << got.error().message();
}

TEST(Guided, MemoryBudgetEndsTheSearchWithItsError) {
  const Model m = endlessModel();
  SolveStats stats;
  const auto got = solveWith(m, Context::background(), Limits{.plainNodes = ~std::uint64_t{0}, .memory = 8 << 20},
                             KeyWidth::automatic, &stats);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "zu wenig Speicher für die Suche nach einem Plan");
  EXPECT_LE(stats.peakBytes, std::uint64_t{12} << 20);
  // Past the node budget the search from both ends sees that the target stands alone.
  const auto quick = solveWith(m, Context::background(), Limits{.plainNodes = 1 << 12, .memory = 8 << 20},
                               KeyWidth::automatic, &stats);
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error().message(), "keine randsichere Lösung gefunden");
}

}  // namespace
}  // namespace tessaro::solver
