// Per-call cost of the hole measures on simulator frames: the hole score at hole centres
// (a full ring and core), on the metal between holes (full ring, core not dark) and on the
// background (the ring's early stop), and the recentring search, each from the frame itself
// and from a luminance plane computed once.
//
//   vision_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sim/sim.hpp"
#include "vision/measures.hpp"

namespace {

using namespace tessaro;

struct Fixture {
  Image frame;
  vision::metrics m;
  std::vector<Point> holes, between, background;
};

const Fixture& fixture(double scale) {
  static std::vector<std::pair<double, Fixture>> made;
  for (const auto& [s, f] : made)
    if (s == scale) return f;
  Fixture f;
  sim::Look look;
  look.scale = scale;
  look.noise = 3;
  sim::Scene scene;
  scene.holes = 7;
  scene.rows = {1, 4, 7, 2, 5};
  scene.active = 3;
  f.frame = sim::render(scene, look);
  f.m = vision::metricsFor(scale);
  const sim::Truth t = sim::truthOf(scene, look);
  for (int p = 0; p < t.plates; ++p)
    for (int k = 0; k + 1 < t.holes; ++k) {
      const Point a = t.slots[p][k], b = t.slots[p][k + 1];
      f.holes.push_back(a);
      f.between.push_back({(a.X + b.X) / 2, (a.Y + b.Y) / 2});
      f.background.push_back({a.X / 4, a.Y / 4});
    }
  made.emplace_back(scale, std::move(f));
  return made.back().second;
}

template <typename Source>
void scoreAll(benchmark::State& state, const Source& src, const std::vector<Point>& points, const vision::metrics& m) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vision::holeScore(src, points[i], m));
    if (++i == points.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

const std::vector<Point>& pointsOf(const Fixture& f, int kind) {
  return kind == 0 ? f.holes : kind == 1 ? f.between : f.background;
}

void BM_holeScore(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0) / 100.0);
  scoreAll(state, f.frame, pointsOf(f, static_cast<int>(state.range(1))), f.m);
}

void BM_holeScorePlane(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0) / 100.0);
  const vision::LumaPlane plane(f.frame, f.frame.bounds());
  scoreAll(state, plane, pointsOf(f, static_cast<int>(state.range(1))), f.m);
}

void BM_recenter(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0) / 100.0);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vision::recenter(f.frame, f.holes[i] + Point{3, -2}, f.m));
    if (++i == f.holes.size()) i = 0;
  }
}

void BM_recenterPlane(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0) / 100.0);
  const vision::LumaPlane plane(f.frame, f.frame.bounds());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vision::recenter(plane, f.holes[i] + Point{3, -2}, f.m));
    if (++i == f.holes.size()) i = 0;
  }
}

// What the plane costs to make, once per frame.
void BM_lumaPlaneWholeFrame(benchmark::State& state) {
  const Fixture& f = fixture(1.0);
  for (auto _ : state) {
    const vision::LumaPlane plane(f.frame, f.frame.bounds());
    benchmark::DoNotOptimize(plane.at(960, 540));
  }
}

// Scale in percent; kind 0 hole centres, 1 between holes, 2 background.
BENCHMARK(BM_holeScore)->ArgsProduct({{75, 100, 150}, {0, 1, 2}});
BENCHMARK(BM_holeScorePlane)->ArgsProduct({{75, 100, 150}, {0, 1, 2}});
BENCHMARK(BM_recenter)->Arg(75)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_recenterPlane)->Arg(75)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lumaPlaneWholeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
