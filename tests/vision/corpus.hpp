#pragma once
// Seeded simulator frames for the reading: locks of every size the game shows, anywhere in the
// search region of a screen (its right 40 % and middle half), with distractors and noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/random.hpp"
#include "sim/sim.hpp"
#include "vision/vision.hpp"

namespace tessaro::vision {

inline constexpr int corpusSize = 240;  // frames of corpusFrame that the tests go through

struct CorpusFrame {
  sim::Scene scene;
  sim::Look look;
  sim::Truth truth;
  Rect region;  // the screen's search region
  Config cfg;
  std::string name;
};

// The rejected readings as the console shows them.
inline std::vector<std::string> texts(const std::vector<Phrase>& phrases) {
  std::vector<std::string> out;
  for (const Phrase& p : phrases) out.push_back(p.text());
  return out;
}

// The search region of a screen: right 40 %, middle half.
inline Rect searchRegionOf(Rect screen) {
  const int w = screen.Dx(), h = screen.Dy();
  return {{screen.Min.X + w * 60 / 100, screen.Min.Y + h * 25 / 100}, {screen.Max.X, screen.Min.Y + h * 75 / 100}};
}

// How far the drawing of a lock reaches from plate 1's pin (sim/README.md: the metal slots, the
// marks above the holes), with a few pixels to spare.
struct Reach {
  double up, down, side;
};

inline Reach reachOf(int plates, int holes, double s) {
  const double spacing = 69.4 * s, stepX = 0.879 * 0.686 * spacing, stepY = 0.477 * 0.686 * spacing;
  const double chain = (plates - 1) * spacing, slide = (holes - 1) * stepY;
  const double half = spacing * 0.879 / 2;
  const double band = (holes - 1 + 1.2) * stepY + half;
  const double marks = chain + slide + (chain + 2 * slide) / 3 + 9 * s + 9 * s + 8 * s + 2;
  return {std::max(marks, chain + band) + 4, band + 4, (holes - 1 + 1.2) * stepX + half + 4};
}

// Where plate 1's pin may stand on a screen so that every pin lies in its search region and the
// whole drawing on the screen.
struct Fit {
  Rect screen;
  int x0, x1, y0, y1;
};

inline std::vector<Fit> fitsFor(int plates, int holes, double scale, const std::vector<int>& heights) {
  const Reach r = reachOf(plates, holes, scale);
  const double chain = (plates - 1) * 69.4 * scale, pinR = 11.5 * scale + 2;
  std::vector<Fit> fits;
  for (int h : heights) {
    const Rect screen{{0, 0}, {h * 16 / 9, h}};
    const Rect region = searchRegionOf(screen);
    Fit fit{screen, static_cast<int>(std::ceil(std::max(region.Min.X + pinR, r.side))),
            static_cast<int>(std::floor(std::min(region.Max.X - 1 - pinR, screen.Max.X - 1 - r.side))),
            static_cast<int>(std::ceil(std::max(region.Min.Y + chain + pinR, r.up))),
            static_cast<int>(std::floor(std::min(region.Max.Y - 1 - pinR, screen.Max.Y - 1 - r.down)))};
    if (fit.x0 <= fit.x1 && fit.y0 <= fit.y1) fits.push_back(fit);
  }
  return fits;
}

// The lock's rows, selection, marks, noise and spots, drawn at `scale` with `plates` × `holes`.
inline int drawnLock(CorpusFrame& f, sim::Random& rng, int i, int plates, int holes, double scale) {
  f.scene.holes = holes;
  const int middle = (holes + 1) / 2;
  for (int p = 0; p < plates; ++p) f.scene.rows.push_back(1 + static_cast<double>(rng.below(holes)));
  if (rng.below(3) == 0) f.scene.rows[rng.below(plates)] = middle;  // a sprung-out pin at least
  f.scene.active = (i / 10) % (plates + 1);  // every plate selected, and none
  f.look.scale = scale;
  f.look.difficulty = 1 + static_cast<int>(rng.below(4));
  const int screenSpots = static_cast<int>(rng.below(17));  // brass spots on the whole screen
  f.look.noise = i % 3 == 0 ? 0 : i % 3 == 1 ? 2 : 4;
  f.look.seed = 1000 + i;
  return screenSpots;
}

// The lock anywhere on one of the fitting screens (usually the first), grabbed as the watch loop
// grabs its search region or as a run grabs its focus region.
inline void placedLock(CorpusFrame& f, sim::Random& rng, int i, int screenSpots, const std::vector<Fit>& fits) {
  const int plates = static_cast<int>(f.scene.rows.size()), holes = f.scene.holes;
  const double scale = f.look.scale;
  const Reach r = reachOf(plates, holes, scale);
  const Fit& fit = fits.at(fits.size() > 1 && rng.below(4) == 0 ? 1 : 0);
  const Point pin1{fit.x0 + static_cast<int>(rng.below(fit.x1 - fit.x0 + 1)),
                   fit.y0 + static_cast<int>(rng.below(fit.y1 - fit.y0 + 1))};
  f.look.pin = pin1;
  f.region = searchRegionOf(fit.screen);
  // The frame is the part of the screen that holds the search region and the whole lock, as a
  // grab of that rectangle of the desktop would give it.
  const Rect lockBox{{pin1.X - static_cast<int>(r.side), pin1.Y - static_cast<int>(r.up)},
                     {pin1.X + static_cast<int>(r.side) + 1, pin1.Y + static_cast<int>(r.down) + 1}};
  if (rng.below(2) == 0) {
    f.look.screen = f.region.Union(lockBox).Grow(16).Intersect(fit.screen);
    f.cfg.Region = f.region;
  } else {
    // A focus grab: the lock's holes and 220 pixels round them (and the marks above), read as a
    // whole image.
    const sim::Truth t = sim::truthOf(f.scene, f.look);  // the hole centres follow the pin alone
    Rect holesBox;
    for (const auto& row : t.slots)
      for (const Point& c : row) holesBox = holesBox.Union(Rect{c, c + Point{1, 1}});
    f.look.screen = holesBox.Grow(220).Union(lockBox).Intersect(fit.screen);
  }
  // As many spots as fall into that part of a screen strewn with them (never fewer than one
  // when the screen has any), so that they are not crowded beside the lock.
  const double share = static_cast<double>(f.look.screen.Dx()) * f.look.screen.Dy() /
                       (static_cast<double>(fit.screen.Dx()) * fit.screen.Dy());
  f.look.spots = screenSpots == 0 ? 0 : std::max(1, static_cast<int>(std::lround(screenSpots * share)));
  const auto given = rng.below(4);
  if (given & 1) f.cfg.Plates = plates;
  if (given & 2) f.cfg.Slots = holes;
  f.truth = sim::truthOf(f.scene, f.look);
  f.name = "frame " + std::to_string(i) + ": " + std::to_string(plates) + "x" + std::to_string(holes) + " scale " +
           std::to_string(scale) + " screen " + std::to_string(fit.screen.Dy()) + " pin " +
           std::to_string(f.look.pin->X) + "," + std::to_string(f.look.pin->Y) + " active " +
           std::to_string(f.scene.active) + " noise " + std::to_string(f.look.noise) + " spots " +
           std::to_string(f.look.spots) + " cfg " + std::to_string(f.cfg.Plates) + "/" + std::to_string(f.cfg.Slots) +
           (f.cfg.Region.Empty() ? " focus grab" : " search grab");
}

inline CorpusFrame corpusFrame(int i) {
  sim::Random rng(0xC0FFEEull * 131 + static_cast<std::uint64_t>(i) * 7919);
  CorpusFrame f;
  const int plates = 3 + i % 10;
  const int holes = 5 + static_cast<int>(rng.below(5));
  const double scale = 0.75 + 0.75 * rng.unit();
  const int spots = drawnLock(f, rng, i, plates, holes, scale);
  // The smallest usual screen on which the lock fits with its pins in the search region,
  // sometimes the next larger one, and the lock anywhere there.
  placedLock(f, rng, i, spots, fitsFor(plates, holes, scale, {1080, 1440, 2160, 2880, 4320}));
  return f;
}

// A frame of a display far larger than the reading's reference size, as the game draws it there:
// 3840 × 2160 at scale 1.8 to 2.2 and 5120 × 2880 at 2.4 to 2.9. Locks too tall for the display's
// search region have fewer plates. Read with the reduction the program picks for the display.
inline CorpusFrame largeCorpusFrame(int i) {
  sim::Random rng(0x4B4Bull * 977 + static_cast<std::uint64_t>(i) * 104729);
  CorpusFrame f;
  const int height = i % 2 == 0 ? 2160 : 2880;
  const int holes = 5 + static_cast<int>(rng.below(5));
  const double scale = height == 2160 ? 1.8 + 0.4 * rng.unit() : 2.4 + 0.5 * rng.unit();
  int plates = 3 + (i / 2) % 10;
  while (plates > 3 && fitsFor(plates, holes, scale, {height}).empty()) --plates;
  const int spots = drawnLock(f, rng, i, plates, holes, scale);
  placedLock(f, rng, i, spots, fitsFor(plates, holes, scale, {height}));
  f.cfg.Reduction = ReductionFor(height);
  return f;
}

// A lock as the game draws it on a display of `lines`: at lines / 1080 of its size, anywhere in
// the search region, read with the enlargement the program picks for that display.
inline CorpusFrame smallDisplayFrame(int lines, int i) {
  sim::Random rng(0x5A11ull * 613 + static_cast<std::uint64_t>(lines) * 31 + static_cast<std::uint64_t>(i) * 7907);
  CorpusFrame f;
  const int holes = 5 + static_cast<int>(rng.below(5));
  const double scale = lines / 1080.0;
  int plates = 3 + i % 6;
  while (plates > 3 && fitsFor(plates, holes, scale, {lines}).empty()) --plates;
  const int spots = drawnLock(f, rng, i, plates, holes, scale);
  placedLock(f, rng, i, spots, fitsFor(plates, holes, scale, {lines}));
  f.cfg.Enlargement = EnlargementFor(lines);
  return f;
}

// The changes players' captures carry, each at the far end of what is usual.
inline const char* const captureChanges[] = {"neutral", "warm", "cool", "vivid", "dull", "dark", "bright",
                                             "gamma-low", "gamma-high", "hdr", "noisy"};

inline sim::Capture captureOf(const char* text, std::uint64_t seed) {
  sim::Capture c = sim::ParseCapture(text).value();
  c.seed = seed;
  return c;
}

// Every field of two readings.
inline void expectSameLock(const Lock& a, const Lock& b, const std::string& name) {
  EXPECT_EQ(a.Active, b.Active) << name;
  EXPECT_EQ(a.Scale, b.Scale) << name;
  EXPECT_EQ(a.Slots, b.Slots) << name;
  EXPECT_EQ(a.Step.X, b.Step.X) << name;
  EXPECT_EQ(a.Step.Y, b.Step.Y) << name;
  EXPECT_EQ(a.Choice.Toleranz, b.Choice.Toleranz) << name;
  EXPECT_EQ(a.Choice.Guete, b.Choice.Guete) << name;
  EXPECT_EQ(texts(a.Choice.Verworfen), texts(b.Choice.Verworfen)) << name;
  ASSERT_EQ(a.Plates.size(), b.Plates.size()) << name;
  for (std::size_t i = 0; i < a.Plates.size(); ++i) {
    const Plate &p = a.Plates[i], &q = b.Plates[i];
    EXPECT_EQ(p.Index, q.Index) << name;
    EXPECT_EQ(p.Position, q.Position) << name;
    EXPECT_EQ(p.Pin, q.Pin) << name;
    EXPECT_EQ(p.Slots, q.Slots) << name;
    EXPECT_EQ(p.Bar, q.Bar) << name;
    EXPECT_EQ(p.Tint, q.Tint) << name;
    EXPECT_EQ(p.EndScoreLow, q.EndScoreLow) << name;
    EXPECT_EQ(p.EndScoreHigh, q.EndScoreHigh) << name;
    EXPECT_EQ(p.Uncertain, q.Uncertain) << name;
    EXPECT_EQ(p.Seated, q.Seated) << name;
  }
}

}  // namespace tessaro::vision

