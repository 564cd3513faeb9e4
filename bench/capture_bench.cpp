// The screen grabber's costs next to the reading's own, in both builds (run it inside a virtual
// display; the Windows build under wine):
//   Grab of the 768 x 540 search region and of a whole 1920 x 1080 screen (GDI on Windows; on X11
//   with shared memory, and again with XGetImage alone), sameEnough of
//   two full-screen frames (identical: every sample visited), GrabStable of a still picture,
//   and vision::Read of a drawn search region and focus region for scale.
// Plain timing loops (Google Benchmark is not built for Windows): the median of the rounds.
//
//   capture_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "sim/sim.hpp"
#ifndef _WIN32
#include "platform/x11.hpp"
#endif
#include "vision/vision.hpp"

namespace {

using namespace tessaro;
using namespace std::chrono_literals;

const Rect screen{{0, 0}, {1920, 1080}};
const Rect searchRegion{{1152, 270}, {1920, 810}};

// Median time of one call, in milliseconds, over `rounds` rounds of `per` calls.
double median(int rounds, int per, const std::function<void()>& op) {
  std::vector<double> ms;
  op();  // warm up
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < per; ++i) op();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / per);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void line(const char* what, double ms) { std::printf("%-46s %9.3f ms\n", what, ms); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  capture::Grabber g = capture::New(searchRegion);

  // Only the time of a call counts: the grab and the reading are each seen to work once first.
  if (g.Grab()) {
    line("Grab 768x540 search region", median(rounds, 5, [&] { (void)g.Grab(); }));
    g.SetRegion(screen);
    line("Grab 1920x1080 screen", median(rounds, 3, [&] { (void)g.Grab(); }));
    g.SetRegion(searchRegion);
    line("GrabStable search region, quiet 0", median(rounds, 3, [&] { (void)g.GrabStable(0ms, 3s); }));
    const auto t0 = std::chrono::steady_clock::now();
    (void)g.GrabStable(250ms, 3s);
    line("GrabStable search region, quiet 250ms",
         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
#ifndef _WIN32
    const auto plain = platform::x11::newDesktop(false);
    capture::Grabber p = capture::New(searchRegion, *plain);
    line("Grab 768x540 search region, XGetImage", median(rounds, 5, [&] { (void)p.Grab(); }));
    p.SetRegion(screen);
    line("Grab 1920x1080 screen, XGetImage", median(rounds, 3, [&] { (void)p.Grab(); }));
#endif
  } else {
    std::printf("no screen to grab here (%s); comparison and reading only\n", g.Grab().error().message().c_str());
  }

  const Image a(screen, Colour{40, 40, 40, 255});
  const Image b = a;
  bool same = true;
  line("sameEnough 1920x1080, identical", median(rounds, 50, [&] { same = same && capture::sameEnough(a, b); }));
  if (!same) {
    std::fprintf(stderr, "sameEnough misjudged the fixtures\n");
    return 1;
  }
  Image moved = a;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) moved.set(x, y, {200, 40, 40, 255});
  line("sameEnough 1920x1080, all changed (early end)", median(rounds, 50, [&] { same = capture::sameEnough(a, moved); }));
  if (same) {
    std::fprintf(stderr, "sameEnough misjudged the fixtures\n");
    return 1;
  }

  // The reading of the same regions, for scale.
  sim::Rules rules = sim::randomRules(6, 7, 3);
  sim::Scene scene;
  scene.holes = 7;
  scene.rows.assign(rules.start.begin(), rules.start.end());
  scene.active = 1;
  sim::Look look;
  look.pin = Point{1560, 712};
  look.scale = 0.9;
  const Image frame = sim::render(scene, look);
  const Image search = frame.crop(searchRegion);
  vision::Config cfg;
  if (!vision::Read(search, cfg)) {
    std::fprintf(stderr, "the drawn lock was not read\n");
    return 1;
  }
  line("vision::Read 768x540 search region", median(rounds, 3, [&] { (void)vision::Read(search, cfg); }));
  line("vision::Read 1920x1080 screen", median(rounds, 1, [&] { (void)vision::Read(frame, cfg); }));
  return 0;
}
