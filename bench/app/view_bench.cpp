// What the page's view of the program's sight costs per picture, when a page asks for it: the
// frame reduced to 480 pixels across with the reading drawn on it (viewPicture), and that as PNG
// packed quickly (what /api/view answers). Frames: the search region of a full-HD screen (768 × 540) with a
// 6 × 7 lock, a focus grab round it, and a whole 4K screen. BM_copyFrame is what every reading
// pays while the panel is closed: the copy of its frame that the view keeps.
//
//   view_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "app/internal.hpp"
#include "core/png.hpp"
#include "sim/sim.hpp"

namespace {

using namespace tessaro;

struct Frame {
  Image image;
  vision::Lock lock;
};

Frame frameOf(Rect screen, Rect region, double scale, Point pin) {
  sim::Scene scene;
  scene.holes = 7;
  scene.rows = {3, 5, 2, 4, 6, 3};
  scene.active = 2;
  sim::Look look;
  look.screen = screen;
  look.scale = scale;
  look.pin = pin;
  look.noise = 3;
  look.seed = 7;
  Image whole = sim::render(scene, look);
  Frame f{whole.crop(region), {}};
  vision::Config cfg;
  cfg.Reduction = vision::ReductionFor(screen.Dy());
  auto lock = vision::Read(f.image, cfg);
  if (!lock || lock->Plates.size() != scene.rows.size()) {
    std::fprintf(stderr, "the fixture does not read as drawn\n");
    std::exit(1);
  }
  f.lock = *lock;
  return f;
}

const Frame& search() {
  static const Frame f = frameOf({{0, 0}, {1920, 1080}}, {{1152, 270}, {1920, 810}}, 0.9, {1560, 712});
  return f;
}
const Frame& focus() {
  static const Frame f = frameOf({{0, 0}, {1920, 1080}}, {{1250, 180}, {1900, 950}}, 0.9, {1560, 712});
  return f;
}
const Frame& screen4k() {
  static const Frame f = frameOf({{0, 0}, {3840, 2160}}, {{0, 0}, {3840, 2160}}, 1.8, {3120, 1424});
  return f;
}

void drawn(benchmark::State& state, const Frame& f) {
  for (auto _ : state) benchmark::DoNotOptimize(app::viewPicture(f.image, &f.lock));
}
void served(benchmark::State& state, const Frame& f, PngSize size = PngSize::quick) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = encodePng(app::viewPicture(f.image, &f.lock), size);
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
void copied(benchmark::State& state, const Frame& f) {
  for (auto _ : state) benchmark::DoNotOptimize(std::make_shared<const Image>(f.image));
}

void BM_viewPicture_search(benchmark::State& s) { drawn(s, search()); }
void BM_viewPicture_focus(benchmark::State& s) { drawn(s, focus()); }
void BM_viewPicture_4k(benchmark::State& s) { drawn(s, screen4k()); }
void BM_viewPng_search(benchmark::State& s) { served(s, search()); }
void BM_viewPng_focus(benchmark::State& s) { served(s, focus()); }
void BM_viewPng_4k(benchmark::State& s) { served(s, screen4k()); }
// As a kept capture would be packed, for scale.
void BM_viewPng_search_small(benchmark::State& s) { served(s, search(), PngSize::small); }
void BM_copyFrame_search(benchmark::State& s) { copied(s, search()); }
void BM_copyFrame_focus(benchmark::State& s) { copied(s, focus()); }

BENCHMARK(BM_viewPicture_search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_viewPicture_focus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_viewPicture_4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_viewPng_search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_viewPng_focus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_viewPng_4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_viewPng_search_small)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copyFrame_search)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copyFrame_focus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
