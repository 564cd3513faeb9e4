// Reading pictures of large displays at a whole reduction.

#include <gtest/gtest.h>

#include "corpus.hpp"
#include "sim_lock.hpp"
#include "vision/marks.hpp"
#include "vision/reduce.hpp"

namespace tessaro::vision {
namespace {

TEST(ReductionFor, NearestWholeFactorOfTheReferenceLines) {
  const std::pair<int, int> cases[] = {{0, 1},    {720, 1},   {1080, 1},  {1200, 1},  {1440, 1}, {1600, 1},
                                       {1619, 1}, {1620, 2},  {2160, 2},  {2699, 2},  {2700, 3}, {2880, 3},
                                       {4320, 4}, {-100, 1}};
  for (const auto& [lines, want] : cases) EXPECT_EQ(ReductionFor(lines), want) << lines;
}

TEST(Reduced, AveragesWholeBlocksOnly) {
  // Bounds that do not fall on blocks, negative ones among them: only whole blocks are kept.
  Image img(Rect{{-3, -3}, {5, 4}});
  for (int y = -3; y < 4; ++y)
    for (int x = -3; x < 5; ++x)
      img.set(x, y, Colour{static_cast<std::uint8_t>(10 * (x + 3)), static_cast<std::uint8_t>(20 * (y + 3)), 7, 255});
  const Image small = reduced(img, 2, img.bounds());
  EXPECT_EQ(small.bounds(), (Rect{{-1, -1}, {2, 2}}));
  // Block (0, 0) holds x 0..1 and y 0..1: red (30 + 40 + 30 + 40) / 4, green (60 + 60 + 80 + 80) / 4.
  EXPECT_EQ(small.at(0, 0), (Colour{35, 70, 7, 255}));
  EXPECT_EQ(small.at(-1, -1), (Colour{15, 30, 7, 255}));
  // Halves round up: 1, 2, 2, 2 → 1.75 → 2; 1, 1, 2, 2 → 1.5 → 2.
  Image halves(Rect{{0, 0}, {4, 2}});
  const std::uint8_t v[2][4] = {{1, 2, 1, 1}, {2, 2, 2, 2}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) halves.set(x, y, Colour{v[y][x], 0, 0, 255});
  const Image h = reduced(halves, 2, halves.bounds());
  EXPECT_EQ(h.at(0, 0).R, 2);
  EXPECT_EQ(h.at(1, 0).R, 2);
  // A picture wide enough for the fast path, at odd coordinates: every block its rounded mean.
  Image wide(Rect{{-7, 5}, {76, 12}});
  std::uint32_t seed = 12345;
  for (int y = 5; y < 12; ++y)
    for (int x = -7; x < 76; ++x) {
      seed = seed * 1103515245u + 12345u;
      wide.set(x, y, Colour{static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                            static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed >> 3)});
    }
  for (const int r : {2, 3, 4}) {
    const Image small = reduced(wide, r, wide.bounds());
    ASSERT_FALSE(small.empty());
    for (int y = small.bounds().Min.Y; y < small.bounds().Max.Y; ++y)
      for (int x = small.bounds().Min.X; x < small.bounds().Max.X; ++x)
        for (int c = 0; c < 4; ++c) {
          int sum = 0;
          for (int dy = 0; dy < r; ++dy)
            for (int dx = 0; dx < r; ++dx) sum += wide.pixel(x * r + dx, y * r + dy)[c];
          ASSERT_EQ(small.pixel(x, y)[c], (sum + r * r / 2) / (r * r)) << r << " at " << x << "," << y << " " << c;
        }
  }
  // An area cut to the picture, and one too small for a whole block.
  EXPECT_EQ(reduced(img, 3, Rect{{0, 0}, {100, 100}}).bounds(), (Rect{{0, 0}, {1, 1}}));
  EXPECT_TRUE(reduced(img, 2, Rect{{0, 0}, {1, 5}}).empty());
}

// The picture with every pixel repeated r × r times: the same frame on a display r times larger.
Image enlarged(const Image& img, int r) {
  const Rect b = img.bounds();
  Image out(Rect{{b.Min.X * r, b.Min.Y * r}, {b.Max.X * r, b.Max.Y * r}});
  for (int y = out.bounds().Min.Y; y < out.bounds().Max.Y; ++y)
    for (int x = out.bounds().Min.X; x < out.bounds().Max.X; ++x)
      out.set(x, y, img.at(reducedPoint({x, y}, r).X, reducedPoint({x, y}, r).Y));
  return out;
}

Rect enlargedRect(Rect r, int k) { return {{r.Min.X * k, r.Min.Y * k}, {r.Max.X * k, r.Max.Y * k}}; }

TEST(Reduced, EveryWayOfTheProcessorGivesThePlainMeans) {
  // The ways a processor without AVX2 or SSSE3 takes, beside the best: the same picture, also at
  // widths that leave pixels for the plain loop after the vectors.
  for (const int width : {83, 130, 37}) {
    Image wide(Rect{{-9, 3}, {-9 + width, 11}});
    std::uint32_t seed = 977u * static_cast<std::uint32_t>(width);
    for (int y = wide.bounds().Min.Y; y < wide.bounds().Max.Y; ++y)
      for (int x = wide.bounds().Min.X; x < wide.bounds().Max.X; ++x) {
        seed = seed * 1103515245u + 12345u;
        wide.set(x, y, Colour{static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                              static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed >> 3)});
      }
    const Image plain = reducedByTwo(wide, wide.bounds(), PairWay::plain);
    ASSERT_FALSE(plain.empty());
    for (int y = plain.bounds().Min.Y; y < plain.bounds().Max.Y; ++y)
      for (int x = plain.bounds().Min.X; x < plain.bounds().Max.X; ++x)
        for (int c = 0; c < 4; ++c) {
          int sum = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) sum += wide.pixel(2 * x + dx, 2 * y + dy)[c];
          ASSERT_EQ(plain.pixel(x, y)[c], (sum + 2) / 4) << width << " at " << x << "," << y;
        }
    for (const PairWay way : {PairWay::sse2, PairWay::ssse3, PairWay::avx2})
      EXPECT_EQ(reducedByTwo(wide, wide.bounds(), way), plain) << width << " way " << static_cast<int>(way);
    EXPECT_EQ(reduced(wide, 2, wide.bounds()), plain) << width;
  }
}

TEST(ReadReduced, AnEnlargedFrameReadsAsTheFrameItself) {
  // Reduced again the enlarged frame is the frame, so the reading must be the same one, handed
  // out in the large frame's coordinates; and so must the measures that use it.
  int compared = 0;
  for (int i = 0; i < corpusSize && compared < 4; i += 7) {
    const CorpusFrame f = corpusFrame(i);
    if (static_cast<long long>(f.look.screen.Dx()) * f.look.screen.Dy() > 900'000) continue;  // keep it quick
    ++compared;
    const int r = 2 + compared % 2;
    const Image img = sim::render(f.scene, f.look);
    const Result<Lock> want = Read(img, f.cfg);
    ASSERT_TRUE(want) << f.name << ": " << want.error().message();
    const Image large = enlarged(img, r);
    Config cfg = f.cfg;
    cfg.Region = enlargedRect(f.cfg.Region, r);
    cfg.Reduction = r;
    const Result<Lock> got = Read(large, cfg);
    ASSERT_TRUE(got) << f.name << ": " << got.error().message();
    EXPECT_EQ(got->Reduction, r);
    EXPECT_DOUBLE_EQ(got->Scale, want->Scale * r) << f.name;
    EXPECT_DOUBLE_EQ(got->Step.X, want->Step.X * r) << f.name;
    EXPECT_EQ(got->Active, want->Active) << f.name;
    EXPECT_EQ(got->Slots, want->Slots) << f.name;
    EXPECT_EQ(got->Choice.Toleranz, want->Choice.Toleranz) << f.name;
    EXPECT_EQ(got->Choice.Guete, want->Choice.Guete) << f.name;
    EXPECT_EQ(texts(got->Choice.Verworfen), texts(want->Choice.Verworfen)) << f.name;
    ASSERT_EQ(got->Plates.size(), want->Plates.size()) << f.name;
    for (std::size_t p = 0; p < want->Plates.size(); ++p) {
      const Plate &a = got->Plates[p], &b = want->Plates[p];
      EXPECT_EQ(a.Position, b.Position) << f.name;
      EXPECT_EQ(a.Pin, enlargedPoint(b.Pin, r)) << f.name;
      ASSERT_EQ(a.Slots.size(), b.Slots.size()) << f.name;
      for (std::size_t h = 0; h < a.Slots.size(); ++h) EXPECT_EQ(a.Slots[h], enlargedPoint(b.Slots[h], r)) << f.name;
      EXPECT_EQ(a.Bar, b.Bar);
      EXPECT_EQ(a.Tint, b.Tint);
      EXPECT_EQ(a.EndScoreLow, b.EndScoreLow);
      EXPECT_EQ(a.EndScoreHigh, b.EndScoreHigh);
      EXPECT_EQ(a.Uncertain, b.Uncertain);
      EXPECT_EQ(a.Seated, b.Seated);
    }
    EXPECT_EQ(ReadDifficulty(large, *got), ReadDifficulty(img, *want)) << f.name;

    // A move of plate 1 between two such frames counts the same pixels as between the frames themselves.
    sim::Scene moved = f.scene;
    moved.rows[0] = moved.rows[0] > 1 ? moved.rows[0] - 1 : moved.rows[0] + 1;
    const Image after = sim::render(moved, f.look);
    const auto counts = PlateChange(img, after, *want);
    const auto largeCounts = PlateChange(large, enlarged(after, r), *got);
    ASSERT_TRUE(counts && largeCounts) << f.name;
    EXPECT_EQ(*largeCounts, *counts) << f.name;
    EXPECT_EQ(StirredPlates(*largeCounts), std::vector<int>{1}) << f.name;
  }
  EXPECT_EQ(compared, 4);
}

TEST(ReadReduced, A4KFrameReadsOnlyAtItsReduction) {
  // The lock a 3840 × 2160 display shows at twice the reference size: its pin spots are too
  // large for the reading as it stands.
  sim::Look look;
  look.screen = Rect{{0, 0}, {3840, 2160}};
  look.scale = 2.0;
  look.difficulty = 3;
  look.pin = Point{3000, 1500};
  const sim::Scene scene = sceneOf({3, 5, 2, 7, 4}, 7, 2);
  const Image img = sim::render(scene, look);
  const sim::Truth t = sim::truthOf(scene, look);
  Config cfg;
  cfg.Region = searchRegionOf(look.screen);
  const Result<Lock> plain = Read(img, cfg);
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message().find("keine Stiftkette gefunden (0 messingfarbene Flecken)"), std::string::npos)
      << plain.error().message();

  cfg.Reduction = ReductionFor(2160);
  const Result<Lock> lock = Read(img, cfg);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(lock->Positions(), t.positions);
  EXPECT_EQ(lock->Active, t.active);
  EXPECT_EQ(ReadDifficulty(img, *lock), 3);
  EXPECT_NEAR(lock->Scale, 2.0, 0.05);

  // The overlay is drawn where the frame shows the lock, as large as it is drawn there.
  const Image seen = Overlay(img, *lock);
  const Plate& p = lock->Plates[0];
  const Point open = p.Slots[p.Position == 1 ? 1 : 0];
  EXPECT_EQ(seen.at(open.X + 18, open.Y), gelb);
  EXPECT_EQ(seen.at(open.X + 19, open.Y), gelb);
  EXPECT_EQ(seen.at(p.Pin.X + 24, p.Pin.Y), rot);

  // A region outside the picture is still refused as such.
  cfg.Region = Rect{{5000, 0}, {6000, 100}};
  const Result<Lock> outside = Read(img, cfg);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "Suchbereich liegt ausserhalb des Bildes");
}

TEST(PlateChangeReduced, AMoveOnA4KDisplayCountsAsAt1080p) {
  // The same lock and the same move at the reference size and on a 4K display: the learning's
  // floor and ratios see the same counts, not four times as many.
  const sim::Scene before = sceneOf({2, 4, 6, 3, 5}, 7, 0);
  sim::Scene after = before;
  after.rows[2] = 5;  // plate 3 moves, dragging plate 4 along
  after.rows[3] = 4;
  struct Display {
    Rect screen;
    double scale;
    Point pin;
  };
  std::vector<std::vector<int>> counts;
  for (const Display d : {Display{{{0, 0}, {1920, 1080}}, 1.0, {1500, 750}},
                          Display{{{0, 0}, {3840, 2160}}, 2.0, {3000, 1500}}}) {
    sim::Look look;
    look.screen = d.screen;
    look.scale = d.scale;
    look.pin = d.pin;
    look.noise = 2;
    const Image a = sim::render(before, look), b = sim::render(after, look);
    Config cfg;
    cfg.Reduction = ReductionFor(d.screen.Dy());
    const Result<Lock> lock = Read(a, cfg);
    ASSERT_TRUE(lock) << lock.error().message();
    const auto c = PlateChange(a, b, *lock);
    ASSERT_TRUE(c);
    EXPECT_EQ(StirredPlates(*c), (std::vector<int>{3, 4})) << ::testing::PrintToString(*c);
    counts.push_back(*c);
  }
  for (std::size_t p = 0; p < counts[0].size(); ++p) {
    const double at1080 = counts[0][p], at4k = counts[1][p];
    if (at1080 < 25) {
      EXPECT_LT(at4k, 25) << "plate " << p + 1;
    } else {
      EXPECT_NEAR(at4k / at1080, 1.0, 0.25) << "plate " << p + 1 << ": " << at1080 << " at 1080p, " << at4k << " at 4K";
    }
  }
}

}  // namespace
}  // namespace tessaro::vision
