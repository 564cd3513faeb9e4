#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "vision/measures.hpp"

namespace tessaro::vision {
namespace {

const Colour white{255, 255, 255, 255};
const Colour black{0, 0, 0, 255};

void fillDisc(Image& img, Point c, int r, Colour colour) {
  for (int y = c.Y - r; y <= c.Y + r; ++y)
    for (int x = c.X - r; x <= c.X + r; ++x)
      if ((x - c.X) * (x - c.X) + (y - c.Y) * (y - c.Y) <= r * r) img.set(x, y, colour);
}

void fillRect(Image& img, Rect r, Colour colour) {
  for (int y = r.Min.Y; y < r.Max.Y; ++y)
    for (int x = r.Min.X; x < r.Max.X; ++x) img.set(x, y, colour);
}

TEST(Metrics, FromScale) {
  struct Case {
    double scale;
    metrics want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1.0, {6, 15, 20, 7, 4}},  {0.5, {3, 8, 10, 4, 2}},   {2.0, {12, 30, 40, 14, 8}},
      {0.2, {2, 5, 7, 2, 2}},    {0.75, {5, 11, 15, 5, 3}}, {1.5, {9, 23, 30, 11, 6}},
      {0.0, {2, 5, 7, 2, 2}},    {-3.0, {2, 5, 7, 2, 2}},   {nan, {2, 5, 7, 2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(metricsFor(c.scale), c.want) << c.scale;
}

TEST(DiskOffsets, ShapesAndOrderAtScaleOne) {
  const diskOffsets& d = diskOffsetsFor(metricsFor(1.0));
  ASSERT_EQ(d.core.size(), 113u);
  ASSERT_EQ(d.ring.size(), 560u);
  EXPECT_EQ(d.core.front(), (Point{0, -6}));
  EXPECT_EQ(d.core.back(), (Point{0, 6}));
  EXPECT_EQ(d.ring.front(), (Point{0, -20}));
  for (const auto* shape : {&d.core, &d.ring})
    for (std::size_t i = 1; i < shape->size(); ++i) {
      const Point a = (*shape)[i - 1], b = (*shape)[i];
      ASSERT_TRUE(a.Y < b.Y || (a.Y == b.Y && a.X < b.X)) << i;  // rows top down, each left to right
    }
  for (const Point p : d.ring) {
    const int r2 = p.X * p.X + p.Y * p.Y;
    ASSERT_GE(r2, 15 * 15);
    ASSERT_LE(r2, 20 * 20);
  }
  EXPECT_EQ(std::count(d.ring.begin(), d.ring.end(), Point{15, 0}), 1);  // both bounds inclusive
  EXPECT_EQ(std::count(d.ring.begin(), d.ring.end(), Point{20, 0}), 1);
}

TEST(OffsetCache, OneSharedEntryPerSizeAcrossThreads) {
  std::vector<metrics> sizes;
  for (int i = 1; i <= 30; ++i) sizes.push_back(metricsFor(i / 10.0));
  std::set<std::tuple<int, int, int>> keys;
  for (const metrics& m : sizes) keys.insert({m.coreRadius, m.ringInner, m.ringOuter});
  // Each thread remembers where it found every size, in its own order and more than once; an
  // entry that moves or differs between threads is a fault.
  std::vector<std::vector<const diskOffsets*>> seen(8, std::vector<const diskOffsets*>(sizes.size(), nullptr));
  std::vector<int> moved(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t) * 7) % sizes.size();
          const diskOffsets* d = t % 2 ? &diskOffsetsFor(sizes[k]) : &offsetCache().get(sizes[k]);
          if (round == 0)
            seen[t][k] = d;
          else if (seen[t][k] != d)
            ++moved[t];
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(moved, std::vector<int>(8, 0));
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const diskOffsets* first = seen[0][k];
    ASSERT_NE(first, nullptr);
    for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t][k], first) << "size " << k;
  }
  EXPECT_GE(offsetCache().size(), keys.size());
  const std::size_t before = offsetCache().size();
  offsetCache().get(sizes[5]);
  EXPECT_EQ(offsetCache().size(), before);
}

TEST(HoleScore, DiskOnWhite) {
  Image img(Rect{{0, 0}, {100, 100}}, white);
  fillDisc(img, {50, 50}, 8, black);
  const metrics m = metricsFor(1.0);
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const int score = holeScore(img, {50 + dx, 50 + dy}, m);
      if (dx * dx + dy * dy <= 4) {
        EXPECT_EQ(score, 100) << dx << "," << dy;
      } else {
        EXPECT_LT(score, 100) << dx << "," << dy;
      }
    }
}

TEST(HoleScore, Fields) {
  const metrics m = metricsFor(1.0);
  EXPECT_EQ(holeScore(Image(Rect{{0, 0}, {100, 100}}, white), {50, 50}, m), 0);  // core not dark
  EXPECT_EQ(holeScore(Image(Rect{{0, 0}, {100, 100}}, black), {50, 50}, m), 0);  // ring never light
  // Luminance bounds: ring light above 95, core dark below 58.
  struct Case {
    std::uint8_t ring, core;
    int want;
  };
  for (const Case c : {Case{96, 57, 100}, Case{95, 57, 0}, Case{96, 58, 0}, Case{255, 0, 100}}) {
    Image img(Rect{{0, 0}, {100, 100}}, Colour{c.ring, c.ring, c.ring, 255});
    fillDisc(img, {50, 50}, 8, Colour{c.core, c.core, c.core, 255});
    EXPECT_EQ(holeScore(img, {50, 50}, m), c.want) << int(c.ring) << "/" << int(c.core);
  }
}

TEST(HoleScore, RingLightShareThreshold) {
  // 22 percent of 560 ring pixels is 123.2: 124 light pixels pass, 123 do not, whether the light
  // ones come first in the ring's order or last (where the early stop decides).
  const metrics m = metricsFor(1.0);
  const diskOffsets& d = diskOffsetsFor(m);
  struct Case {
    int light;
    bool atEnd;
    int want;
  };
  for (const Case c : {Case{124, false, 100}, Case{123, false, 0}, Case{124, true, 100}, Case{123, true, 0},
                       Case{560, false, 100}, Case{0, false, 0}}) {
    Image img(Rect{{0, 0}, {100, 100}}, black);
    const Point centre{50, 50};
    for (int i = 0; i < c.light; ++i) {
      const Point o = c.atEnd ? d.ring[d.ring.size() - 1 - i] : d.ring[i];
      img.set(centre.X + o.X, centre.Y + o.Y, white);
    }
    EXPECT_EQ(holeScore(img, centre, m), c.want) << c.light << (c.atEnd ? " at the end" : " first");
    EXPECT_EQ(holeScore(LumaPlane(img, img.bounds()), centre, m), c.want) << c.light << " from a plane";
  }
}

TEST(HoleScore, PartlyDarkCoreAndImageBorder) {
  const metrics m = metricsFor(1.0);
  // Half the core dark: the score is the dark share in percent.
  Image half(Rect{{0, 0}, {100, 100}}, white);
  fillRect(half, Rect{{40, 44}, {50, 57}}, black);  // columns -10..-1 of the core: 50 of 113
  EXPECT_EQ(holeScore(half, {50, 50}, m), 50 * 100 / 113);

  // A hole cut by the left edge. Centred on the first column 63 of 113 core pixels lie inside;
  // one column further out only 50, fewer than half: no score at all.
  Image edge(Rect{{0, 0}, {100, 100}}, white);
  fillDisc(edge, {0, 50}, 8, black);
  fillDisc(edge, {99, 50}, 8, black);
  struct Case {
    Point centre;
    int want;
  };
  for (const Case c : {Case{{0, 50}, 100}, Case{{-1, 50}, 0}, Case{{99, 50}, 100}, Case{{100, 50}, 0}})
    EXPECT_EQ(holeScore(edge, c.centre, m), c.want) << c.centre.X;
}

TEST(Recenter, FindsTheFirstBestAndFallsBackToTheCorner) {
  const metrics m = metricsFor(1.0);
  Image img(Rect{{0, 0}, {100, 100}}, white);
  EXPECT_EQ(recenter(img, {50, 50}, m), (Centre{{43, 43}, 0}));
  fillDisc(img, {50, 50}, 8, black);
  // Every point within 2 of the centre scores 100; the scan meets (50, 48) first.
  EXPECT_EQ(recenter(img, {54, 53}, m), (Centre{{50, 48}, 100}));
  // Farther off than the search window and a core reach, the hole is not found.
  EXPECT_EQ(recenter(img, {75, 50}, m), (Centre{{68, 43}, 0}));
}

TEST(RecenterCached, SameSearchWithTheCallersCache) {
  const metrics m = metricsFor(1.0);
  Image img(Rect{{0, 0}, {100, 100}}, white);
  fillDisc(img, {50, 50}, 8, black);
  EXPECT_EQ(recenterCached(img, {54, 53}, m, m.searchWindow, nullptr), recenter(img, {54, 53}, m));
  EXPECT_EQ(recenterCached(img, {53, 52}, m, m.gridWindow, nullptr), (Centre{{50, 48}, 100}));
  EXPECT_EQ(recenterCached(img, {50, 50}, m, 0, nullptr), (Centre{{50, 50}, 100}));

  ScoreCache cache;
  EXPECT_EQ(recenterCached(img, {53, 52}, m, 4, &cache), (Centre{{50, 48}, 100}));
  EXPECT_EQ(cache.size(), 81u);
  EXPECT_EQ(cache.at({51, 52}), holeScore(img, {51, 52}, m));
  // A score already in the cache is taken as it is, not computed again.
  cache[{55, 55}] = 101;
  EXPECT_EQ(recenterCached(img, {53, 52}, m, 4, &cache), (Centre{{55, 55}, 101}));
  EXPECT_EQ(cache.size(), 81u);
}

TEST(UpperSide, StripAboveTheRow) {
  // Blue above y = 100, red below; a row along y = 100 with step (40, 0) looks 12, 18 and 24
  // pixels up.
  Image img(Rect{{0, 0}, {300, 200}}, Colour{200, 10, 20, 255});
  fillRect(img, Rect{{0, 0}, {300, 100}}, Colour{10, 50, 90, 255});
  const std::vector<Point> row{{100, 100}, {140, 100}, {180, 100}};
  EXPECT_EQ(upperSide(img, row, {40, 0}), (Side{50, 80}));
  EXPECT_EQ(barBrightness(img, row, {40, 0}), 50);
  EXPECT_EQ(plateTint(img, row, {40, 0}), 80);
  // Stepping the other way turns the upper side round.
  EXPECT_EQ(upperSide(img, {{180, 100}, {140, 100}, {100, 100}}, {-40, 0}), (Side{76, -180}));
  EXPECT_EQ(upperSide(img, {{100, 100}}, {40, 0}), (Side{0, 0}));
  EXPECT_EQ(upperSide(img, row, {0, 0}), (Side{0, 0}));
  EXPECT_EQ(upperSide(img, {}, {40, 0}), (Side{0, 0}));
}

TEST(UpperSide, NegativeTintRoundsTowardZero) {
  Image img(Rect{{0, 0}, {300, 200}}, black);
  img.set(100, 88, Colour{11, 0, 0, 255});  // one of six samples: (0 - 11) / 6 = -1.83
  EXPECT_EQ(upperSide(img, {{100, 100}, {140, 100}}, {40, 0}), (Side{0, -1}));
  // Outside the image the samples are black.
  EXPECT_EQ(upperSide(img, {{100, 5}, {140, 5}}, {40, 0}), (Side{0, 0}));
}

TEST(RedExcess, PinSharpnessWindow) {
  struct Case {
    Colour field;
    Rect square;  // 7 × 7 of red on the field
    int want;
  };
  const Colour red{200, 100, 0, 255};
  const Case cases[] = {
      {black, Rect{{47, 47}, {54, 54}}, 100},
      {black, Rect{{48, 47}, {55, 54}}, 42 * 100 / 49},  // one column off the window
      {Colour{0, 90, 0, 255}, Rect{}, 0},              // greener than red: never negative
      {Colour{120, 120, 120, 255}, Rect{}, 0},
  };
  for (const Case& c : cases) {
    Image img(Rect{{0, 0}, {100, 100}}, c.field);
    fillRect(img, c.square, red);
    EXPECT_EQ(pinSharpness(img, {50, 50}), c.want);
  }
}

TEST(RedExcess, SeatedMarginLooksUpTwoCoresAndDownOne) {
  // At scale 1 the windows run from 12 above to 6 below the centre; a 9 × 9 red block with red
  // 90 above green is fully seen when its centre lies in that range.
  const metrics m = metricsFor(1.0);
  struct Case {
    int offset;  // of the block's centre below the pin centre
    int want;
  };
  for (const Case c : {Case{0, 90}, Case{-12, 90}, Case{-13, 80}, Case{6, 90}, Case{7, 80}, Case{30, 0}}) {
    Image img(Rect{{0, 0}, {100, 100}}, Colour{100, 100, 100, 255});
    fillRect(img, Rect{{46, 46 + c.offset}, {55, 55 + c.offset}}, Colour{190, 100, 100, 255});
    EXPECT_EQ(seatedMargin1(img, {50, 50}, m), c.want) << c.offset;
    EXPECT_EQ(pinIsSeated(img, {50, 50}, m), c.want >= 32) << c.offset;
  }
  // At the smallest sizes the reach is still 4.
  Image img(Rect{{0, 0}, {100, 100}}, Colour{100, 100, 100, 255});
  fillRect(img, Rect{{46, 42}, {55, 51}}, Colour{190, 100, 100, 255});
  EXPECT_EQ(seatedMargin1(img, {50, 50}, metricsFor(0.2)), 90);
  EXPECT_EQ(seatedMargin1(Image(Rect{{0, 0}, {100, 100}}, Colour{0, 200, 0, 255}), {50, 50}, m), 0);
}

TEST(LumaPlane, SameReadsInsideOutsideAndBeyondTheImage) {
  Image img(Rect{{10, 20}, {60, 70}});
  for (int y = 20; y < 70; ++y)
    for (int x = 10; x < 60; ++x)
      img.set(x, y, Colour{static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 3), static_cast<std::uint8_t>(x * y), 255});
  const LumaPlane plane(img, Rect{{20, 30}, {100, 50}});
  EXPECT_EQ(plane.area(), (Rect{{20, 30}, {60, 50}}));
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 70; ++x) ASSERT_EQ(plane.at(x, y), luminanceIm(img, x, y)) << x << "," << y;
}

}  // namespace
}  // namespace tessaro::vision
