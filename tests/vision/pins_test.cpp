// Brass spots and pin chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "synth_lock.hpp"
#include "vision/pins.hpp"

namespace tessaro::vision {
namespace {

const Colour dark{26, 28, 33, 255};
const Colour brassColour{204, 184, 96, 255};

void fillRect(Image& img, Rect r, Colour c) {
  for (int y = r.Min.Y; y < r.Max.Y; ++y)
    for (int x = r.Min.X; x < r.Max.X; ++x) img.set(x, y, c);
}

// Both ways of finding spots, which must agree everywhere.
std::vector<pin> both(const Image& img, Rect region) {
  const std::vector<pin> plain = findPins(img, region);
  EXPECT_EQ(findPinsFast(img, region), plain);
  return plain;
}

TEST(FindPins, SizeAndExtentBounds) {
  struct Case {
    const char* name;
    Rect spot;
    bool pin;
  };
  const Case cases[] = {
      {"12 x 12, 144 pixels", Rect{{50, 50}, {62, 62}}, true},
      {"11 wide", Rect{{50, 50}, {61, 64}}, false},
      {"10 x 12, 120 pixels: extent below 12", Rect{{50, 50}, {60, 62}}, false},
      {"12 x 10, 120 pixels", Rect{{50, 50}, {62, 60}}, false},
      {"52 x 26 is still one", Rect{{50, 50}, {102, 76}}, true},
      {"53 wide", Rect{{50, 50}, {103, 60}}, false},
      {"12 x 116, too tall", Rect{{50, 50}, {62, 166}}, false},
  };
  for (const Case& c : cases) {
    Image img(Rect{{0, 0}, {200, 200}}, dark);
    fillRect(img, c.spot, brassColour);
    const auto pins = both(img, img.bounds());
    ASSERT_EQ(pins.size(), c.pin ? 1u : 0u) << c.name;
    if (c.pin) {
      EXPECT_EQ(pins[0].area, c.spot.Dx() * c.spot.Dy()) << c.name;
      EXPECT_EQ(pins[0].width, c.spot.Dx()) << c.name;
      EXPECT_EQ(pins[0].height, c.spot.Dy()) << c.name;
      // Truncated mean of the offsets: 50 + (0 + ... + 11) / 12 = 55 (5.5 truncated).
      EXPECT_EQ(pins[0].center, (Point{c.spot.Min.X + (c.spot.Dx() - 1) / 2, c.spot.Min.Y + (c.spot.Dy() - 1) / 2}))
          << c.name;
    }
  }
  // 1400 pixels are a pin, 1401 are not (a 40 x 35 block and one pixel more beside it).
  for (const bool extra : {false, true}) {
    Image img(Rect{{0, 0}, {200, 200}}, dark);
    fillRect(img, Rect{{20, 20}, {60, 55}}, brassColour);
    if (extra) img.set(60, 20, brassColour);
    EXPECT_EQ(both(img, img.bounds()).size(), extra ? 0u : 1u) << extra;
  }
}

TEST(FindPins, SparseWayMissesNoSpotBetweenItsRows) {
  // The fast way looks at every twelfth row of the region and takes the spots it meets there
  // whole: spots of the least height at every offset from those rows, and shapes that meet such
  // a row in several runs, in one pixel, or only through a narrow neck.
  struct Case {
    std::string name;
    std::vector<Rect> parts;  // drawn in brass, from the top-left corner of the region within the image
    std::size_t spots;
  };
  std::vector<Case> cases;
  for (int offset = 0; offset < 14; ++offset) {
    cases.push_back({"12 x 12 at row " + std::to_string(offset), {Rect{{20, offset}, {32, offset + 12}}}, 1});
    cases.push_back({"12 x 11 at row " + std::to_string(offset), {Rect{{20, offset}, {32, offset + 11}}}, 0});
  }
  cases.push_back({"three arms joined below the row",
                   {{{20, 2}, {24, 30}}, {{30, 2}, {34, 30}}, {{40, 2}, {44, 30}}, {{20, 30}, {44, 34}}},
                   1});
  cases.push_back({"two blocks joined by a neck of one pixel across the row",
                   {{{20, 0}, {40, 10}}, {{30, 10}, {31, 13}}, {{20, 13}, {40, 24}}}, 1});
  cases.push_back(
      {"a hollow square", {{{20, 5}, {50, 8}}, {{20, 32}, {50, 35}}, {{20, 8}, {23, 32}}, {{47, 8}, {50, 32}}}, 1});
  cases.push_back(
      {"a staircase down to the right", {{{20, 0}, {28, 8}}, {{26, 8}, {34, 16}}, {{32, 16}, {40, 24}}}, 1});
  cases.push_back({"two spots side by side on one row", {{{20, 4}, {34, 18}}, {{40, 4}, {54, 18}}}, 2});
  cases.push_back({"a spot too wide crossing two rows", {{{20, 4}, {80, 30}}}, 0});
  for (const Case& c : cases)
    for (const Point origin : {Point{3, 7}, Point{-5, -2}}) {  // the second begins beyond the image
      Image img(Rect{{0, 0}, {120, 90}}, dark);
      const Rect region{origin, {120, 90}};
      for (const Rect& r : c.parts) fillRect(img, r.Add(region.Intersect(img.bounds()).Min), brassColour);
      EXPECT_EQ(both(img, region).size(), c.spots) << c.name << " from " << origin.X << "," << origin.Y;
    }
}

TEST(FindPins, BrassColourTest) {
  struct Case {
    Colour c;
    bool brass;
  };
  const Case cases[] = {
      {{200, 150, 100, 255}, true},  // 200 > 158, 150 > 112
      {{200, 195, 100, 255}, false},  // 195 + 8 >= 200
      {{200, 192, 100, 255}, false},  // red > green + 8 is strict
      {{200, 191, 100, 255}, true},
      {{200, 150, 138, 255}, false},  // green > blue + 12 is strict
      {{74, 50, 25, 255}, false},     // red below 75
      {{75, 50, 25, 255}, true},
      {{120, 49, 20, 255}, false},    // green below 50
      {{120, 60, 24, 255}, false},    // blue below 25
  };
  for (const Case& c : cases) {
    Image img(Rect{{0, 0}, {40, 40}}, dark);
    fillRect(img, Rect{{5, 5}, {20, 20}}, c.c);
    EXPECT_EQ(both(img, img.bounds()).size(), c.brass ? 1u : 0u)
        << int(c.c.R) << "," << int(c.c.G) << "," << int(c.c.B);
  }
}

TEST(FindPins, RegionOffsetsOrderAndShapes) {
  Image img(Rect{{100, 200}, {500, 500}}, dark);  // desktop coordinates
  synth::disc(img, 150, 420, 9, brassColour);
  synth::disc(img, 300, 250, 9, brassColour);
  synth::disc(img, 420, 420, 9, brassColour);
  // A U shape whose arms meet only at the bottom, and a comb whose teeth join above: one spot each.
  fillRect(img, Rect{{200, 300}, {205, 330}}, brassColour);
  fillRect(img, Rect{{215, 300}, {220, 330}}, brassColour);
  fillRect(img, Rect{{200, 330}, {220, 335}}, brassColour);
  fillRect(img, Rect{{300, 400}, {330, 404}}, brassColour);
  for (int x = 300; x < 330; x += 6) fillRect(img, Rect{{x, 404}, {x + 3, 430}}, brassColour);
  const auto pins = both(img, img.bounds());
  ASSERT_EQ(pins.size(), 5u);
  for (std::size_t i = 1; i < pins.size(); ++i) EXPECT_LE(pins[i - 1].center.Y, pins[i].center.Y);
  EXPECT_EQ(pins.front().center, (Point{300, 250}));
  // A region cut by the image, and one that leaves out the left disc.
  EXPECT_EQ(both(img, Rect{{0, 0}, {1000, 1000}}), pins);
  EXPECT_EQ(both(img, Rect{{170, 200}, {500, 500}}).size(), 4u);
  EXPECT_TRUE(both(img, Rect{{600, 600}, {700, 700}}).empty());
  EXPECT_TRUE(both(img, Rect{}).empty());
}

TEST(FindPins, AtMostThreeHundredLargestKept) {
  Image img(Rect{{0, 0}, {1000, 520}}, dark);
  // 312 spots: 12 a little larger than the rest.
  int n = 0;
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 24; ++x, ++n) fillRect(img, Rect{{x * 40, y * 40}, {x * 40 + (n < 12 ? 14 : 12), y * 40 + 12}}, brassColour);
  const auto pins = both(img, img.bounds());
  ASSERT_EQ(pins.size(), 300u);
  EXPECT_EQ(std::count_if(pins.begin(), pins.end(), [](const pin& p) { return p.area == 168; }), 12);
}

TEST(FindPins, FastWayAgreesOnDrawnFrames) {
  for (int i = 0; i < 240; i += 3) {
    const CorpusFrame f = corpusFrame(i);
    sim::Look look = f.look;
    look.spots = 30;  // many distractors, some touching the frame's edge
    const Image img = sim::render(f.scene, look);
    const Rect region = f.cfg.Region.Empty() ? img.bounds() : f.cfg.Region.Intersect(img.bounds());
    ASSERT_EQ(findPinsFast(img, region), findPins(img, region)) << f.name;
  }
}

TEST(FloodFill, BreadthFirstLeftRightUpDown) {
  // 3 x 3 mask, all set but the top-right corner.
  const std::vector<std::uint8_t> mask{1, 1, 0, 1, 1, 1, 1, 1, 1};
  std::vector<std::uint8_t> visited(9, 0);
  const auto got = floodFill(mask, visited, 3, 3, 1, 1);
  const std::vector<Point> want{{1, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}, {0, 0}, {0, 2}, {2, 2}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(visited, (std::vector<std::uint8_t>{1, 1, 0, 1, 1, 1, 1, 1, 1}));
  // Visited pixels are not taken again.
  EXPECT_EQ(floodFill(mask, visited, 3, 3, 0, 0).size(), 1u);
}

std::vector<pin> spotsAt(const std::vector<Point>& centres) {
  std::vector<pin> out;
  for (const Point& c : centres) out.push_back({c, 400, 22, 22});
  return out;
}

TEST(Chains, EvenSpotsFormAChainAndCloseOnesNever) {
  const auto three = spotsAt({{100, 100}, {100, 160}, {100, 220}});
  const auto chains = chainCandidates(three, 12, 0.22);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0], three);
  EXPECT_DOUBLE_EQ(chainSpacing(chains[0]), 60);
  EXPECT_TRUE(growChain(spotsAt({{100, 100}, {100, 115}, {100, 130}}), 0, 1, 12, 0.5).empty());
  EXPECT_TRUE(growChain(spotsAt({{100, 100}, {100, 505}}), 0, 1, 12, 0.5).empty());  // beyond 400
  EXPECT_TRUE(chainCandidates(spotsAt({{100, 100}, {100, 115}, {100, 130}}), 12, 0.5).empty());
  EXPECT_TRUE(chainCandidates({}, 12, 0.5).empty());
}

TEST(Chains, ToleranceDecidesWhetherAnOffSpotJoins) {
  struct Case {
    int off;
    double tolerance;
    std::size_t length;
  };
  const Case cases[] = {{10, 0.22, 4}, {14, 0.22, 3}, {14, 0.34, 4}, {21, 0.34, 3}, {21, 0.5, 4}};
  for (const Case& c : cases) {
    const auto spots = spotsAt({{100, 100}, {100, 160}, {100, 220}, {100 + c.off, 280}});
    const auto grown = growChain(spots, 0, 1, 12, c.tolerance);
    EXPECT_EQ(grown.size(), c.length) << c.off << " at " << c.tolerance;
  }
  // Grown from the off spot itself the reach is measured from its own first step, so the
  // longest chain is not always the one from the first pair; at 14 pixels and 0.22 none joins.
  EXPECT_EQ(chainCandidates(spotsAt({{100, 100}, {100, 160}, {100, 220}, {114, 280}}), 12, 0.22).front().size(), 3u);
  EXPECT_EQ(chainCandidates(spotsAt({{100, 100}, {100, 160}, {100, 220}, {110, 280}}), 12, 0.22).front().size(), 4u);
}

TEST(Chains, GrowthFollowsTheMeanStepAndTheLimit) {
  // A chain that bends slowly: the mean step from the first pin keeps up with it.
  const auto spots = spotsAt({{100, 100}, {100, 160}, {104, 220}, {110, 280}, {118, 340}});
  EXPECT_EQ(growChain(spots, 0, 1, 12, 0.22), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(growChain(spots, 0, 1, 3, 0.22), (std::vector<int>{0, 1, 2}));
  // Grown downward from the last pair only: the chain runs in the direction of the first step.
  EXPECT_EQ(growChain(spots, 3, 2, 12, 0.22), (std::vector<int>{3, 2, 1, 0}));
  // Chains are sorted top first, the longest first.
  const auto chains = chainCandidates(spots, 12, 0.22);
  ASSERT_FALSE(chains.empty());
  EXPECT_EQ(chains[0].size(), 5u);
  for (std::size_t i = 1; i < chains.size(); ++i) EXPECT_GE(chains[i - 1].size(), chains[i].size());
  EXPECT_EQ(chains[0].front().center, (Point{100, 100}));
}

TEST(Chains, SpacingAndDiameter) {
  EXPECT_EQ(chainSpacing({}), 0);
  EXPECT_EQ(chainSpacing(spotsAt({{5, 5}})), 0);
  EXPECT_DOUBLE_EQ(chainSpacing(spotsAt({{0, 0}, {30, 40}, {60, 80}})), 50);
  std::vector<pin> chain = spotsAt({{0, 0}, {0, 60}});
  chain[0].area = 300;
  chain[1].area = 328;  // mean 314: 2 × sqrt(314 / pi) = 19.99...
  EXPECT_NEAR(pinDiameter(chain), 2 * std::sqrt(314 / std::numbers::pi), 1e-12);
  chain[0].area = chain[1].area = 0;
  EXPECT_EQ(pinDiameter(chain), 1);
}

TEST(Chains, ExtendTowardsTheExpectedCount) {
  const Rect region{{0, 0}, {400, 600}};
  std::vector<pin> four = spotsAt({{100, 200}, {100, 260}, {100, 320}, {100, 380}});
  four[0].area = 401;  // the means go to the new pins
  four[1].width = 25;

  const auto up = extendChain(four, 6, region);
  ASSERT_EQ(up.size(), 6u);
  EXPECT_EQ(up[0].center, (Point{100, 80}));
  EXPECT_EQ(up[1].center, (Point{100, 140}));
  EXPECT_EQ(up[0].area, 400);  // (401 + 400 × 3) / 4 truncated
  EXPECT_EQ(up[0].width, 22);  // (25 + 22 × 3) / 4 = 22.75 truncated
  EXPECT_EQ(std::vector<pin>(up.begin() + 2, up.end()), four);

  // The top within one step of the region's edge: the new pins go below.
  const auto down = extendChain(four, 6, Rect{{0, 170}, {400, 600}});
  ASSERT_EQ(down.size(), 6u);
  EXPECT_EQ(down[4].center, (Point{100, 440}));
  EXPECT_EQ(down[5].center, (Point{100, 500}));
  // One above fits, and one below: first above while there is room, then below.
  const auto mixed = extendChain(four, 6, Rect{{0, 130}, {400, 450}});
  ASSERT_EQ(mixed.size(), 6u);
  EXPECT_EQ(mixed.front().center, (Point{100, 140}));
  EXPECT_EQ(mixed.back().center, (Point{100, 440}));
  // Room for only one of the two: unchanged.
  EXPECT_EQ(extendChain(four, 6, Rect{{0, 130}, {400, 400}}), four);

  // Nothing to do, or nothing to go by.
  EXPECT_EQ(extendChain(four, 0, region), four);
  EXPECT_EQ(extendChain(four, 4, region), four);
  EXPECT_EQ(extendChain(four, 3, region), four);
  EXPECT_EQ(extendChain(spotsAt({{100, 200}}), 6, region), spotsAt({{100, 200}}));
  EXPECT_EQ(extendChain(spotsAt({{100, 200}, {100, 200}}), 6, region).size(), 2u);

  // One gap 1.4 times the others in a chain of 7: never lengthened (84 is 20 from the mean
  // step of 64, more than 0.3 × 64).
  const auto irregular =
      spotsAt({{100, 100}, {100, 160}, {100, 220}, {100, 280}, {100, 364}, {100, 424}, {100, 484}});
  EXPECT_EQ(extendChain(irregular, 9, Rect{{0, 0}, {400, 800}}), irregular);
  // In a chain of 4 the mean step (68) takes up the same gap (16 from it, within 20.4).
  EXPECT_EQ(extendChain(spotsAt({{100, 200}, {100, 260}, {100, 344}, {100, 404}}), 6, region).size(), 6u);
}

TEST(Chains, NoSpotsNoChain) {
  const Image img(Rect{{0, 0}, {300, 200}}, dark);
  EXPECT_TRUE(both(img, img.bounds()).empty());
  EXPECT_TRUE(chainCandidates(findPins(img, img.bounds()), 12, 0.5).empty());
}

}  // namespace
}  // namespace tessaro::vision
