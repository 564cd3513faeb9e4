// The drawn frames against the pixel rules the reading applies: brass spots, hole contrast,
// metal beyond the row ends, marks. The rules are written out here on purpose, so that the
// simulator is checked without the reading code it is meant to test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "sim/sim.hpp"

namespace tessaro::sim {
namespace {

bool isBrass(Colour c) { return c.R >= 75 && c.G >= 50 && c.B >= 25 && c.R > c.G + 8 && c.G > c.B + 12; }
bool isMark(Colour c) { return c.R >= 191 && c.G >= 161 && c.B >= 151 && c.G <= c.R && c.G + 12 >= c.B; }
int lum(Colour c) { return (c.R + c.G + c.B) / 3; }

struct Component {
  int area = 0;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  long long sumX = 0, sumY = 0;
  int width() const { return maxX - minX + 1; }
  int height() const { return maxY - minY + 1; }
};

// The 4-connected component of pixels that pass `test`, from start.
template <typename Test>
Component component(const Image& img, Point start, Test test, std::vector<char>& seen) {
  Component c{0, start.X, start.X, start.Y, start.Y};
  const Rect& b = img.bounds();
  auto idx = [&](Point p) { return static_cast<std::size_t>(p.Y - b.Min.Y) * b.Dx() + (p.X - b.Min.X); };
  std::deque<Point> todo{start};
  seen[idx(start)] = 1;
  while (!todo.empty()) {
    const Point p = todo.front();
    todo.pop_front();
    ++c.area;
    c.sumX += p.X;
    c.sumY += p.Y;
    c.minX = std::min(c.minX, p.X);
    c.maxX = std::max(c.maxX, p.X);
    c.minY = std::min(c.minY, p.Y);
    c.maxY = std::max(c.maxY, p.Y);
    for (Point d : {Point{-1, 0}, Point{1, 0}, Point{0, -1}, Point{0, 1}}) {
      const Point n = p + d;
      if (!n.In(b) || seen[idx(n)] || !test(img.at(n.X, n.Y))) continue;
      seen[idx(n)] = 1;
      todo.push_back(n);
    }
  }
  return c;
}

template <typename Test>
std::vector<Component> components(const Image& img, Rect area, Test test) {
  std::vector<char> seen(static_cast<std::size_t>(img.width()) * img.height(), 0);
  std::vector<Component> out;
  area = area.Intersect(img.bounds());
  const Rect& b = img.bounds();
  for (int y = area.Min.Y; y < area.Max.Y; ++y)
    for (int x = area.Min.X; x < area.Max.X; ++x) {
      const std::size_t i = static_cast<std::size_t>(y - b.Min.Y) * b.Dx() + (x - b.Min.X);
      if (!seen[i] && test(img.at(x, y))) out.push_back(component(img, {x, y}, test, seen));
    }
  return out;
}

Scene sceneOf(std::vector<double> rows, int holes = 7, int active = 0) {
  Scene s;
  s.holes = holes;
  s.rows = std::move(rows);
  s.active = active;
  return s;
}

const double scales[] = {0.75, 1.0, 1.5};

Look lookAt(double scale) {
  Look look;
  look.scale = scale;
  look.noise = 4;  // the most the margins are laid out for
  look.seed = 7;
  look.screen = Rect{{0, 0}, {1920, 1440}};
  return look;
}

TEST(Render, PinsAreBrassSpotsOfPinSize) {
  for (double s : scales) {
    const Look look = lookAt(s);
    const Scene scene = sceneOf({1, 4, 7, 2, 5}, 7, 3);  // plate 2 stands in the middle: sprung out
    const Image img = render(scene, look);
    const Truth t = truthOf(scene, look);
    const auto pins = components(img, img.bounds(), isBrass);
    ASSERT_EQ(pins.size(), 5u) << s;
    for (const Component& c : pins) {
      EXPECT_GE(c.area, 120) << s;
      EXPECT_LE(c.area, 1400) << s;
      for (int e : {c.width(), c.height()}) {
        EXPECT_GE(e, 12) << s;
        EXPECT_LE(e, 52) << s;
      }
      // Symmetric discs around whole-pixel centres: the centroid is the pin centre exactly.
      const Point centroid{static_cast<int>(c.sumX / c.area), static_cast<int>(c.sumY / c.area)};
      EXPECT_NE(std::find(t.pins.begin(), t.pins.end(), centroid), t.pins.end()) << s << " " << centroid.X << "," << centroid.Y;
    }
  }
}

TEST(Render, PinRedExcessSeparatesSprungOutFromPlainBrass) {
  for (double s : scales) {
    const Look look = lookAt(s);
    const Scene scene = sceneOf({1, 4, 7}, 7);
    const Image img = render(scene, look);
    const Truth t = truthOf(scene, look);
    auto excess = [&](Point c) {
      long long sum = 0;
      for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
          const Colour px = img.at(c.X + dx, c.Y + dy);
          sum += px.R - px.G;
        }
      return sum / 81;
    };
    EXPECT_LE(excess(t.pins[0]), 32 - 8) << s;
    EXPECT_GE(excess(t.pins[1]), 32 + 60) << s;
    EXPECT_LE(excess(t.pins[2]), 32 - 8) << s;
  }
}

TEST(Render, HolesAreDarkOnLightMetalWithMetalBeyondTheEnds) {
  for (double s : scales) {
    const Look look = lookAt(s);
    const Scene scene = sceneOf({1, 4, 7, 2}, 7);
    const Image img = render(scene, look);
    const Truth t = truthOf(scene, look);
    const int holeR = static_cast<int>(std::floor(10 * s)) - 1;
    for (int p = 0; p < t.plates; ++p) {
      for (int k = 0; k < t.holes; ++k) {
        if (k + 1 == t.positions[p]) continue;
        const Point c = t.slots[p][k];
        // Dark (< 58) across the whole hole, light (> 95) on a ring around it.
        for (int dy = -holeR; dy <= holeR; ++dy)
          for (int dx = -holeR; dx <= holeR; ++dx)
            if (dx * dx + dy * dy <= holeR * holeR) {
              ASSERT_LT(lum(img.at(c.X + dx, c.Y + dy)), 58 - 20) << s;
            }
        for (double a = 0; a < 6.28; a += 0.2) {
          const int r = static_cast<int>(std::lround(17 * s));
          const Colour px = img.at(c.X + static_cast<int>(std::lround(r * std::cos(a))), c.Y + static_cast<int>(std::lround(r * std::sin(a))));
          ASSERT_GT(lum(px), 95 + 30) << s;
        }
      }
      // Metal continues at least 1.5 slot steps beyond both end holes (the reading's row walk
      // stops only when the point after the last hole does not look like a hole).
      for (double beyond = 0.5; beyond <= 1.5; beyond += 0.1)
        for (int end : {0, 1}) {
          const Point e = end == 0 ? t.slots[p].front() : t.slots[p].back();
          const double sign = end == 0 ? -1 : 1;
          const int x = e.X + static_cast<int>(std::lround(sign * beyond * t.step.X));
          const int y = e.Y + static_cast<int>(std::lround(sign * beyond * t.step.Y));
          ASSERT_GT(lum(img.at(x, y)), 95 + 30) << s << " plate " << p + 1 << " beyond " << beyond;
        }
    }
  }
}

TEST(Render, SelectedPlateIsCoolerOnItsUpperSideOnly) {
  const Look look = lookAt(1.0);
  const Scene scene = sceneOf({2, 3, 4}, 7, 2);
  const Image img = render(scene, look);
  const Truth t = truthOf(scene, look);
  const double len = std::hypot(t.step.X, t.step.Y);
  const double nx = t.step.Y / len, ny = -t.step.X / len;
  for (int p = 0; p < 3; ++p)
    for (const Point& h : t.slots[p])
      for (double f : {0.3, 0.45, 0.6}) {
        const Colour up = img.at(h.X + static_cast<int>(std::lround(f * len * nx)), h.Y + static_cast<int>(std::lround(f * len * ny)));
        const Colour down = img.at(h.X - static_cast<int>(std::lround(f * len * nx)), h.Y - static_cast<int>(std::lround(f * len * ny)));
        // The tint reaches 23.5 pixels above the row: the two nearer samples of the reading.
        if (p == 1 && f < 0.5) {
          EXPECT_GE(up.B - up.R, 80) << f;
        } else {
          EXPECT_LE(up.B - up.R, 4) << f;
        }
        EXPECT_LE(down.B - down.R, 4);
      }
}

TEST(Render, TintChangesBrightnessEnoughForASelectionButNotForAMove) {
  // A frame comparison counts a pixel whose brightness changes by more than 14: the tint
  // must cross that on a change of selection and stay below it when the selected row moves,
  // or the move would seem to stir the neighbouring plates.
  Look look = lookAt(1.0);
  look.noise = 0;
  look.screen = Rect{{500, 200}, {1500, 900}};
  for (int holes : {5, 7, 9}) {
    const double mid = (holes + 1) / 2;
    const Image at3 = render(sceneOf({mid - 1}, holes, 1), look), at4 = render(sceneOf({mid}, holes, 1), look);
    const Image plain3 = render(sceneOf({mid - 1}, holes, 0), look), plain4 = render(sceneOf({mid}, holes, 0), look);
    int byMove = 0, bySelection = 0;
    for (int y = look.screen.Min.Y; y < look.screen.Max.Y; ++y)
      for (int x = look.screen.Min.X; x < look.screen.Max.X; ++x) {
        if (plain3.at(x, y) == plain4.at(x, y)) byMove = std::max(byMove, std::abs(lum(at3.at(x, y)) - lum(at4.at(x, y))));
        bySelection = std::max(bySelection, std::abs(lum(at3.at(x, y)) - lum(plain3.at(x, y))));
      }
    EXPECT_LE(byMove, 14 - 4) << holes;
    EXPECT_GE(bySelection, 14 + 10) << holes;
  }
}

TEST(Render, MarksAreLightWarmWhiteAboveTheLockAndNeverBrass) {
  for (double s : scales) {
    for (int level = 1; level <= 4; ++level) {
      Look look = lookAt(s);
      look.difficulty = level;
      if (level != 4) look.noise = 0;  // noise is what tempts marks towards brass: once per scale is enough
      const Scene scene = sceneOf({1, 7, 4, 2, 6}, 7);
      const Image img = render(scene, look);
      const Truth t = truthOf(scene, look);
      // The area above the holes where the marks are looked for.
      Rect box;
      for (const auto& row : t.slots)
        for (const Point& c : row) box = box.Union(Rect{c, c + Point{1, 1}});
      const int h = box.Dy();
      const Rect area = Rect{{box.Min.X - 2 * h, box.Min.Y - 2 * h}, {box.Max.X + h, box.Min.Y - h / 3}}.Intersect(img.bounds());
      const auto marks = components(img, area, isMark);
      ASSERT_EQ(static_cast<int>(marks.size()), level) << s;
      for (const Component& m : marks) {
        EXPECT_GE(m.area, static_cast<int>(70 * s * s)) << s;
        EXPECT_LE(m.area, static_cast<int>(1400 * s * s)) << s;
        EXPECT_GE(m.width(), static_cast<int>(10 * s));
        EXPECT_LE(m.width(), static_cast<int>(46 * s));
        const double ratio = static_cast<double>(m.width()) / m.height();
        EXPECT_GE(ratio, 0.6);
        EXPECT_LE(ratio, 1.5);
      }
      // Not one brass pixel among the marks, even with the noise at its bound.
      EXPECT_TRUE(components(img, area, isBrass).empty()) << s;
      // Nothing else light and warm-white in the whole frame.
      if (level == 4) {
        EXPECT_EQ(static_cast<int>(components(img, img.bounds(), isMark).size()), level) << s;
      }
    }
  }
}

TEST(Render, SpotsLieOutsideTheLockAndSomeArePinSized) {
  Look look = lookAt(1.0);
  look.spots = 20;
  const Scene scene = sceneOf({1, 4, 7}, 7);
  const Image img = render(scene, look);
  const Truth t = truthOf(scene, look);
  const auto brass = components(img, img.bounds(), isBrass);
  EXPECT_EQ(brass.size(), 20u + 3u);
  int pinSized = 0;
  for (const Component& c : brass) {
    const Point centroid{static_cast<int>(c.sumX / c.area), static_cast<int>(c.sumY / c.area)};
    if (std::find(t.pins.begin(), t.pins.end(), centroid) != t.pins.end()) continue;
    // Clear of the metal: farther from every hole than a band is wide, plus the spot itself.
    for (const auto& row : t.slots)
      for (const Point& h : row) EXPECT_GT(std::hypot(h.X - centroid.X, h.Y - centroid.Y), 30.5 + c.width() / 2.0);
    if (c.area >= 120 && c.area <= 1400 && c.width() >= 12 && c.width() <= 52) ++pinSized;
  }
  EXPECT_GT(pinSized, 0);
  EXPECT_LT(pinSized, 20);
}

TEST(Render, DeterministicForASeedAndNoiseStaysWithinItsBound) {
  Look look = lookAt(1.0);
  look.spots = 5;
  const Scene scene = sceneOf({3, 5, 2}, 7, 1);
  const Image a = render(scene, look);
  EXPECT_EQ(render(scene, look), a);
  Look other = look;
  other.seed = 8;
  EXPECT_NE(render(scene, other), a);
  Look quiet = look;
  quiet.noise = 0;
  const Image q = render(scene, quiet);
  int most = 0;
  bool any = false;
  for (int y = 0; y < q.height(); y += 3)
    for (int x = 0; x < q.width(); x += 3) {
      const Colour n = a.at(x, y), c = q.at(x, y);
      for (int d : {n.R - c.R, n.G - c.G, n.B - c.B}) {
        most = std::max(most, std::abs(d));
        any = any || d != 0;
      }
    }
  EXPECT_TRUE(any);
  EXPECT_LE(most, 4);
}

TEST(Render, HiddenLockLeavesOnlyTheBackground) {
  Look look = lookAt(1.0);
  look.noise = 0;
  look.difficulty = 2;
  Scene scene = sceneOf({3, 5, 2}, 7, 1);
  scene.shown = false;
  const Image img = render(scene, look);
  const Colour bg = img.at(0, 0);
  for (int y = 0; y < img.height(); y += 5)
    for (int x = 0; x < img.width(); x += 5) ASSERT_EQ(img.at(x, y), bg);
  EXPECT_EQ(truthOf(scene, look).active, 0);
}

TEST(Render, LockCanStandAnywhereAndFramesCanStartAnywhere) {
  Look look = lookAt(1.0);
  look.screen = Rect{{-1920, 0}, {0, 1080}};  // a display left of the main one
  look.pin = Point{-900, 800};
  const Scene scene = sceneOf({4, 4, 4}, 7);
  const Image img = render(scene, look);
  const Truth t = truthOf(scene, look);
  EXPECT_EQ(img.bounds(), look.screen);
  EXPECT_EQ(t.pins[0], (Point{-900, 800}));
  EXPECT_EQ(t.pins[1], (Point{-900, 731}));  // 69.4 rounded
  EXPECT_EQ(t.pins[2], (Point{-900, 661}));
  EXPECT_TRUE(isBrass(img.at(-900, 731)));  // sprung out (middle hole), still brass
  EXPECT_EQ(t.slots[0][3], t.pins[0]);
  EXPECT_EQ(t.slots[0][4], (Point{-900 + 42, 800 + 23}));  // one slot step (41.85, 22.71)
}

TEST(Render, DefaultPlacementKeepsTheLockAndItsMarksOnScreen) {
  // A typical lock of five plates and seven holes at scale 1, in every extreme position.
  for (const std::vector<double>& rows : {std::vector<double>{1, 1, 1, 1, 1}, std::vector<double>{7, 7, 7, 7, 7},
                                          std::vector<double>{7, 1, 7, 1, 7}, std::vector<double>{1, 7, 1, 7, 1}}) {
    Look look;
    look.difficulty = 4;
    const Scene scene = sceneOf(rows, 7);
    const Image img = render(scene, look);
    EXPECT_EQ(components(img, img.bounds(), isMark).size(), 4u);
    const Truth t = truthOf(scene, look);
    for (const auto& row : t.slots)
      for (const Point& h : row) EXPECT_TRUE(h.In(Rect{{100, 100}, {1820, 980}}));
  }
}

// The box of every pixel that is not background.
Rect drawnBox(const Image& img) {
  const std::uint8_t bg[4] = {26, 28, 33, 255};
  const Rect& b = img.bounds();
  Rect box;
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    const std::uint8_t* row = img.pixel(b.Min.X, y);
    int first = -1, last = -1;
    for (int i = 0; i < b.Dx(); ++i)
      if (std::memcmp(row + 4 * i, bg, 4) != 0) {
        if (first < 0) first = i;
        last = i;
      }
    if (first >= 0) box = box.Union(Rect{{b.Min.X + first, y}, {b.Min.X + last + 1, y + 1}});
  }
  return box;
}

TEST(Render, OnTheScreenChosenForItTheLockIsWholeAndWithinItsArea) {
  struct Case {
    int plates, holes;
    double scale;
    int difficulty;
  };
  // Marks at one height and following the holes (3 plates of 9), tall and wide locks, odd scales,
  // a lock drawn smaller than asked (12 of 14 at scale 1).
  const Case cases[] = {{5, 7, 1.0, 4}, {3, 9, 1.0, 2}, {12, 14, 1.0, 0}, {12, 9, 1.5, 3}, {8, 5, 0.75, 1}, {4, 12, 1.8, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.plates << "x" << c.holes << " at " << c.scale << ", marks " << c.difficulty);
    const ScreenFit fit = screenFor(c.plates, c.holes, c.scale);
    Look look;
    look.screen = fit.screen;
    look.scale = fit.scale;
    look.difficulty = c.difficulty;
    const Rect area = lockArea(look, c.plates, c.holes);
    EXPECT_TRUE(area.Grow(static_cast<int>(std::ceil(8 * fit.scale))).In(look.screen));
    // The rows spread as far as they go (the top one pushed up, the others down), and all in the middle.
    std::vector<double> spread(c.plates, 1.0), middle(c.plates, (c.holes + 1) / 2);
    spread.back() = c.holes;
    for (const auto& rows : {spread, middle}) {
      const Rect drawn = drawnBox(render(sceneOf(rows, c.holes, 1), look));
      EXPECT_TRUE(drawn.In(area)) << "drawn (" << drawn.Min.X << "," << drawn.Min.Y << ")-(" << drawn.Max.X << ","
                                  << drawn.Max.Y << "), area (" << area.Min.X << "," << area.Min.Y << ")-(" << area.Max.X
                                  << "," << area.Max.Y << ")";
      if (rows == spread) {  // and the area no larger than what is drawn
        EXPECT_LE(drawn.Min.X - area.Min.X, 2);
        EXPECT_LE(drawn.Min.Y - area.Min.Y, 2);
        EXPECT_LE(area.Max.X - drawn.Max.X, 2);
        EXPECT_LE(area.Max.Y - drawn.Max.Y, 2);
      }
    }
  }
}

// The game's scale for a screen, and for a lock's scale: the proportion rounded, halves up, at least 1.
int wholeScale(double proportion) { return std::max(1, static_cast<int>(std::lround(proportion))); }

// The lock at `scale` with four marks and a margin of 8·scale, in the default placement on `size`.
bool fitsWithMargin(Point size, int plates, int holes, double scale) {
  Look look;
  look.screen = Rect{{0, 0}, size};
  look.scale = scale;
  look.difficulty = 4;
  return lockArea(look, plates, holes).Grow(static_cast<int>(std::ceil(8 * scale))).In(look.screen);
}

TEST(Render, ScreenForTakesAScreenOfTheLocksScaleAndFitsEveryLock) {
  const std::vector<Point> common{{1920, 1080}, {1920, 1200}, {2560, 1440}, {2560, 1600},
                                  {3840, 2160}, {5120, 2880}, {7680, 4320}};
  for (double s : {0.75, 1.0, 1.5})
    for (int plates = 3; plates <= 12; ++plates)
      for (int holes = 5; holes <= 14; ++holes) {
        SCOPED_TRACE(::testing::Message() << plates << "x" << holes << " at " << s);
        const ScreenFit fit = screenFor(plates, holes, s);
        EXPECT_EQ(fit.screen.Min, (Point{0, 0}));
        ASSERT_NE(std::find(common.begin(), common.end(), fit.screen.Max), common.end())
            << fit.screen.Dx() << "x" << fit.screen.Dy();
        EXPECT_EQ(wholeScale(fit.screen.Dy() / 1080.0), wholeScale(s)) << "a screen the game draws this scale on";
        EXPECT_TRUE(fitsWithMargin(fit.screen.Max, plates, holes, fit.scale));
        // The screens of this scale before the chosen one do not hold the lock as asked; the
        // default holds every lock it can.
        std::vector<Point> ofScale;
        for (const Point size : common)
          if (wholeScale(size.Y / 1080.0) == wholeScale(s)) ofScale.push_back(size);
        for (const Point size : ofScale) {
          if (size == fit.screen.Max) break;
          EXPECT_FALSE(fitsWithMargin(size, plates, holes, s)) << size.X << "x" << size.Y;
        }
        EXPECT_LE(fit.scale, s);
        if (fit.scale < s) {
          // None holds it at its scale; it is drawn on the tallest, no smaller than needed.
          for (const Point size : ofScale) EXPECT_FALSE(fitsWithMargin(size, plates, holes, s)) << size.X << "x" << size.Y;
          EXPECT_EQ(fit.screen.Max, ofScale.back());
          EXPECT_FALSE(fitsWithMargin(fit.screen.Max, plates, holes, fit.scale + 0.01)) << fit.scale;
          EXPECT_GE(fit.scale, 0.6) << "still readable";
        }
      }
}

TEST(Render, ScreenForCases) {
  struct Case {
    int plates, holes;
    double scale;
    Point size;
    bool smaller;  // drawn below the scale asked
  };
  const Case cases[] = {
      {5, 7, 1.0, {1920, 1080}, false},   {9, 5, 1.0, {1920, 1200}, false},   {12, 5, 1.0, {2560, 1440}, false},
      {12, 8, 1.0, {2560, 1600}, false},  {12, 9, 1.0, {2560, 1600}, true},   {12, 14, 1.0, {2560, 1600}, true},
      {5, 7, 0.4, {1920, 1080}, false},   {5, 7, 1.49, {2560, 1440}, false},  {5, 7, 1.5, {3840, 2160}, false},
      {5, 7, 2.0, {3840, 2160}, false},   {12, 9, 2.0, {3840, 2160}, true},   {5, 7, 2.7, {5120, 2880}, false},
      {5, 7, 4.0, {7680, 4320}, false},   {5, 7, 5.0, {9600, 5400}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.plates << "x" << c.holes << " at " << c.scale);
    const ScreenFit fit = screenFor(c.plates, c.holes, c.scale);
    EXPECT_EQ(fit.screen.Min, (Point{0, 0}));
    EXPECT_EQ(fit.screen.Dx(), c.size.X);
    EXPECT_EQ(fit.screen.Dy(), c.size.Y);
    if (c.smaller) {
      EXPECT_LT(fit.scale, c.scale);
      EXPECT_GT(fit.scale, 0.6 * c.scale);
    } else {
      EXPECT_EQ(fit.scale, c.scale);
    }
  }
}

}  // namespace
}  // namespace tessaro::sim
