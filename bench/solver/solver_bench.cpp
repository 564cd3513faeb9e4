// Speed and memory of the plan search on locks from tiny to fully explored.
//
//   solver_bench                      the standard cases, and the largest locks the reading
//                                     accepts (12 plates of 9, 11 and 14 holes) made as the
//                                     simulator makes them, scrambled deeply; beyond those,
//                                     16, 20 and 24 plates of 9 holes for the largest planned in 1 s
//   solver_bench --worst              adds what used to be the worst cases (unreachable target,
//                                     every state it can reach explored) at the largest size of
//                                     each plate count that once finished within about 10 s, one
//                                     run each; the rows' combinations or the search from both
//                                     ends now rule them out at once
//   solver_bench --worst=7x7,12x3     the same for the given plates x holes, both variants:
//                                     middle target, and target on an end hole
//
// Counters: expanded and stored nodes of one search, expansions per second, and bytes per
// stored node (node table capacity times slot size plus queue capacity, over stored nodes;
// "peak/node" also counts the table being rebuilt when it grows).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/random.hpp"
#include "sim/sim.hpp"
#include "solver/search.hpp"
#include "solver/solver.hpp"

namespace {

using tessaro::solver::Model;
using Rows = std::vector<std::vector<int>>;

Rows identity(int n) {
  Rows rows(n, std::vector<int>(n, 0));
  for (int i = 0; i < n; ++i) rows[i][i] = 1;
  return rows;
}

Model lock(int plates, int holes) {
  Model m;
  m.Min = 1;
  m.Max = holes;
  m.Target = (holes + 1) / 2;
  m.Start.assign(plates, m.Target);
  m.Effects = identity(plates);
  return m;
}

// Rows that drag other plates along (each other entry -1 or +1 with odds 1 in 3) and a random
// start; the first seed from the given one whose target is reachable.
Model randomDragLock(int plates, int holes, unsigned seed) {
  for (;; ++seed) {
    std::mt19937 rng(seed);
    Model m = lock(plates, holes);
    for (int p = 0; p < plates; ++p)
      for (int i = 0; i < plates; ++i)
        if (i != p && rng() % 3 == 0) m.Effects[p][i] = rng() % 2 ? 1 : -1;
    for (auto& v : m.Start) v = 1 + static_cast<int>(rng() % static_cast<unsigned>(holes));
    if (tessaro::solver::Reachable(m).value_or(false)) return m;
  }
}

// Every move shifts two plates, so the parity of the sum of positions never changes; a start
// of the other parity cannot reach the (middle) target, and the search explores the half of
// all states it can reach, with every cursor. (Rows p and p + 1, and a last row that closes
// the ring so that parity is the only invariant.)
Model unreachableLock(int plates, int holes) {
  Model m = lock(plates, holes);
  m.Effects.assign(plates, std::vector<int>(plates, 0));
  for (int p = 0; p + 1 < plates; ++p) m.Effects[p][p] = m.Effects[p][p + 1] = 1;
  m.Effects[plates - 1][plates - 1] = 1;
  m.Effects[plates - 1][0] = plates % 2 == 0 ? -1 : 1;
  m.Start.back() -= 1;
  return m;
}

// The worst case found: the target on the first hole, and every row raising one plate and
// lowering another, so no move leaves the target and nothing reaches it, while all other
// states hang together. Not a lock the game shows (its target is the middle), but a model
// Solve accepts.
Model isolatedTargetLock(int plates, int holes) {
  Model m = lock(plates, holes);
  m.Target = 1;
  m.Effects.assign(plates, std::vector<int>(plates, 0));
  for (int p = 0; p + 1 < plates; ++p) {
    m.Effects[p][p] = 1;
    m.Effects[p][p + 1] = -1;
  }
  m.Effects[plates - 1][plates - 1] = 1;
  m.Effects[plates - 1][0] = 1;
  m.Effects[plates - 1][1] = -1;
  return m;
}

void setCounters(benchmark::State& state, const tessaro::solver::SolveStats& st) {
  const double stored = static_cast<double>(st.stored);
  state.counters["expanded"] = static_cast<double>(st.expanded);
  state.counters["stored"] = stored;
  state.counters["exp/s"] =
      benchmark::Counter(static_cast<double>(st.expanded), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes/node"] = static_cast<double>(st.tableBytes + st.queueBytes) / stored;
  state.counters["peak/node"] = static_cast<double>(st.peakBytes) / stored;
  state.counters["pushed"] = static_cast<double>(st.pushed);
}

void solveCase(benchmark::State& state, Model m, bool solvable) {
  tessaro::solver::SolveStats st;
  for (auto _ : state) {
    auto plan = tessaro::solver::solveWith(m, tessaro::Context::background(), tessaro::solver::Limits{}, tessaro::solver::KeyWidth::automatic, &st);
    if (static_cast<bool>(plan) != solvable) {
      state.SkipWithError(plan ? "unexpected plan" : plan.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(plan);
  }
  setCounters(state, st);
}

Model tieLock(int cursor) {
  Model m = lock(3, 5);
  m.Start = {2, 4, 3};
  m.StartCursor = cursor;
  return m;
}

Model endHoleLock() {
  Model m = lock(3, 4);
  m.Target = 2;
  m.Start = {1, 1, 3};
  m.Effects = {{1, 0, 0}, {1, 1, 0}, {1, -1, 1}};
  return m;
}

Model pairLock() {
  Model m = lock(2, 3);
  m.Start = {1, 3};
  m.Effects = {{1, 1}, {1, 1}};
  return m;
}

Model farIdentity() {
  Model m = lock(8, 9);
  for (int i = 0; i < 8; ++i) m.Start[i] = i % 2 ? 9 : 1;
  return m;
}

void BM_Small_Tie0(benchmark::State& s) { solveCase(s, tieLock(0), true); }
void BM_Small_Tie3(benchmark::State& s) { solveCase(s, tieLock(3), true); }
void BM_Small_EndHoles(benchmark::State& s) { solveCase(s, endHoleLock(), true); }
void BM_Small_Unsolvable2(benchmark::State& s) { solveCase(s, pairLock(), false); }
void BM_Drag_6x7(benchmark::State& s) { solveCase(s, randomDragLock(6, 7, 11), true); }
void BM_Drag_7x9(benchmark::State& s) { solveCase(s, randomDragLock(7, 9, 23), true); }
void BM_Identity_8x9_Far(benchmark::State& s) { solveCase(s, farIdentity(), true); }
void BM_Unreachable_6x9(benchmark::State& s) { solveCase(s, unreachableLock(6, 9), false); }

void BM_Reachable_Unreachable_6x9(benchmark::State& s) {
  const Model m = unreachableLock(6, 9);
  for (auto _ : s) {
    if (tessaro::solver::Reachable(m).value_or(true)) s.SkipWithError("reachable");
  }
}

void BM_Suspects_Pair(benchmark::State& s) {
  Model m = pairLock();
  m.Start = {1, 2};
  for (auto _ : s) benchmark::DoNotOptimize(tessaro::solver::Suspects(m));
}

// The simulator's rows for a seed, and a start that n to 10n random edge-safe moves took away
// from the target (the simulator's own start is only about 3n moves away).
Model deepLock(int plates, int holes, std::uint64_t seed) {
  const tessaro::sim::Rules rules = tessaro::sim::randomRules(plates, holes, seed);
  Model m = lock(plates, holes);
  m.Target = rules.targetHole();
  m.Effects = rules.effects;
  m.StartCursor = rules.startActive;
  tessaro::sim::Random rng(seed * 7919 + 17);
  std::vector<int> pos(plates, m.Target);
  const int steps = plates + static_cast<int>(rng.below(9 * static_cast<std::uint64_t>(plates) + 1));
  for (int k = 0; k < steps; ++k) {
    const int p = static_cast<int>(rng.below(static_cast<std::uint64_t>(plates)));
    const int dir = rng.below(2) == 0 ? 1 : -1;
    if (auto next = tessaro::solver::Apply(pos, m.Effects, p + 1, dir, m.Min, m.Max)) pos = *next;
  }
  m.Start = pos;
  return m;
}

double millisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// What the solving run does with a fully measured lock: Reachable, then Solve.
void BM_Plan(benchmark::State& state, int plates, int holes, std::uint64_t seed) {
  const Model m = deepLock(plates, holes, seed);
  const auto ctx = tessaro::Context::background();
  tessaro::solver::SolveStats st;
  tessaro::solver::ReachStats rs;
  double reachMs = 0, solveMs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto reachable = tessaro::solver::reachableWith(m, ctx, tessaro::solver::Limits{}, &rs);
    reachMs = millisecondsSince(t0);
    if (!reachable || !*reachable) {
      state.SkipWithError(reachable ? "unreachable" : reachable.error().message().c_str());
      return;
    }
    t0 = std::chrono::steady_clock::now();
    auto plan = tessaro::solver::solveWith(m, ctx, tessaro::solver::Limits{}, tessaro::solver::KeyWidth::automatic, &st);
    solveMs = millisecondsSince(t0);
    if (!plan) {
      state.SkipWithError(plan.error().message().c_str());
      return;
    }
    state.counters["moves"] = static_cast<double>(plan->size());
  }
  state.counters["reach_ms"] = reachMs;
  state.counters["reach_states"] = static_cast<double>(rs.states);
  state.counters["solve_ms"] = solveMs;
  state.counters["guided"] = st.guided ? 1 : 0;
  state.counters["expanded"] = static_cast<double>(st.expanded);
  state.counters["peak_MB"] = static_cast<double>(std::max(st.peakBytes, rs.peakBytes)) / (1 << 20);
}

// One entry of one row wrong, so that the target is out of reach: the first such change
// (rows, columns, values in order), and how long Suspects takes to name the rows.
void BM_SuspectsOneWrongRow(benchmark::State& state, int plates, int holes, std::uint64_t seed) {
  Model m = deepLock(plates, holes, seed);
  bool broken = false;
  for (int p = 0; p < plates && !broken; ++p)
    for (int c = 0; c < plates && !broken; ++c)
      for (int v : {-1, 0, 1}) {
        if (v == m.Effects[p][c]) continue;
        const int old = m.Effects[p][c];
        m.Effects[p][c] = v;
        if (!tessaro::solver::Reachable(m).value_or(true)) {
          broken = true;
          state.counters["row"] = p + 1;
          break;
        }
        m.Effects[p][c] = old;
      }
  if (!broken) {
    state.SkipWithError("no single change breaks this lock");
    return;
  }
  for (auto _ : state) {
    auto suspects = tessaro::solver::Suspects(m);
    if (!suspects) {
      state.SkipWithError(suspects.error().message().c_str());
      return;
    }
    state.counters["suspects"] = static_cast<double>(suspects->size());
  }
}

void registerLargeLocks() {
  for (auto [plates, holes, seeds] : {std::tuple{12, 9, 20}, {12, 11, 10}, {12, 14, 10}, {16, 9, 5}, {20, 9, 5}, {24, 9, 5}}) {
    for (int seed = 1; seed <= seeds; ++seed) {
      const std::string size = std::to_string(plates) + "x" + std::to_string(holes) + "/seed:" + std::to_string(seed);
      benchmark::RegisterBenchmark(("BM_Plan/" + size).c_str(), BM_Plan, plates, holes, seed)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
      if (plates == 12 && holes == 9 && seed <= 10)
        benchmark::RegisterBenchmark(("BM_SuspectsOneWrongRow/" + size).c_str(), BM_SuspectsOneWrongRow, plates,
                                     holes, seed)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
  }
}

void BM_WorstMiddle(benchmark::State& s, int plates, int holes) {
  solveCase(s, unreachableLock(plates, holes), false);
}
void BM_WorstEnd(benchmark::State& s, int plates, int holes) {
  solveCase(s, isolatedTargetLock(plates, holes), false);
}

BENCHMARK(BM_Small_Tie0);
BENCHMARK(BM_Small_Tie3);
BENCHMARK(BM_Small_EndHoles);
BENCHMARK(BM_Small_Unsolvable2);
BENCHMARK(BM_Suspects_Pair);
BENCHMARK(BM_Drag_6x7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drag_7x9)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Identity_8x9_Far)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Unreachable_6x9)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Reachable_Unreachable_6x9)->Unit(benchmark::kMillisecond);

void registerWorstCase(bool end, int plates, int holes) {
  const std::string name =
      std::string(end ? "BM_WorstEnd_" : "BM_WorstMiddle_") + std::to_string(plates) + "x" + std::to_string(holes);
  benchmark::RegisterBenchmark(name.c_str(), end ? BM_WorstEnd : BM_WorstMiddle, plates, holes)
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
}

// --worst: the largest locks of each plate count that once finished within 10 s on one idle
// core (before the node budget and the search from both ends). --worst=PxH[,PxH...]: both worst
// cases for the sizes given. The flag is removed before Google Benchmark reads the rest.
void registerWorst(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--worst") == 0) {
      for (auto [p, h] : {std::pair{6, 12}, {7, 8}, {8, 6}, {9, 5}, {10, 4}, {13, 3}}) registerWorstCase(false, p, h);
      for (auto [p, h] : {std::pair{3, 180}, {4, 45}, {5, 20}, {6, 11}, {7, 8}, {8, 6}, {9, 4}, {10, 4}, {12, 3}})
        registerWorstCase(true, p, h);
    } else if (std::strncmp(argv[i], "--worst=", 8) == 0) {
      const std::string list = argv[i] + 8;
      for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        int plates = 0, holes = 0;
        if (std::sscanf(list.substr(at, end - at).c_str(), "%dx%d", &plates, &holes) == 2 && plates >= 2 &&
            holes >= 2) {
          registerWorstCase(false, plates, holes);
          registerWorstCase(true, plates, holes);
        }
        at = end + 1;
      }
    } else {
      continue;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process between runs: handing it back to the system and
  // faulting it in again costs more than a small search itself, and the program pays that
  // once per lock, not once per repetition.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  registerWorst(argc, argv);
  registerLargeLocks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
