// Difficulty marks and the debug overlay.

#include <gtest/gtest.h>

#include <algorithm>

#include "synth_lock.hpp"
#include "vision/marks.hpp"

namespace tessaro::vision {
namespace {

const Colour dark{26, 28, 33, 255};
const Colour markWhite{240, 230, 228, 255};

// A lock whose holes span (400, 400)..(600, 460): h = 61, marks are looked for in
// x 278..661, y 278..380.
Lock boxLock(double scale = 1.0) {
  Lock lock;
  lock.Scale = scale;
  Plate p;
  p.Index = 1;
  p.Position = 1;
  p.Slots = {{400, 400}, {600, 460}};
  p.Pin = p.Slots[0];
  lock.Plates.push_back(p);
  return lock;
}

Image withMarks(const std::vector<Point>& centres, double radius = 9) {
  Image img(Rect{{0, 0}, {900, 700}}, dark);
  for (const Point& c : centres) synth::disc(img, c.X, c.Y, radius, markWhite);
  return img;
}

TEST(HeaderArea, AboveTheHolesAndCut) {
  const Image img(Rect{{0, 0}, {900, 700}}, dark);
  EXPECT_EQ(headerArea(img, boxLock()), (Rect{{278, 278}, {662, 380}}));
  const Image small(Rect{{300, 300}, {900, 700}}, dark);
  EXPECT_EQ(headerArea(small, boxLock()), (Rect{{300, 300}, {662, 380}}));
  Lock none;
  none.Plates.push_back(Plate{});
  EXPECT_TRUE(headerArea(img, none).Empty());
  EXPECT_EQ(ReadDifficulty(img, none), 0);
  EXPECT_EQ(ReadDifficulty(img, Lock{}), 0);
}

TEST(MarkPixels, LightSlightlyWarmWhite) {
  struct Case {
    Colour c;
    bool mark;
  };
  const Case cases[] = {
      {{240, 230, 228, 255}, true}, {{191, 161, 151, 255}, true}, {{190, 180, 170, 255}, false},
      {{220, 160, 150, 255}, false},  // green below 161
      {{220, 200, 150, 255}, false},  // blue below 151
      {{200, 201, 190, 255}, false},  // green above red
      {{220, 200, 213, 255}, false},  // green more than 12 below blue
      {{220, 200, 212, 255}, true},
  };
  for (const Case& c : cases) {
    Image img(Rect{{0, 0}, {4, 4}}, c.c);
    EXPECT_EQ(isMarkPixel(img, 1, 1), c.mark) << int(c.c.R) << "," << int(c.c.G) << "," << int(c.c.B);
    EXPECT_FALSE(isMarkPixel(img, 9, 9));
  }
}

TEST(FindMarks, SizeAndShape) {
  const Rect area{{0, 0}, {900, 700}};
  Image img(area, dark);
  synth::disc(img, 100, 100, 9, markWhite);   // 253 pixels, 19 wide: a mark
  synth::disc(img, 200, 100, 4, markWhite);   // 49 pixels: too small
  synth::disc(img, 300, 100, 25, markWhite);  // too large
  for (int y = 200; y < 212; ++y)
    for (int x = 100; x < 130; ++x) img.set(x, y, markWhite);  // 30 x 12: too flat (2.5)
  for (int y = 200; y < 215; ++y)
    for (int x = 200; x < 222; ++x) img.set(x, y, markWhite);  // 22 x 15: ratio 1.47
  const auto marks = findMarks(img, area, 1.0);
  EXPECT_EQ(marks, (std::vector<Point>{{100, 100}, {210, 207}}));
  // At half the size (17 to 350 pixels, 5 to 23 wide) the small disc counts too, the large one not.
  EXPECT_EQ(findMarks(img, area, 0.5), (std::vector<Point>{{100, 100}, {200, 100}, {210, 207}}));
  // A scale that is not positive counts as 1.
  EXPECT_EQ(findMarks(img, area, 0), marks);
  EXPECT_EQ(findMarks(img, area, -2), marks);
  EXPECT_TRUE(findMarks(img, Rect{}, 1.0).empty());
  // An area reaching out of the image: offsets from its own corner.
  EXPECT_EQ(findMarks(img, Rect{{-50, -50}, {160, 160}}, 1.0), (std::vector<Point>{{100, 100}}));
}

TEST(ReadDifficulty, RowsOfEvenlySpacedMarks) {
  struct Case {
    const char* name;
    std::vector<Point> marks;
    int level;
  };
  const Case cases[] = {
      {"three, 40 apart", {{350, 330}, {390, 330}, {430, 330}}, 3},
      {"a fourth 20 lower ends the row", {{350, 330}, {390, 330}, {430, 330}, {470, 350}}, 3},
      {"a fourth 18 lower still joins", {{350, 330}, {390, 330}, {430, 330}, {470, 348}}, 4},
      {"gaps 40 and 55", {{300, 330}, {340, 330}, {395, 330}}, 2},
      {"gaps 40 and 52", {{300, 330}, {340, 330}, {392, 330}}, 3},
      {"first gap above 90", {{300, 330}, {391, 330}}, 1},
      {"five are no level", {{300, 330}, {340, 330}, {380, 330}, {420, 330}, {460, 330}}, 0},
      {"one", {{400, 330}}, 1},
      {"none", {}, 0},
      {"the best row over all starts", {{290, 300}, {330, 340}, {370, 340}, {410, 340}, {450, 340}}, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDifficulty(withMarks(c.marks), boxLock()), c.level) << c.name;
  // Spacings follow the lock's scale: at 1.5 the marks are 60 apart and 13.5 in radius.
  Lock big = boxLock(1.5);
  big.Plates[0].Slots = {{400, 500}, {650, 560}};  // area y 378..480
  EXPECT_EQ(ReadDifficulty(withMarks({{300, 430}, {360, 430}, {420, 430}}, 13.5), big), 3);
}

TEST(Drawing, SetLineAndCircle) {
  Image img(Rect{{10, 10}, {60, 60}}, dark);
  const Image before = img;
  linie(img, {20, 20}, {20, 20}, gelb);  // a point to itself: nothing
  EXPECT_EQ(img, before);
  set(img, 5, 5, gelb);
  set(img, 60, 30, gelb);
  EXPECT_EQ(img, before);
  linie(img, {12, 12}, {22, 17}, gruen);  // 10 steps: x 12..22, y 12 + i/2
  int drawn = 0;
  for (int y = 10; y < 60; ++y)
    for (int x = 10; x < 60; ++x) drawn += img.at(x, y) == gruen;
  EXPECT_EQ(drawn, 11);
  EXPECT_EQ(img.at(13, 12), gruen);
  EXPECT_EQ(img.at(14, 13), gruen);
  EXPECT_EQ(img.at(22, 17), gruen);
  linie(img, {50, 50}, {80, 80}, blau);  // leaves the image: drawn only inside
  EXPECT_EQ(img.at(59, 59), blau);
  Image circle(Rect{{0, 0}, {100, 100}}, dark);
  kreis(circle, {50, 50}, 9, rot);
  EXPECT_EQ(circle.at(59, 50), rot);  // 0 degrees
  EXPECT_EQ(circle.at(50, 58), rot);  // 88 degrees (90 is not one of the angles): trunc(8.99)
  EXPECT_EQ(circle.at(50, 59), dark);
  EXPECT_EQ(circle.at(41, 50), rot);  // 180 degrees
  EXPECT_EQ(circle.at(50, 50), dark);
  int dots = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) dots += circle.at(x, y) == rot;
  EXPECT_GT(dots, 40);
  EXPECT_LE(dots, 90);  // 90 dots, some on the same pixel
}

TEST(Overlay, DrawsTheReadingOnACopy) {
  Image frame(Rect{{100, 50}, {700, 450}}, dark);
  frame.set(300, 300, Colour{1, 2, 3, 128});  // copied as it is, not blended
  Lock lock;
  Plate p;
  p.Index = 3;
  p.Position = 2;
  p.Slots = {{110, 200}, {152, 223}, {194, 246}};  // the first hole near the left edge
  p.Pin = p.Slots[1];
  lock.Plates.push_back(p);
  Plate empty;
  empty.Index = 1;
  lock.Plates.push_back(empty);
  const Image before = frame;
  const Image out = Overlay(frame, lock);
  EXPECT_EQ(frame, before);
  EXPECT_EQ(out.bounds(), frame.bounds());
  EXPECT_EQ(out.at(300, 300), (Colour{1, 2, 3, 128}));
  EXPECT_EQ(out.at(110 + 9, 200), gelb);   // an empty hole
  EXPECT_EQ(out.at(152 + 9, 223), rot);    // the pin's hole, twice
  EXPECT_EQ(out.at(152 + 12, 223), rot);
  EXPECT_EQ(out.at(194, 246 + 8), gelb);   // 88 degrees
  EXPECT_EQ(out.at(131, 211), gruen);      // on the row's line: step 21 of 84, y 200 + 21 × 46 / 84
  // Three strokes at x = 110 - 22 - 5k: 88, 83, 78 fall outside the image (it starts at 100).
  for (int y = 195; y <= 205; ++y)
    for (int x = 100; x < 110; ++x) EXPECT_NE(out.at(x, y), blau) << x << "," << y;
  const Image inside = Overlay(Image(Rect{{0, 50}, {700, 450}}, dark), lock);
  for (const int x : {88, 83, 78}) {
    EXPECT_EQ(inside.at(x, 195), blau) << x;
    EXPECT_EQ(inside.at(x, 205), blau) << x;
    EXPECT_NE(inside.at(x, 206), blau) << x;
  }
  EXPECT_NE(inside.at(73, 200), blau);
}

}  // namespace
}  // namespace tessaro::vision
