// The whole reading (vision::Read) on simulator frames, one thread: the search region of a
// 1920 × 1080 screen (768 × 540) with a 6 × 7 lock and without one, a focus grab (the lock's
// holes plus 220 pixels) and the whole screen; then the same lock as a 3840 × 2160 display
// shows it (twice the size, read at reduction 2): its search region, focus grab and whole
// screen. Each fixture is checked against what was drawn before it is timed. BM_readPlain
// reads the search region without the fast path, for scale. BM_estimateTone and BM_readChanged
// time the look of players' captures: telling it, and reading changed pictures and a small display.
// BM_stage breaks the reading of fixtures 0, 1, 3 and 6 down into its stages.
//
//   read_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sim/sim.hpp"
#include "vision/pipeline.hpp"
#include "vision/reduce.hpp"
#include "vision/tone.hpp"

namespace {

using namespace tessaro;

const Rect screen{{0, 0}, {1920, 1080}};
const Rect searchRegion{{1152, 270}, {1920, 810}};
constexpr int large = 2;  // the 4K display: every length twice as long

Rect times(Rect r, int k) { return {{r.Min.X * k, r.Min.Y * k}, {r.Max.X * k, r.Max.Y * k}}; }

sim::Scene lockScene(bool shown) {
  sim::Scene s;
  s.holes = 7;
  s.rows = {3, 5, 2, 4, 6, 3};
  s.active = 2;
  s.shown = shown;
  return s;
}

sim::Look lookAt(Rect frame, int k = 1) {
  sim::Look look;
  look.screen = frame;
  look.scale = 0.9 * k;
  look.pin = Point{1560 * k, 712 * k};  // plate 1; the chain runs up to y 400, every hole inside the region
  look.noise = 3;
  look.spots = 4;
  look.seed = 7;
  look.difficulty = 3;
  return look;
}

struct Fixture {
  Image image;
  vision::Config cfg;
  bool lock = true;
};

void check(const Fixture& f, const sim::Scene& scene, const sim::Look& look, const char* name) {
  const Result<vision::Lock> got = vision::Read(f.image, f.cfg);
  if (!f.lock) {
    if (got) {
      std::fprintf(stderr, "%s: a lock was read where none is\n", name);
      std::exit(1);
    }
    return;
  }
  const sim::Truth t = sim::truthOf(scene, look);
  if (!got || got->Positions() != t.positions || got->Active != t.active || got->Slots != t.holes) {
    std::string seen = got ? "positions" : got.error().message();
    if (got) {
      for (int p : got->Positions()) seen += " " + std::to_string(p);
      seen += ", active " + std::to_string(got->Active) + ", holes " + std::to_string(got->Slots);
    }
    std::fprintf(stderr, "%s: the reading does not match the frame: %s\n", name, seen.c_str());
    std::exit(1);
  }
}

Fixture make(int kind) {
  Fixture f;
  const bool shown = kind != 1;
  const sim::Scene scene = lockScene(shown);
  const int k = kind >= 4 ? large : 1;
  f.cfg.Reduction = vision::ReductionFor(screen.Dy() * k);
  sim::Look look;
  switch (kind) {
    case 0:  // the search region as the watch loop grabs it
    case 1:
    case 4:
      look = lookAt(times(searchRegion, k), k);
      break;
    case 2:  // the focus region: the lock's holes and 220 pixels (at the reference size) round them
    case 5: {
      const sim::Truth t = sim::truthOf(scene, lookAt(times(screen, k), k));
      Rect holes;
      for (const auto& row : t.slots)
        for (const Point& c : row) holes = holes.Union(Rect{c, c + Point{1, 1}});
      look = lookAt(holes.Grow(220 * k).Intersect(times(screen, k)), k);
      break;
    }
    default:  // the whole screen
      look = lookAt(times(screen, k), k);
      break;
  }
  f.image = sim::render(scene, look);
  f.lock = shown;
  static const char* names[] = {"search region",    "search region without lock", "focus region", "whole screen",
                                "4K search region", "4K focus region",            "4K whole screen"};
  check(f, scene, look, names[kind]);
  return f;
}

const Fixture& fixture(int kind) {
  static const Fixture fixtures[] = {make(0), make(1), make(2), make(3), make(4), make(5), make(6)};
  return fixtures[kind];
}

void BM_read(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto lock = vision::Read(f.image, f.cfg);
    benchmark::DoNotOptimize(lock);
  }
}

// The same reading with every score computed afresh from the image.
void BM_readPlain(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto lock = vision::readVia(vision::Sicht(f.image), f.cfg);
    benchmark::DoNotOptimize(lock);
  }
}

// With the expected geometry given, as the run reads after its first readings.
void BM_readKnownGeometry(benchmark::State& state) {
  Fixture f = fixture(static_cast<int>(state.range(0)));
  f.cfg.Plates = 6;
  f.cfg.Slots = 7;
  for (auto _ : state) {
    auto lock = vision::Read(f.image, f.cfg);
    benchmark::DoNotOptimize(lock);
  }
}

void BM_readDifficulty(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  const vision::Lock lock = *vision::Read(f.image, f.cfg);
  for (auto _ : state) benchmark::DoNotOptimize(vision::ReadDifficulty(f.image, lock));
}

// The 4K fixtures read as they stand, without the reduction (their scale, 1.8, is still within
// what the reading takes): what the reduction saves.
void BM_readUnreduced(benchmark::State& state) {
  Fixture f = fixture(static_cast<int>(state.range(0)));
  f.cfg.Reduction = 1;
  if (!vision::Read(f.image, f.cfg)) state.SetLabel("no lock read");
  for (auto _ : state) {
    auto lock = vision::Read(f.image, f.cfg);
    benchmark::DoNotOptimize(lock);
  }
}

// The box filter alone, over a whole 4K screen.
void BM_reduce4K(benchmark::State& state) {
  const Fixture& f = fixture(6);
  for (auto _ : state) benchmark::DoNotOptimize(vision::reduced(f.image, large, f.image.bounds()));
}

// What every reading now pays first: telling the picture's levels from the lock's holes, on the
// neutral search region with a lock (0) and without (1).
void BM_estimateTone(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vision::estimateTone(f.image, f.image.bounds()));
}

// The search region as players' captures show it, read in the reference look: a warm colour filter,
// an HDR desktop, vibrance, noise of σ 6; and a 1280 × 720 display (read enlarged by 1.5).
Fixture changed(int kind) {
  static const char* captures[] = {"warm", "hdr", "vivid", "noisy", "neutral"};
  const sim::Scene scene = lockScene(true);
  Fixture f;
  sim::Look look = lookAt(searchRegion);
  if (kind == 4) {
    // The same lock on 1280 × 720, where the game draws it at two thirds of the size.
    const double k = 720.0 / 1080;
    look.screen = Rect{{768, 180}, {1280, 540}};
    look.scale *= k;
    look.pin = Point{static_cast<int>(1560 * k), static_cast<int>(712 * k)};
    f.cfg.Enlargement = vision::EnlargementFor(720);
  }
  look.capture = sim::ParseCapture(captures[kind]).value();
  f.image = sim::render(scene, look);
  check(f, scene, look, captures[kind]);
  return f;
}

void BM_readChanged(benchmark::State& state) {
  static const Fixture fixtures[] = {changed(0), changed(1), changed(2), changed(3), changed(4)};
  const Fixture& f = fixtures[state.range(0)];
  for (auto _ : state) {
    auto lock = vision::Read(f.image, f.cfg);
    benchmark::DoNotOptimize(lock);
  }
}

// The reading's stages one by one, on the picture the reading reads (for the 4K fixtures the
// reduced one): 0 the reduction, 1 the tone estimate, 2 the brass spots, 3 the chains at every
// tolerance, 4 the fast view's luminance plane and light sums over the whole view, 5 the rows and
// the lock assembly of every tolerance on a new view (chains and plane rows included, as readWith
// does them), 6 the hole quality of the lock read (scored afresh).
struct Staged {
  Image picture;  // what the reading reads: reduced where the fixture is
  vision::Config cfg;
  Rect region, area;
  std::vector<vision::pin> spots;
  std::vector<double> tolerances;
  vision::Lock lock;
};

const Staged& staged(int kind) {
  static std::map<int, Staged> all;
  if (auto it = all.find(kind); it != all.end()) return it->second;
  const Fixture& f = fixture(kind);
  Staged s;
  const int r = std::max(f.cfg.Reduction, 1);
  s.picture = r > 1 ? vision::reduced(f.image, r, f.image.bounds()) : f.image;
  s.cfg = r > 1 ? vision::reducedConfig(f.cfg, r) : f.cfg;
  if (vision::estimateTone(s.picture, s.picture.bounds()).Set) {
    std::fprintf(stderr, "fixture %d: the stages are timed on neutral pictures only\n", kind);
    std::exit(1);
  }
  s.region = s.cfg.Region.Empty() ? s.picture.bounds() : s.cfg.Region.Intersect(s.picture.bounds());
  s.area = vision::viewArea(s.picture, s.cfg);
  s.spots = vision::findPinsFast(s.picture, s.region);
  s.tolerances = {0.22, 0.34};
  if (s.spots.size() <= static_cast<std::size_t>(vision::widePinLimit)) s.tolerances.push_back(0.5);
  if (const auto lock = vision::readVia(vision::Sicht::fast(s.picture, s.area), s.cfg)) s.lock = *lock;
  return all.emplace(kind, std::move(s)).first->second;
}

void BM_stage(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), stage = static_cast<int>(state.range(1));
  const Fixture& f = fixture(kind);
  const Staged& s = staged(kind);
  static const char* names[] = {"reduction", "tone", "spots", "chains", "plane", "assembly", "quality"};
  state.SetLabel(names[stage]);
  for (auto _ : state) {
    switch (stage) {
      case 0:
        if (f.cfg.Reduction > 1) benchmark::DoNotOptimize(vision::reduced(f.image, f.cfg.Reduction, f.image.bounds()));
        break;
      case 1:
        benchmark::DoNotOptimize(vision::estimateTone(s.picture, s.region));
        break;
      case 2:
        benchmark::DoNotOptimize(vision::findPinsFast(s.picture, s.region));
        break;
      case 3:
        for (const double tol : s.tolerances)
          benchmark::DoNotOptimize(vision::chainCandidates(s.spots, vision::maxPlates, tol));
        break;
      case 4: {
        const vision::Sicht view = vision::Sicht::fast(s.picture, s.area);
        const vision::metrics m = vision::metricsFor(0.9);
        for (int y = s.area.Min.Y; y < s.area.Max.Y; y += 8)
          benchmark::DoNotOptimize(view.holeScore({s.area.Min.X + s.area.Dx() / 2, y}, m));
        break;
      }
      case 5: {
        const vision::Sicht view = vision::Sicht::fast(s.picture, s.area);
        for (const double tol : s.tolerances)
          benchmark::DoNotOptimize(vision::readWith(view, s.region, s.spots, s.cfg, tol));
        break;
      }
      default:
        benchmark::DoNotOptimize(vision::holeQuality(vision::Sicht(s.picture), s.lock));
        break;
    }
  }
}

// 0 search region with a lock, 1 search region without, 2 focus region, 3 whole screen;
// 4, 5, 6 the same lock on a 4K display: search region, focus region, whole screen.
BENCHMARK(BM_read)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stage)
    ->ArgsProduct({{0, 1, 3, 6}, {1, 2, 3, 4, 5, 6}})
    ->Args({6, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_readKnownGeometry)->Arg(0)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readDifficulty)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readUnreduced)->DenseRange(4, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reduce4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_estimateTone)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// 0 warm, 1 HDR, 2 vivid, 3 noise σ 6, 4 a 1280 × 720 display.
BENCHMARK(BM_readChanged)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
