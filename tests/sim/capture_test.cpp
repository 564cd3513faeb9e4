// Captures as players' screens carry them: the colour steps against values worked out by hand,
// the noise's statistics, and the text form tools and tests write.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "sim/sim.hpp"

namespace tessaro::sim {
namespace {

// The default origin (10, 20) is not zero, so a colour step that took the frame to begin at (0, 0)
// would show up in the tests that use this picture.
Image flat(Colour c, int width = 4, int height = 3) { return Image(Rect{{10, 20}, {10 + width, 20 + height}}, c); }

// Each case runs one capture over a flat picture and wants one exact colour in all its pixels.
// Noise stays neutral throughout, as any spread would spoil the comparison. The cases that set two
// fields pin down the order of the steps.
TEST(Capture, ColourStepsMatchHandWorkedValues) {
  struct Case {
    const char* name;
    Colour in;
    Capture capture;
    Colour want;
  };
  // Starts from a neutral capture and applies the change, so a case names just the fields it is
  // about.
  auto make = [](auto change) {
    Capture c;
    change(c);
    return c;
  };
  const Case cases[] = {
      // 128 × 1.12 = 143.36, 128 × 0.85 = 108.8
      {"warm gains on grey",
       {128, 128, 128, 255},
       make([](Capture& c) { c.gainR = 1.12, c.gainB = 0.85; }),
       {143, 128, 109, 255}},
      // 250 × 1.12 = 280 is clamped
      {"gain clamps", {250, 10, 0, 255}, make([](Capture& c) { c.gainR = 1.12; }), {255, 10, 0, 255}},
      // 200, 100, 50 × 0.6
      {"brightness", {200, 100, 50, 255}, make([](Capture& c) { c.brightness = 0.6; }), {120, 60, 30, 255}},
      {"brightness clamps", {200, 0, 90, 255}, make([](Capture& c) { c.brightness = 3; }), {255, 0, 255, 255}},
      // (64/255)^0.7 = 0.37997 → 96.89; the ends stay put
      {"gamma low", {64, 0, 255, 255}, make([](Capture& c) { c.gamma = 0.7; }), {97, 0, 255, 255}},
      // (128/255)^1.5 = 0.35564 → 90.69
      {"gamma high", {128, 128, 128, 255}, make([](Capture& c) { c.gamma = 1.5; }), {91, 91, 91, 255}},
      // gain before gamma: (64/255 × 2)^0.5 = 0.70849 → 180.67 (the other way round it would be 255)
      {"gain then gamma",
       {64, 64, 64, 255},
       make([](Capture& c) {
         c.gainR = c.gainG = c.gainB = 2;
         c.gamma = 0.5;
       }),
       {181, 181, 181, 255}},
      // brightness before gamma: (100/255 × 1.25)^1.5 × 255 = 87.52
      {"brightness then gamma",
       {100, 100, 100, 255},
       make([](Capture& c) {
         // The other way round would give 78: (100/255)^1.5 = 0.2456, × 1.25 = 0.3070, × 255 =
         // 78.28.
         c.brightness = 1.25;
         c.gamma = 1.5;
       }),
       {88, 88, 88, 255}},
      // grey = 0.299·200 + 0.587·100 + 0.114·50 = 124.2; 124.2 + 1.4·(75.8, −24.2, −74.2)
      {"saturation up", {200, 100, 50, 255}, make([](Capture& c) { c.saturation = 1.4; }), {230, 90, 20, 255}},
      // 124.2 + 0.6·(75.8, −24.2, −74.2) = 169.68, 109.68, 79.68
      {"saturation down", {200, 100, 50, 255}, make([](Capture& c) { c.saturation = 0.6; }), {170, 110, 80, 255}},
      {"saturation none", {200, 100, 50, 255}, make([](Capture& c) { c.saturation = 0; }), {124, 124, 124, 255}},
      // 124.2 + 3·(−74.2) is below black
      {"saturation clamps", {200, 100, 50, 255}, make([](Capture& c) { c.saturation = 3; }), {255, 52, 0, 255}},
      // black: 0.03^(1/2.2) = 0.2031 → 51.80; white: 0.65^(1/2.2) = 0.8222 → 209.65;
      // 128: (0.03 + 0.2197·0.62)^(1/2.2) → 112.76
      {"hdr", {0, 255, 128, 255}, make([](Capture& c) { c.hdr = true; }), {52, 210, 113, 255}},
      // saturation before HDR: grey 124.2, (0.03 + 0.48706^2.2 · 0.62)^(1/2.2) → 110.03
      {"saturation then hdr",
       {200, 100, 50, 255},
       make([](Capture& c) {
         // HDR first would turn 200, 100, 50 into about 167, 93, 64, whose grey is 111.8. The
         // wanted 110 therefore tells the two orders apart, though only by two levels.
         c.saturation = 0;
         c.hdr = true;
       }),
       {110, 110, 110, 255}},
      {"alpha kept", {100, 100, 100, 200}, make([](Capture& c) { c.brightness = 0.5; }), {50, 50, 50, 200}},
  };
  for (const Case& c : cases) {
    const Image out = captured(flat(c.in), c.capture);
    // Asserted before the colours, because the message below reads pixel (10, 20), which is there
    // only if the bounds were kept.
    ASSERT_EQ(out.bounds(), flat(c.in).bounds()) << c.name;
    EXPECT_EQ(out, flat(c.want)) << c.name << ": got " << int(out.at(10, 20).R) << "," << int(out.at(10, 20).G) << ","
                                 << int(out.at(10, 20).B) << "," << int(out.at(10, 20).A);
  }
}

// Greys stay greys under any saturation, so the per-pixel path must give what the per-channel
// tables give, at every level.
TEST(Capture, SaturationPathAgreesWithTablesOnGreys) {
  // One pixel for each level, so a difference between the two paths at a single level is enough to
  // fail.
  Image ramp(Rect{{0, 0}, {256, 1}});
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int v = 0; v < 256; ++v) ramp.set(v, 0, {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
  for (const bool hdr : {false, true}) {
    Capture tables;
    tables.brightness = 1.1;
    tables.gamma = 0.8;
    tables.hdr = hdr;
    // Copied after brightness, gamma and HDR are set, so the pair differs in saturation alone. For
    // a grey v the step gives v + 0.5·(v − v) = v, and what is left to compare is the rounding of
    // the two paths.
    Capture perPixel = tables;
    perPixel.saturation = 0.5;
    EXPECT_EQ(captured(ramp, perPixel), captured(ramp, tables)) << "hdr " << hdr;
  }
}

// Five rows on whole holes, which is a lock at rest, with the second one selected.
Scene restingLock() {
  Scene s;
  s.holes = 7;
  s.rows = {2, 4, 6, 3, 5};
  s.active = 2;
  return s;
}

// The noise set here is the drawn picture's own and is separate from the noise of a capture. The
// capture stays neutral, so tests can add theirs on top.
Look smallLook() {
  Look look;
  look.screen = Rect{{100, 50}, {740, 530}};
  look.noise = 4;
  look.difficulty = 2;
  return look;
}

// Checks identity() against the pixels in both directions: the neutral capture changes nothing,
// and each change in the list is both reported and visible.
TEST(Capture, IdentityLeavesTheFrameAlone) {
  const Image frame = render(restingLock(), smallLook());
  EXPECT_TRUE(Capture{}.identity());
  EXPECT_EQ(captured(frame, Capture{}), frame);

  // Each field alone is a change.
  void (*const changes[])(Capture&) = {
      [](Capture& c) { c.gainR = 0.9; },     [](Capture& c) { c.gainG = 1.1; },  [](Capture& c) { c.gainB = 0.9; },
      [](Capture& c) { c.brightness = 0.8; }, [](Capture& c) { c.gamma = 1.2; }, [](Capture& c) { c.saturation = 1.2; },
      [](Capture& c) { c.hdr = true; },       [](Capture& c) { c.noise = 2; },
  };
  // Every change starts from a fresh neutral capture, so none can hide behind an earlier one. A
  // new field that alters pixels needs an entry in the list above.
  for (auto change : changes) {
    Capture c;
    change(c);
    EXPECT_FALSE(c.identity());
    EXPECT_NE(captured(frame, c), frame);
  }
}

TEST(Capture, RenderAppliesTheLooksCaptureLast) {
  Look plain = smallLook();
  // Copied before the capture is filled in, so plain keeps the neutral one and stands for the
  // frame before capture.
  Look look = plain;
  look.capture.gainR = 1.12;
  look.capture.gainB = 0.85;
  look.capture.noise = 3;
  // Equality to the last pixel holds only if the capture's noise depends on nothing but the
  // capture and the place, since the two sides reach it by different routes.
  EXPECT_EQ(render(restingLock(), look), captured(render(restingLock(), plain), look.capture));

  // A still picture carries the same noise in every frame, so a grab of it settles.
  Rules rules;
  rules.holes = 7;
  rules.start = {2, 4, 6};
  // Each plate moves by itself here. No key is pressed and the clock is not moved, so both frames
  // below show the same resting scene.
  rules.effects = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Environment env(rules, look);
  const Image first = env.frame();
  EXPECT_EQ(env.frame(), first);
}

// The arrays are indexed by channel: 0 red, 1 green, 2 blue.
struct Stats {
  double mean[3] = {};
  double sigma[3] = {};
  double correlation = 0;  // between red and green of one pixel
  double neighbours = 0;   // between the red of a pixel and of its right neighbour
};

// Gathers sums in one pass and derives the figures afterwards, with the variance as the mean of
// the squares less the square of the mean. The picture must not be empty, and red and green must
// vary: a flat one has σ 0, and the two correlations would divide by it.
Stats statsOf(const Image& img) {
  Stats s;
  const double n = static_cast<double>(img.width()) * img.height();
  const Rect& b = img.bounds();
  double sum[3] = {}, sum2[3] = {}, rg = 0, rr = 0;
  for (int y = b.Min.Y; y < b.Max.Y; ++y)
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      const Colour c = img.at(x, y);
      const double v[3] = {double(c.R), double(c.G), double(c.B)};
      for (int ch = 0; ch < 3; ++ch) {
        sum[ch] += v[ch];
        sum2[ch] += v[ch] * v[ch];
      }
      rg += v[0] * v[1];
      // The last pixel of a row is paired with the first. That gives n pairs, and the neighbours
      // are the same set of pixels as the reds themselves, so one mean and one σ serve for both
      // sides of the correlation below.
      rr += v[0] * (x + 1 < b.Max.X ? img.at(x + 1, y).R : img.at(b.Min.X, y).R);
    }
  for (int ch = 0; ch < 3; ++ch) {
    s.mean[ch] = sum[ch] / n;
    s.sigma[ch] = std::sqrt(sum2[ch] / n - s.mean[ch] * s.mean[ch]);
  }
  // Covariance over the product of the two spreads: 0 for unrelated channels, 1 if red and green
  // always moved together, as they would with one draw shared by the channels.
  s.correlation = (rg / n - s.mean[0] * s.mean[1]) / (s.sigma[0] * s.sigma[1]);
  s.neighbours = (rr / n - s.mean[0] * s.mean[0]) / (s.sigma[0] * s.sigma[0]);
  return s;
}

TEST(Capture, NoiseIsGaussianOfTheAskedSigmaAndBelongsToSeedAndPlace) {
  // 512 × 512 pixels put the standard error of the mean at 15/512 ≈ 0.03 for the largest σ, and
  // that of a correlation near 0.002, well inside the limits below. The levels lie at least 119
  // from black and white, nearly 8 σ at σ 15, so clamping does not narrow the spread.
  const Image grey(Rect{{-64, 30}, {448, 542}}, {120, 128, 136, 255});
  for (const double sigma : {2.0, 6.0, 15.0}) {
    Capture c;
    c.noise = sigma;
    c.seed = 7;
    const Stats s = statsOf(captured(grey, c));
    for (int ch = 0; ch < 3; ++ch) {
      // Rounding to whole levels adds about 1/12 to the variance. At σ 2 that makes √4.083 ≈ 2.02,
      // which the 10 % allows for.
      EXPECT_NEAR(s.sigma[ch], sigma, 0.1 * sigma) << "σ " << sigma << " channel " << ch;
      // The picture's channels are 120, 128 and 136, hence 8 per channel.
      EXPECT_NEAR(s.mean[ch], 120 + 8 * ch, 0.1) << "σ " << sigma << " channel " << ch;
    }
    EXPECT_LT(std::abs(s.correlation), 0.02) << "σ " << sigma;
    EXPECT_LT(std::abs(s.neighbours), 0.02) << "σ " << sigma;
  }
  // Gaussian rather than uniform: levels within ±10 take the draws within ±10.5, 70.6 % of a
  // normal spread of σ 10 (a uniform one of the same σ would put 60.6 % there).
  Capture c;
  c.noise = 10;
  const Image noisy = captured(grey, c);
  int within = 0;
  // Walks the bounds of grey, and measures green, whose level without noise is 128.
  for (int y = 30; y < 542; ++y)
    for (int x = -64; x < 448; ++x) within += std::abs(noisy.at(x, y).G - 128) <= 10;
  EXPECT_NEAR(within / double(512 * 512), 0.706, 0.02);

  Capture other = c;
  // Must differ from the seed a neutral capture has, which c still carries.
  other.seed = 2;
  EXPECT_EQ(captured(grey, c), noisy);
  EXPECT_NE(captured(grey, other), noisy);
  // The noise belongs to the pixel's place, not to where the frame begins.
  const Rect part{{100, 200}, {180, 260}};
  // Cropping before the noise must equal cropping after it. Noise counted from the frame's corner
  // would give pixel (100, 200) the draw of (−64, 30).
  EXPECT_EQ(captured(grey.crop(part), c), noisy.crop(part));
}

// Compares field by field and exactly, with the seed included. A field added to Capture must be
// added here too, or a parsing mistake in it would go unnoticed.
bool same(const Capture& a, const Capture& b) {
  auto fields = [](const Capture& c) {
    return std::tuple(c.gainR, c.gainG, c.gainB, c.brightness, c.gamma, c.saturation, c.hdr, c.noise, c.seed);
  };
  return fields(a) == fields(b);
}

// Items apply from left to right and later ones win: "warm,gain=1:1:1" ends neutral, and "neutral"
// at the end also takes back noise and seed.
TEST(Capture, ParseReadsPresetsItemsAndOverrides) {
  struct Case {
    const char* text;
    void (*want)(Capture&);  // applied to the neutral capture; nullptr: an error
    const char* error;
  };
  // The limits themselves are allowed, as gain=0.5:2:1, saturation=0 and noise=64 show, while
  // noise=65 is refused.
  const Case cases[] = {
      {"neutral", [](Capture&) {}, nullptr},
      {"warm", [](Capture& c) { c.gainR = 1.12, c.gainG = 1, c.gainB = 0.85; }, nullptr},
      {"cool", [](Capture& c) { c.gainR = 0.88, c.gainG = 1, c.gainB = 1.12; }, nullptr},
      {"vivid", [](Capture& c) { c.saturation = 1.4; }, nullptr},
      {"dull", [](Capture& c) { c.saturation = 0.6; }, nullptr},
      {"dark", [](Capture& c) { c.brightness = 0.6; }, nullptr},
      {"bright", [](Capture& c) { c.brightness = 1.25; }, nullptr},
      {"gamma-low", [](Capture& c) { c.gamma = 0.7; }, nullptr},
      {"gamma-high", [](Capture& c) { c.gamma = 1.5; }, nullptr},
      {"hdr", [](Capture& c) { c.hdr = true; }, nullptr},
      {"noisy", [](Capture& c) { c.noise = 6; }, nullptr},
      {"gain=0.9:1:1.1,brightness=0.8,gamma=1.2,saturation=0.5,hdr=1,noise=2.5,seed=42",
       [](Capture& c) {
         c.gainR = 0.9, c.gainG = 1, c.gainB = 1.1, c.brightness = 0.8, c.gamma = 1.2, c.saturation = 0.5;
         c.hdr = true, c.noise = 2.5, c.seed = 42;
       },
       nullptr},
      {"warm,vivid,noise=3", [](Capture& c) { c.gainR = 1.12, c.gainB = 0.85, c.saturation = 1.4, c.noise = 3; },
       nullptr},
      {"warm,gain=1:1:1", [](Capture&) {}, nullptr},
      {"hdr,hdr=0", [](Capture&) {}, nullptr},
      {"noise=3,seed=9,neutral", [](Capture&) {}, nullptr},
      {"noisy,noise=0.5", [](Capture& c) { c.noise = 0.5; }, nullptr},
      {" dark , gamma = 2 ", [](Capture& c) { c.brightness = 0.6, c.gamma = 2; }, nullptr},
      {"gain=0.5:2:1,saturation=0,noise=64",
       [](Capture& c) { c.gainR = 0.5, c.gainG = 2, c.saturation = 0, c.noise = 64; }, nullptr},

      {"sepia", nullptr, "unbekannte Aufnahmeänderung \"sepia\""},
      {"warm,Cool", nullptr, "unbekannte Aufnahmeänderung \"Cool\""},
      {"tint=3", nullptr, "unbekannte Aufnahmeänderung \"tint\""},
      {"", nullptr, "leere Aufnahmeänderung in \"\""},
      {"warm,,cool", nullptr, "leere Aufnahmeänderung in \"warm,,cool\""},
      {"gain=2.5:1:1", nullptr, "gain=2.5:1:1 liegt ausserhalb von 0.5 bis 2"},
      {"gain=1:1:0.4", nullptr, "gain=1:1:0.4 liegt ausserhalb von 0.5 bis 2"},
      {"gain=1:1", nullptr, "gain=1:1: erwartet werden drei Zahlen R:G:B"},
      {"gain=1:1:1:1", nullptr, "gain=1:1:1:1: erwartet werden drei Zahlen R:G:B"},
      {"gain=1:x:1", nullptr, "gain=1:x:1 ist keine Zahl"},
      {"brightness=0.1", nullptr, "brightness=0.1 liegt ausserhalb von 0.2 bis 3"},
      {"gamma=3.5", nullptr, "gamma=3.5 liegt ausserhalb von 0.3 bis 3"},
      {"saturation=-0.1", nullptr, "saturation=-0.1 liegt ausserhalb von 0 bis 3"},
      {"noise=65", nullptr, "noise=65 liegt ausserhalb von 0 bis 64"},
      {"noise=nan", nullptr, "noise=nan ist keine Zahl"},
      {"gamma=", nullptr, "gamma= ist keine Zahl"},
      {"hdr=2", nullptr, "hdr=2: erwartet wird 0 oder 1"},
      {"seed=-1", nullptr, "seed=-1 ist keine ganze Zahl ab 0"},
      {"seed=1.5", nullptr, "seed=1.5 ist keine ganze Zahl ab 0"},
  };
  for (const Case& c : cases) {
    const Result<Capture> got = ParseCapture(c.text);
    if (!c.want) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
      // Skips the checks below, which read a value that a failed parse does not have.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    // Begins neutral, so a field the case does not mention must have come through the parser
    // untouched.
    Capture want;
    c.want(want);
    EXPECT_TRUE(same(*got, want)) << c.text;
  }
}

}  // namespace
}  // namespace tessaro::sim
