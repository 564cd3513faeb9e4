/*
 * Pins down pixel reads from an image with an offset origin, and two values a Lock derives from
 * its fields: the slot step and the list of plate positions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vision/measures.hpp"
#include "vision/vision.hpp"

namespace tessaro::vision {
namespace {

TEST(PixelReads, ColourInsideOutsideAndTranslucent) {
  // Max is exclusive, so the pixels span x 100 to 102 and y 200 to 201; the cases at 103 and 202
  // lie just outside and read black.
  Image img(Rect{{100, 200}, {103, 202}}, Colour{30, 60, 91, 255});
  // Alpha must not be applied a second time: (10 + 20 + 30) / 3 gives 20.
  img.set(102, 201, Colour{10, 20, 30, 128});  // premultiplied, as frames are kept
  struct Case {
    int x, y;
    RGB colour;
    int lum;
  };
  const Case cases[] = {
      {100, 200, {30, 60, 91}, 60},  // (30 + 60 + 91) / 3 = 60.33
      {102, 201, {10, 20, 30}, 20},
      {99, 200, {0, 0, 0}, 0},
      {103, 200, {0, 0, 0}, 0},
      {100, 199, {0, 0, 0}, 0},
      {100, 202, {0, 0, 0}, 0},
      {0, 0, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colourAt(img, c.x, c.y), c.colour) << c.x << "," << c.y;
    EXPECT_EQ(luminance(img, c.x, c.y), c.lum) << c.x << "," << c.y;
  }
  EXPECT_EQ(luminance(Image(), 0, 0), 0);
}

TEST(SeenLock, SlotStepGivenOrFromScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Vec2 step;
    double scale;
    Vec2 want;
  };
  // At scale 1 the pitch is about 47.61, so the default step is about (41.85, 22.71). Only a step
  // with both components zero falls back to it.
  const double pitch = 0.686 * 69.4;
  const Case cases[] = {
      {"given", {40, 20}, 1.0, {40, 20}},
      {"given with one zero component", {0, -3}, 1.0, {0, -3}},
      {"default at scale 1", {0, 0}, 1.0, {0.879 * pitch, 0.477 * pitch}},
      {"default at scale 2", {0, 0}, 2.0, {0.879 * pitch * 2, 0.477 * pitch * 2}},
      {"nothing to go by", {0, 0}, 0.0, {0, 0}},
  };
  for (const Case& c : cases) {
    Lock lock;
    lock.Step = c.step;
    lock.Scale = c.scale;
    const Vec2 got = lock.SlotStep();
    EXPECT_NEAR(got.X, c.want.X, 1e-9) << c.name;
    EXPECT_NEAR(got.Y, c.want.Y, 1e-9) << c.name;
  }
  // A NaN component counts as given: the step is handed on as it is.
  Lock odd;
  odd.Step = {nan, 0};
  odd.Scale = 1;
  EXPECT_TRUE(std::isnan(odd.SlotStep().X));
  // Y stays 0 although Scale is 1, so no default is mixed in.
  EXPECT_EQ(odd.SlotStep().Y, 0);
}

TEST(SeenLock, PositionsInPlateOrder) {
  Lock lock;
  EXPECT_TRUE(lock.Positions().empty());
  for (int pos : {3, 1, 5}) {
    Plate p;
    p.Position = pos;
    lock.Plates.push_back(p);
  }
  // The unsorted input shows that positions keep the order of Plates.
  EXPECT_EQ(lock.Positions(), (std::vector<int>{3, 1, 5}));
}

}  // namespace
}  // namespace tessaro::vision
